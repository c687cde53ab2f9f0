#pragma once
// The symmetry image of a grid point, and the carrying of a grid point into
// the map asymmetric unit, shared by every statement that reads a map at grid
// points outside its stored brick (writers, readers, peaks, proximity,
// skeletons).
#include "engine/core/types.hpp"

namespace qvx {

// The map grid and the brick that covers the asymmetric unit, with its index
// map (one entry per brick point, a fastest; positive inside the unit).
struct GridBrick {
  I8 n[3] = {};   // NA, NB, NC
  I8 lo[3] = {};  // lowest brick index along a, b, c
  I8 hi[3] = {};  // highest brick index along a, b, c
  const I8* rhomask = nullptr;

  // Offset of p in the brick's order, -1 when p lies outside the brick.
  I8 offset(const I8 p[3]) const;
  // Offset of p when it is an asymmetric-unit point (inside the brick on a
  // positive index-map entry), else -1.
  I8 asu_offset(const I8 p[3]) const;
};

// The grid and brick of the crystal database (rhomask null while no
// asymmetric unit exists).
GridBrick grid_brick();

// The fold adds this many cells before taking the remainder, so that every
// point within as many cells of the origin folds into the cell; a file box
// reaching farther can never be carried into the unit and is refused.
inline constexpr I8 FOLD_CELLS = 10000;

// The image of grid point p under an operator with integer rotation op[r][0..2]
// and translation op[r][3] in 1/24: along each axis lo + ((R p + (T n) div 24 +
// FOLD_CELLS n - lo) mod n), div and mod truncating toward zero.
void grid_image(const GridBrick& g, const I8 op[3][4], const I8 p[3], I8 out[3]);

// Offset of the asymmetric-unit point that p is carried to: p itself when it
// is one, otherwise the image under the first of the nsym operators that lands
// on one; -1 when none does.
I8 carry_to_asu(const GridBrick& g, const I8 (*ops)[3][4], I8 nsym, const I8 p[3]);

}  // namespace qvx
