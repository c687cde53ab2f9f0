#pragma once
// REMAP[row1, row2, row3](expression): the values of the expression
// re-indexed by an integer matrix, each transformed index brought to the
// standard asymmetric unit with its phase change, so that every listed
// reflection receives the value whose transformed index lands on its own.
#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"

namespace qvx {

// The three qualifier constants hold two signed term codes each (±1 H, ±2 K,
// ±3 L; anything else adds nothing): real part first, then imaginary part.
// Level sp of v (n values, one per listed reflection) is replaced in place;
// a listed reflection that nothing maps onto receives 0. A matrix whose
// determinant is not +1 is reported; if the run goes on it is used anyway.
void xdormap(I8 sp, I8 depth, C8* v, I8 n, const C8 rows[3], const I8* list);
// The same on the evaluator's stack, the rows from the item's constants.
void xdo_remap(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);

}  // namespace qvx
