#pragma once
// Crystal-symmetry images: fractional coordinates of points under one
// symmetry operator, and minimum-image difference vectors between a point
// and a set of fractional positions. Both work from the crystal view
// (operators and cell matrices of the crystal database).
#include "engine/core/types.hpp"

namespace qvx {

// Points 0..n-1 of x, y, z: fx = R_k (F r) + t_k / 24 for operator k
// (1-based). Unset coordinates are transformed like any others.
void xpsymo(I8 n, const R8* x, const R8* y, const R8* z, I8 k, R8* fx, R8* fy, R8* fz);

// For the Cartesian point (x, y, z) and the fractional points first..last
// (array indices), the difference point minus partner reduced to the
// nearest lattice translate, in Cartesian coordinates, into dx, dy, dz at
// the same indices. With record, shifted[j] is 1 where a translation was
// applied and 0 otherwise.
void xpimag(R8 x, R8 y, R8 z, I8 first, I8 last, const R8* fx, const R8* fy, const R8* fz, R8* dx, R8* dy,
            R8* dz, bool record, I8* shifted);

}  // namespace qvx
