// Electron density of an atom list on the map's asymmetric unit: each atom
// is moved into the asymmetric unit, its Gaussians are summed on a brick
// widened to hold its sphere, and what falls outside the asymmetric unit is
// folded back by the crystal operators.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/refinement/predict.hpp"

namespace qvx {

namespace {

// These are 4 pi and 4 pi squared. A scattering term a*exp(-b*s^2/4) transforms to the density
// a*(4 pi/b)^1.5 * exp(-4 pi^2 r^2/b), the form used in gaussians.
constexpr R8 FOURPI = 12.5663706143592;
constexpr R8 FOURPI2 = 39.47841760435761;
// The table holds one entry more than this, so an index clamped to 4000 is still valid.
constexpr I8 LOOKUP_STEPS = 4000;

// Matrices are stored by columns: row 0, column 2 is m[6].
inline R8 cm(const R8* m, int i, int j) { return m[3 * j + i]; }
inline I8 nearest(R8 v) { return static_cast<I8>(std::round(v)); }

// Term i contributes k[i]*exp(-e[i]*d2) at squared distance d2; points at or beyond r2 are
// skipped.
struct Gaussians {
  R8 k[5], e[5], r2;
};

// The five Gaussians of one scatterer and the radius that bounds them.
Gaussians gaussians(I8 atom, I8 cls, R8 w) {
  const I8 c = cls - 1;
  const R8 b = coord.B[atom], wq = w * coord.Q[atom];
  Gaussians g{};
  for (int i = 0; i < 4; ++i) {
    const R8 bi = dxtarg.scat_b[c][i] + b;
    g.k[i] = dxtarg.scat_a[c][i] * wq * std::pow(FOURPI / bi, 1.5);
    g.e[i] = FOURPI2 / bi;
  }
  // The constant term has no width of its own, so the B-factor alone spreads it and must be
  // positive here; the other terms add their own b first.
  g.k[4] = (dxtarg.scat_c[c] + dxtarg.scat_fp[c]) * wq * std::pow(FOURPI / b, 1.5);
  g.e[4] = FOURPI2 / b;
  const R8 elim = coxfft.elimit;
  g.r2 = 0.0;
  // Each term's radius solves |k|*exp(-e*r^2) = exp(-elim), and the largest is kept: k = 1, elim =
  // 10, e = 2 gives r2 = 5. The 1e-10 floor keeps the logarithm finite.
  for (int i = 0; i < 5; ++i) {
    // A negative fifth amplitude counts as zero for the radius, though it is still summed into the
    // density.
    const R8 kk = i == 4 ? std::max(g.k[i], 0.0) : g.k[i];
    g.r2 = std::max(g.r2, (std::log(std::max(std::abs(kk), 1e-10)) + elim) / g.e[i]);
  }
  return g;
}

// Reads NA and the two members after it as one array over the axes, so their order in the record
// must not change.
const I8* grid() { return &ixcryst.NA; }

// Index along axis ax brought into the brick by whole-cell shifts.
I8 into_brick(I8 v, int ax) {
  const I8 n = grid()[ax], lo = ixcryst.brick_low[ax];
  // Adding 10000 cells keeps the dividend positive, as % would otherwise give a negative
  // remainder. With n = 48, lo = 0 and v = -5 the result is 43. It can still lie above brick_high,
  // which in_asu tests.
  return lo + ((n * 10000 + v - lo) % n);
}

bool in_asu(const I8 p[3]) {
  // The limits are tested first because the index array covers only the brick.
  for (int ax = 0; ax < 3; ++ax)
    if (p[ax] < ixcryst.brick_low[ax] || p[ax] > ixcryst.brick_high[ax]) return false;
  return hp<I8>(ixcryst.asu_index_heap)[brick_index(p[0], p[1], p[2])] >= 1;
}

// Image of grid point p under operator s, folded into the brick.
void image(I8 s, const I8 p[3], I8 q[3], I8 shift[3]) {
  const auto& op = ixcryst.sym_op[s];
  for (int i = 0; i < 3; ++i) {
    // Translations are held in units of 1/SYMBASE of a cell, so half of SYMBASE on a 48-point axis
    // moves 24 points. The division is an integer one.
    const I8 v = op[i][0] * p[0] + op[i][1] * p[1] + op[i][2] * p[2] + op[i][3] * grid()[i] / SYMBASE;
    q[i] = into_brick(v, i);
    // The whole-cell move is returned so that xpredx can apply it to the unrounded position too.
    shift[i] = q[i] - v;
  }
}

// Sphere extent along each axis around grid position g (p its nearest point).
void sphere(const R8 g[3], const I8 p[3], R8 r, I8 lo[3], I8 hi[3]) {
  for (int ax = 0; ax < 3; ++ax) {
    // The radius expressed in grid steps along this axis. With p = 10, g = 10.3 and a span of 2.5
    // the limits become 8 and 12, the grid points within 7.8 to 12.8.
    const R8 span = static_cast<R8>(grid()[ax]) * dxcryst.cell[6 + ax] * r + 1e-10;
    lo[ax] = p[ax] - static_cast<I8>(std::trunc(static_cast<R8>(p[ax]) - g[ax] + span));
    hi[ax] = p[ax] + static_cast<I8>(std::trunc(g[ax] - static_cast<R8>(p[ax]) + span));
  }
}

// A box of density with inclusive limits, which may reach beyond the brick on every side.
struct Cushion {
  I8 lo[3], hi[3];
  std::vector<R8> v;
  I8 size(int ax) const { return hi[ax] - lo[ax] + 1; }
  // The first axis runs fastest: with lo at 0 and sizes 10 and 20, point (1, 2, 3) is at 1 + 10 *
  // (2 + 20 * 3) = 621.
  I8 index(I8 a, I8 b, I8 c) const { return (a - lo[0]) + size(0) * ((b - lo[1]) + size(1) * (c - lo[2])); }
};

void accumulate(const Association& as, const std::vector<std::array<R8, 3>>& g, Cushion& cu,
                const std::vector<R8>& table, R8 tscale) {
  R8 f[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) f[i][j] = cm(dxcryst.xrintr, i, j) / static_cast<R8>(grid()[j]);
  for (I8 e = 0; e < as.total; ++e) {
    const I8 atom = as.atoms[e];
    const Gaussians gs = gaussians(atom, as.classes[e], as.weight[atom]);
    const I8 p[3] = {nearest(g[e][0]), nearest(g[e][1]), nearest(g[e][2])};
    I8 lo[3], hi[3];
    sphere(g[e].data(), p, std::sqrt(std::max(gs.r2, 0.0)), lo, hi);
    for (I8 c = lo[2]; c <= hi[2]; ++c)
      for (I8 b = lo[1]; b <= hi[1]; ++b)
        for (I8 a = lo[0]; a <= hi[0]; ++a) {
          // Distances are taken from the exact centre, not from its nearest grid point.
          const R8 q[3] = {a - g[e][0], b - g[e][1], c - g[e][2]};
          R8 d2 = 0.0;
          for (int i = 0; i < 3; ++i) {
            const R8 di = f[i][0] * q[0] + f[i][1] * q[1] + f[i][2] * q[2];
            d2 += di * di;
          }
          if (d2 >= gs.r2) continue;
          // The limits in xpredx come from the same gaussians and sphere calls, so a point outside
          // them means the two have diverged; it is reported and skipped rather than written out
          // of bounds.
          if (a < cu.lo[0] || a > cu.hi[0] || b < cu.lo[1] || b > cu.hi[1] || c < cu.lo[2] || c > cu.hi[2]) {
            outln(" aa,bb,cc=" + fI(a, 6) + fI(b, 6) + fI(c, 6) + " a,b,c=" + fI(a, 6) + fI(b, 6) + fI(c, 6));
            wrndie(-5, "XPREDX", "Internal Error No. 1");
            continue;
          }
          R8 rho = 0.0;
          for (int i = 0; i < 5; ++i) {
            // With a table, the exponent is scaled and truncated to an index, and large values
            // share the last entry.
            const R8 x = gs.e[i] * d2;
            rho += gs.k[i] * (table.empty() ? std::exp(-x)
                                            : table[static_cast<std::size_t>(
                                                  std::min<I8>(static_cast<I8>(x * tscale), LOOKUP_STEPS))]);
          }
          cu.v[static_cast<std::size_t>(cu.index(a, b, c))] += rho;
        }
  }
}

// Adds every positive cushion value to the asymmetric unit, directly or
// through the first operator that maps it there.
void transfer(const Cushion& cu, R4* map) {
  for (I8 c = cu.lo[2]; c <= cu.hi[2]; ++c)
    for (I8 b = cu.lo[1]; b <= cu.hi[1]; ++b)
      for (I8 a = cu.lo[0]; a <= cu.hi[0]; ++a) {
        const R8 v = cu.v[static_cast<std::size_t>(cu.index(a, b, c))];
        if (v <= 0.0) continue;
        const I8 p[3] = {a, b, c};
        bool done = false;
        if (in_asu(p)) {
          map[brick_index(a, b, c)] += static_cast<R4>(v);
          continue;
        }
        // Stopping at the first match adds the value once, even for a point that several operators
        // bring into the asymmetric unit.
        for (I8 s = 0; s < ixcryst.sym_count && !done; ++s) {
          I8 q[3], sh[3];
          image(s, p, q, sh);
          if (!in_asu(q)) continue;
          map[brick_index(q[0], q[1], q[2])] += static_cast<R4>(v);
          done = true;
        }
        if (!done) wrndie(-5, "XPREDX", "Internal error no. 2");
      }
}

}  // namespace

void xrhoin(R4* real, R4* imag, bool hermitian) {
  std::fill(real, real + ixcryst.brick_points, R4(0));
  if (!hermitian) std::fill(imag, imag + ixcryst.brick_points, R4(0));
}

// Works in two passes: the first moves each atom and widens the cushion to hold its sphere, the
// second sums the density. Only then is the cushion folded into the map, so map is untouched until
// transfer.
void xpredx(const Association& as, const R8* x, const R8* y, const R8* z, R4* map) {
  // When the report returns (a lowered abort level) the map is made all the same.
  density_widths_positive("XPREDX", "the B-factor", "B", as.atoms.data(), as.total, coord.B, 0.0);
  std::vector<std::array<R8, 3>> g(static_cast<std::size_t>(as.total));
  Cushion cu;
  // Starting from the brick means the cushion covers it even when the atom list is empty.
  for (int ax = 0; ax < 3; ++ax) cu.lo[ax] = ixcryst.brick_low[ax], cu.hi[ax] = ixcryst.brick_high[ax];
  for (I8 e = 0; e < as.total; ++e) {
    const I8 atom = as.atoms[e];
    const R8 r[3] = {x[atom], y[atom], z[atom]};
    R8 u[3];
    for (int i = 0; i < 3; ++i)
      u[i] = static_cast<R8>(grid()[i]) *
             (cm(dxcryst.xrtr, i, 0) * r[0] + cm(dxcryst.xrtr, i, 1) * r[1] + cm(dxcryst.xrtr, i, 2) * r[2]);
    // The operator is chosen from the rounded point, since in_asu works on grid indices, but is
    // applied below to the exact position. On a 48-point axis with lo = 0, the identity takes u =
    // -5.2 through p = -5 and q = 43 to a shift of 48 and g = 42.8.
    const I8 p[3] = {nearest(u[0]), nearest(u[1]), nearest(u[2])};
    bool moved = false;
    for (I8 s = 0; s < ixcryst.sym_count && !moved; ++s) {
      I8 q[3], sh[3];
      image(s, p, q, sh);
      if (!in_asu(q)) continue;
      const auto& op = ixcryst.sym_op[s];
      for (int i = 0; i < 3; ++i)
        g[e][i] = static_cast<R8>(op[i][0]) * u[0] + static_cast<R8>(op[i][1]) * u[1] +
                  static_cast<R8>(op[i][2]) * u[2] + static_cast<R8>(op[i][3] * grid()[i] / SYMBASE + sh[i]);
      moved = true;
    }
    // If no operator fits and the report returns, the atom stays where it was and the cushion
    // grows to reach it.
    if (!moved) {
      wrndie(-5, "XPREDX", "Internal Error No. 3");
      for (int i = 0; i < 3; ++i) g[e][i] = u[i];
    }
    const Gaussians gs = gaussians(atom, as.classes[e], as.weight[atom]);
    const I8 pg[3] = {nearest(g[e][0]), nearest(g[e][1]), nearest(g[e][2])};
    I8 lo[3], hi[3];
    sphere(g[e].data(), pg, std::sqrt(std::max(gs.r2, 0.0)), lo, hi);
    for (int ax = 0; ax < 3; ++ax) cu.lo[ax] = std::min(cu.lo[ax], lo[ax]), cu.hi[ax] = std::max(cu.hi[ax], hi[ax]);
  }
  if (wrn_above(9))
    outln("  CUSHA=" + fI(cu.lo[0], 6) + ",...," + fI(cu.hi[0], 6) + "  CUSHB=" + fI(cu.lo[1], 6) + ",...," +
          fI(cu.hi[1], 6) + "  CUSHC=" + fI(cu.lo[2], 6) + ",...," + fI(cu.hi[2], 6));
  // Allocated only now, because the limits are final once every atom has been placed.
  cu.v.assign(static_cast<std::size_t>(cu.size(0) * cu.size(1) * cu.size(2)), 0.0);
  std::vector<R8> table;
  R8 tscale = 0.0;
  // When lookup is off the table stays empty, which accumulate takes as the signal to call exp.
  if (lxcryst.lookup) {
    table.assign(LOOKUP_STEPS + 1, 0.0);
    xflook(LOOKUP_STEPS, table.data(), tscale);
  }
  accumulate(as, g, cu, table, tscale);
  transfer(cu, map);
}

}  // namespace qvx
