/*
 * Draws the surviving skeleton back into the map as Gaussian blobs and drives the whole
 * skeletonization. xskeletonize runs the graph passes in order and stops at the first that fails;
 * those passes only read the map, so it is unchanged until xskaddgaussian replaces it. The listing
 * and the coordinate file come last, so the densities they give are those of the redrawn map.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/maps/skeleton.hpp"

namespace qvx {

namespace {

std::size_t at(I8 i) { return static_cast<std::size_t>(i - 1); }

// The floor keeps the factor above zero: a huge or negative b would otherwise let half_widths
// divide by almost nothing, or make a blob grow with distance.
R8 exponent_factor(const SkeletonSettings& s) { return std::max(10.0 / s.b, 1e-10); }

// Kernel half-widths: the reach of a blob down to SMallElectronDensity of its
// height, at most half the grid and at least one point on each axis.
void half_widths(const SkeletonSettings& s, I8 l[3]) {
  // Solves exp(-factor * r * r) = smed for r. With b 5 and smed 0.01 the factor is 2 and r is
  // about 1.52; on an axis with 60 points and a cell entry of 0.02 that gives 1.82, rounded to 2
  // points.
  const R8 radius = std::sqrt(std::abs(std::log(s.smed)) / exponent_factor(s));
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  for (int ax = 0; ax < 3; ++ax) {
    const I8 w = std::llround(static_cast<R8>(n[ax]) * dxcryst.cell[6 + ax] * radius);
    l[ax] = std::max<I8>(std::min(w, n[ax] / 2), 1);
  }
}

R8 node_value(const SkeletonGraph& g, const R4* map, I8 i) {
  return map[brick_index(g.a[at(i)], g.b[at(i)], g.c[at(i)])];
}

void orthogonal(const R8 f[3], R8 x[3]) {
  // The matrix is stored by columns, so entries 0 to 2 are the orthogonal vector of the first cell
  // axis.
  for (int r = 0; r < 3; ++r) x[r] = dxcryst.xrintr[r] * f[0] + dxcryst.xrintr[r + 3] * f[1] + dxcryst.xrintr[r + 6] * f[2];
}

}  // namespace

bool xskaddgaussian(const SkeletonSettings& s, const SkeletonGraph& g, R4* map) {
  I8 l[3];
  half_widths(s, l);
  const R8 factor = exponent_factor(s);
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  // A blob's height depends on the offset alone, so one kernel serves all nodes. The first axis
  // runs fastest, and the loops that apply it must keep that order because k merely counts through
  // the entries.
  std::vector<R8> kernel;
  for (I8 m = -l[2]; m <= l[2]; ++m)
    for (I8 k2 = -l[1]; k2 <= l[1]; ++k2)
      for (I8 k = -l[0]; k <= l[0]; ++k) {
        const I8 off[3] = {k, k2, m};
        R8 f[3], x[3];
        for (int ax = 0; ax < 3; ++ax)
          f[ax] = static_cast<R8>(static_cast<R4>(off[ax]) * (1.0f / static_cast<R4>(n[ax])));
        orthogonal(f, x);
        kernel.push_back(s.peakden * std::exp(-factor * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2])));
      }
  const GridBrick gb = grid_brick();
  I8 plo[3], plen[3];
  // The work box is the brick widened by the half-widths, so no blob needs a bounds test. A brick
  // axis 0 to 9 with half-width 2 starts at -2 and has 14 points.
  for (int ax = 0; ax < 3; ++ax) plo[ax] = gb.lo[ax] - l[ax], plen[ax] = gb.hi[ax] + l[ax] - plo[ax] + 1;
  std::vector<R4> work(static_cast<std::size_t>(plen[0] * plen[1] * plen[2]), 0.0f);
  const auto pad = [&](I8 a, I8 b, I8 c) {
    return static_cast<std::size_t>((a - plo[0]) + plen[0] * ((b - plo[1]) + plen[1] * (c - plo[2])));
  };
  for (I8 i = 1; i <= g.n(); ++i) {
    if (g.removed[at(i)]) continue;
    std::size_t k = 0;
    for (I8 m = -l[2]; m <= l[2]; ++m)
      for (I8 k2 = -l[1]; k2 <= l[1]; ++k2)
        for (I8 k1 = -l[0]; k1 <= l[0]; ++k1, ++k) {
          R4& w = work[pad(g.a[at(i)] + k1, g.b[at(i)] + k2, g.c[at(i)] + m)];
          // Overlapping blobs take the larger value instead of adding up, so close nodes do not
          // build a higher peak and the order of nodes does not matter.
          w = std::max(w, static_cast<R4>(kernel[k]));
        }
  }
  // Folded into a fresh copy so that a failed fold leaves the map as it was.
  std::vector<R4> out(static_cast<std::size_t>(ixcryst.brick_points), 0.0f);
  I8 p[3];
  std::size_t k = 0;
  for (p[2] = plo[2]; p[2] < plo[2] + plen[2]; ++p[2])
    for (p[1] = plo[1]; p[1] < plo[1] + plen[1]; ++p[1])
      for (p[0] = plo[0]; p[0] < plo[0] + plen[0]; ++p[0], ++k) {
        // The rim outside the brick belongs to symmetry copies of points inside it, so blobs cut
        // by a face reappear where they belong. The loops run in the order of pad, which lets k
        // count along with p.
        const I8 t = carry_to_asu(gb, ixcryst.sym_op, ixcryst.sym_count, p);
        if (t < 0) {
          wrndie(-5, "XSKELeton", "Internal error no. 2");
          return false;
        }
        // Points outside the selection stay zero, and the copy below writes that zero over their
        // old density.
        if (s.sele[static_cast<std::size_t>(t)] == 1) out[static_cast<std::size_t>(t)] = std::max(out[static_cast<std::size_t>(t)], work[k]);
      }
  std::copy(out.begin(), out.end(), map);
  return true;
}

void xskstats(const SkeletonGraph& g, const R4* map) {
  if (timer.wrnlev < 10) return;
  outln("NODE #, XPOS,YPOS,ZPOS, DENSITY, REMOVED");
  for (I8 i = 1; i <= g.n(); ++i)
    outln(fI(i, 5) + fI(g.a[at(i)], 3) + fI(g.b[at(i)], 3) + fI(g.c[at(i)], 3) + fF(node_value(g, map, i), 5, 2) +
          fL(g.removed[at(i)] != 0, 2));
}

void xskcoor(const SkeletonGraph& g, const R4* map, I8 unit) {
  const R8 n[3] = {static_cast<R8>(ixcryst.NA), static_cast<R8>(ixcryst.NB), static_cast<R8>(ixcryst.NC)};
  bool ok = true;
  for (I8 i = 1; i <= g.n() && ok; ++i) {
    // Removed nodes are skipped without renumbering, so the atom numbers have gaps and match the
    // node numbers in xskstats.
    if (g.removed[at(i)]) continue;
    const R8 f[3] = {static_cast<R8>(g.a[at(i)]) / n[0], static_cast<R8>(g.b[at(i)]) / n[1],
                     static_cast<R8>(g.c[at(i)]) / n[2]};
    R8 x[3];
    orthogonal(f, x);
    ok = uwrite_line(unit, "ATOM  " + fI(i, 5) + " SKEL SKEL " + fI(i, 5) + "   " + fF(x[0], 8, 3) + fF(x[1], 8, 3) +
                               fF(x[2], 8, 3) + fF(1.0, 6, 2) + fF(node_value(g, map, i), 6, 2) + std::string(10, ' '));
  }
  // The loop stops at the first failed write, so the error is reported once.
  if (!ok) wrndie(-5, "XSKEleton", "error writing the skeleton file");
}

void xskeletonize(const SkeletonSettings& s, R4* map, I8 unit) {
  SkeletonGraph g;
  I8 thinned = 0;
  if (!xskidnode(s, map, unit, g)) return;
  xskdensort(map, g);
  if (!xskidneighbor(g) || !xskthin(s, map, unit, g, thinned) || !xskprune(s, unit, thinned, g)) return;
  if (!xskaddgaussian(s, g, map)) return;
  xskstats(g, map);
  if (s.pdbfile.empty()) return;
  I8 file = 0, err = 0;
  assfil(s.pdbfile, file, "WRITE", "FORMATTED", err);
  if (err == 0) xskcoor(g, map, file);
}

}  // namespace qvx
