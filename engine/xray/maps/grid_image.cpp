/*
 * Folds symmetry images of grid points into the period that starts at the brick's low corner and
 * looks for one that lies in the asymmetric unit. grid_brick takes the bounds from the crystal
 * database, and carry_to_asu tries the point itself before the operators, in their order. A caller
 * can do without that search when wraps_in_periods holds.
 */
#include "engine/xray/maps/grid_image.hpp"

#include <algorithm>

#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

GridBrick grid_brick() {
  GridBrick g;
  g.n[0] = ixcryst.NA;
  g.n[1] = ixcryst.NB;
  g.n[2] = ixcryst.NC;
  for (int r = 0; r < 3; ++r) {
    g.lo[r] = ixcryst.brick_low[r];
    g.hi[r] = ixcryst.brick_high[r];
  }
  if (ixcryst.asu_index_heap != 0) g.rhomask = hp<I8>(ixcryst.asu_index_heap), g.unit_points = ixcryst.asu_points;
  return g;
}

void grid_image(const GridBrick& g, const I8 op[3][4], const I8 p[3], I8 out[3]) {
  for (int r = 0; r < 3; ++r) {
    const I8 n = g.n[r];
    const I8 v = op[r][0] * p[0] + op[r][1] * p[1] + op[r][2] * p[2] + (op[r][3] * n) / SYMBASE;
    // With n = 10, lo = -2 and v = 13 the sum is 100015, the remainder 5 and the result 3.
    out[r] = g.lo[r] + (v + FOLD_CELLS * n - g.lo[r]) % n;
  }
}

I8 carry_to_asu(const GridBrick& g, const I8 (*ops)[3][4], I8 nsym, const I8 p[3]) {
  if (const I8 off = g.asu_offset(p); off >= 0) return off;
  for (I8 s = 0; s < nsym; ++s) {
    I8 q[3];
    grid_image(g, ops[s], p, q);
    if (const I8 off = g.asu_offset(q); off >= 0) return off;
  }
  return -1;
}

bool wraps_in_periods(const GridBrick& g, const I8 (*ops)[3][4], I8 nsym) {
  if (nsym != 1 || g.rhomask == nullptr) return false;
  for (int r = 0; r < 3; ++r) {
    if (g.extent(r) != g.n[r]) return false;
    for (int c = 0; c < 4; ++c)
      if (ops[0][r][c] != (c == r ? 1 : 0)) return false;
  }
  const I8 points = g.extent(0) * g.extent(1) * g.extent(2);
  if (g.unit_points >= 0) return g.unit_points == points;
  return std::all_of(g.rhomask, g.rhomask + points, [](I8 m) { return m > 0; });
}

}  // namespace qvx
