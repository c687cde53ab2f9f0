#pragma once
// The residual, vector and correlation targets of the expression language and
// their derivatives with respect to the calculated structure factors: RESI,
// DRESI, VECTOR, DVECTOR (three arguments a, b, w) and F1F1, F2F2, E1E1,
// E2E2 with their D forms (two arguments a, b). All are whole-set functions:
// a value function writes T/N into each element so that the elements sum to
// the target T; a derivative writes dT/dRe(b_i) + i dT/dIm(b_i) per element.
// The result replaces the first argument. Stacks as in xdo_math.hpp; list
// holds reflection numbers from 1.
#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"

namespace qvx {

// The targets as the function rows name them.
enum class XdoTarget { resi, dresi, vector, dvector, f1f1, df1f1, f2f2, df2f2, e1e1, de1e1, e2e2, de2e2 };
// Target t on the evaluator's stack; the item's first constant is the
// bracket's K (RESI, VECTOR) or MULT (F1F1, F2F2) option.
void xdo_target(XdoTarget t, const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);

}  // namespace qvx
