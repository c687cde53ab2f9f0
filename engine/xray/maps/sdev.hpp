#pragma once
// SDEV[RADIus=r, MEAN=m](x) of the map expression language: for every point
// of a block, sqrt(sum (v - m)^2 / (k - 1)) over the k known values v of x in
// the sphere of radius r around it, symmetry-equivalent points included.
#include "engine/core/types.hpp"
#include "engine/xray/maps/map_eval.hpp"

namespace qvx {

// The grid offsets of the box holding a sphere of radius r (Angstrom) around
// the origin, lowest and highest along a, b, c. Along an axis where the
// sphere reaches beyond 2^53 grid points (or r is not a number) the box
// spans -2^53..2^53, more than any heap holds.
void sphfrac(R8 r, I8 lo[3], I8 hi[3]);

// Replaces level sp of v (n rows per level) by SDEV of its real parts over
// the n block points; radius and mean are the item's two constants (0 when
// not given: radius 3, mean 0; a negative value acts as its magnitude).
// False, reported and v untouched, when the block's box widened by the
// sphere cannot be held.
bool xmdosdev(I8 sp, I8 depth, C8* v, I8 n, const MapPoints& p, R8 radius, R8 mean);

}  // namespace qvx
