#pragma once
// In-place inverse of a small square matrix with its determinant.
#include "engine/core/types.hpp"

namespace qvx {

// a: n x n column-major (element (i, j) at a[(i-1) + n(j-1)]), replaced by its
// inverse; d receives the determinant, 0 when an exactly zero pivot was met (a
// is then left as transformed so far). lw and mw (n integers each) receive the
// pivot row and column of every elimination step. Gauss-Jordan elimination
// with complete pivoting, ties kept in column-major order: torsion dynamics and
// the normal modes rely on the same pivots, so no library routine is used.
void minvv(R8* a, I8 n, R8& d, I8* lw, I8* mw);

}  // namespace qvx
