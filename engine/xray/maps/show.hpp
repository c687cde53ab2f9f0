#pragma once
// SHOW [mode] (expression) (selection): the sum, average, minimum, maximum,
// norm or r.m.s. deviation of an expression, or its elements listed, over the
// reflections or the map points of the asymmetric unit that the selection
// admits; $RESULT ($AMPLITUDE, $PHASE for complex values) and $SELECT.
namespace qvx {

void xshow();

}  // namespace qvx
