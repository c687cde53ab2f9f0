#pragma once
// The target, its derivatives, the monitor and the test set, all written as
// expressions of the reflection language and kept as programs in the target
// record: their XRAY sub-statements (TARGet, DTARget, MONItor, TSELection,
// CVSElection, PRINt TARGet), the test-set flags (1 working set, -1 test
// set, 0 neither) and the evaluation of one set.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_symmetry.hpp"

namespace qvx {

enum class ExprKind { expr, sele };

// Reads "[=] ( expression )" or "[=] ?" into slot: compiles, type checks
// (real or complex for expr, logical for sele) and stores it; "()" empties
// it; "?" lists it. Every error leaves the slot empty.
void xexprdef(const ProgramSlot& slot, std::string_view prompt, ExprKind kind);

// Recomputes the test-set flags when they are stale; prints and declares
// $TSELECT.
void xtselset();
// The flags from TSELection and CVSElection; count is the number of
// reflections in either set.
void xrtes2(I8& count);

// Evaluates TARGet over the set whose flag is set_wanted into value (WA
// times the sum of real plus imaginary parts), with the derivatives of the
// first nderiv ASSOciate objects into deriv (one array of refl_count values
// per object, one after the other) when derivs, and the monitor when
// monitor. The symmetry-dependent words of the programs read sym
// (crystal_symmetry_context() for the crystal's own).
void xtargets(bool derivs, bool monitor, I8 set_wanted, R8& value, C8* deriv, I8 nderiv, const SymmetryContext& sym);

// Whether a target or monitor whose last item is RESI or RVALUE over operands
// of single elements is computed in pieces (on at start-up); off, every
// program is evaluated over the whole set, the plain form whose bits the
// pieces give. Answers how many evaluations ran in pieces since the last call.
I8 xtarget_pieces(bool on);

// The XRAY words of the targets: "TARG", "DTAR", "MONI", "TSEL", "CVSE" and
// "PRIN" for PRINt TARGet (the reflections reduced).
void xtarget_word(std::string_view word);

}  // namespace qvx
