#pragma once
// In-place inverse of a small square matrix with its determinant.
#include "engine/core/types.hpp"

namespace qvx {

// a: n x n column-major (element (i, j) at a[(i-1) + n(j-1)]), replaced by its
// inverse; d receives the determinant, the product of the pivots. Returns false
// when an exactly zero pivot was met: d is then 0 and a is left as transformed
// so far. Only the return value tells a singular matrix: the product of many
// small (or large) pivots underflows to 0 (or overflows) although every pivot
// was usable. lw and mw (n integers each) receive the pivot row and column of
// every elimination step. Gauss-Jordan elimination with complete pivoting, ties
// kept in column-major order: torsion dynamics and the normal modes rely on the
// same pivots, so no library routine is used.
bool minvv(R8* a, I8 n, R8& d, I8* lw, I8* mw);

}  // namespace qvx
