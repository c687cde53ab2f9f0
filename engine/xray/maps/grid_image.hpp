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
  I8 unit_points = -1;  // positive index-map entries, -1 when not counted

  I8 extent(int r) const { return hi[r] - lo[r] + 1; }
  // Offset of p in the brick's order, -1 when p lies outside the brick;
  // written out per axis, as the walks over whole maps ask it at every point.
  I8 offset(const I8 p[3]) const {
    if (p[0] < lo[0] || p[0] > hi[0] || p[1] < lo[1] || p[1] > hi[1] || p[2] < lo[2] || p[2] > hi[2]) return -1;
    return (p[0] - lo[0]) + (hi[0] - lo[0] + 1) * ((p[1] - lo[1]) + (hi[1] - lo[1] + 1) * (p[2] - lo[2]));
  }
  // Offset of p when it is an asymmetric-unit point (inside the brick on a
  // positive index-map entry), else -1.
  I8 asu_offset(const I8 p[3]) const {
    const I8 off = offset(p);
    return off >= 0 && rhomask != nullptr && rhomask[off] > 0 ? off : -1;
  }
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

// Whether every grid point is carried into the unit by whole periods alone:
// the identity is the only operator and the brick is one period along every
// axis with all its points in the unit, as for a map stored in P1. The carry
// of a point is then the brick point a whole number of periods away, which
// the walks over maps take directly instead of through the operators.
bool wraps_in_periods(const GridBrick& g, const I8 (*ops)[3][4], I8 nsym);

// Index v along axis r of such a brick moved by one period into it, v itself
// inside it; false for an index farther out, which takes the operators' path.
inline bool period_index(const GridBrick& g, int r, I8 v, I8& out) {
  if (v < g.lo[r]) v += g.n[r];
  else if (v > g.hi[r]) v -= g.n[r];
  out = v;
  return v >= g.lo[r] && v <= g.hi[r];
}

// Point p moved by period_index along every axis; false as there.
inline bool wrap_point(const GridBrick& g, const I8 p[3], I8 q[3]) {
  return period_index(g, 0, p[0], q[0]) && period_index(g, 1, p[1], q[1]) && period_index(g, 2, p[2], q[2]);
}

}  // namespace qvx
