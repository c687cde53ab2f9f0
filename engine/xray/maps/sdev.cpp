#include "engine/xray/maps/sdev.hpp"

#include <cmath>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/grid_image.hpp"

namespace qvx {

namespace {

constexpr R4 UNKNOWN = -9999.0f;
constexpr I8 EMPTY = -9999;

// The block's values widened by the sphere box on every side; every point
// outside the asymmetric unit takes the value of its image inside it.
struct Extended {
  I8 lo[3], len[3];
  std::vector<R4> v;
  I8 at(I8 a, I8 b, I8 c) const { return (a - lo[0]) + len[0] * ((b - lo[1]) + len[1] * (c - lo[2])); }
};

Extended xmsdevex(const GridBrick& g, const I8 blo[3], const I8 bhi[3], const C8* x, I8 n, const MapPoints& p) {
  std::vector<R4> known(static_cast<std::size_t>(ixcryst.brick_points), UNKNOWN);
  for (I8 i = 0; i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    known[static_cast<std::size_t>(brick_index(p.a[j], p.b[j], p.c[j]))] = static_cast<R4>(x[i].real());
  }
  Extended e;
  for (int r = 0; r < 3; ++r) {
    e.lo[r] = g.lo[r] - std::abs(blo[r]);
    e.len[r] = g.hi[r] + bhi[r] - e.lo[r] + 1;
  }
  e.v.assign(static_cast<std::size_t>(e.len[0] * e.len[1] * e.len[2]), UNKNOWN);
  I8 q[3];
  std::size_t k = 0;
  for (q[2] = e.lo[2]; q[2] < e.lo[2] + e.len[2]; ++q[2])
    for (q[1] = e.lo[1]; q[1] < e.lo[1] + e.len[1]; ++q[1])
      for (q[0] = e.lo[0]; q[0] < e.lo[0] + e.len[0]; ++q[0], ++k) {
        const I8 off = carry_to_asu(g, ixcryst.sym_op, ixcryst.sym_count, q);
        if (off < 0) {
          wrndie(-5, "XMDOSDEV2", "point could not be remapped");
          continue;
        }
        e.v[k] = known[static_cast<std::size_t>(off)];
      }
  return e;
}

// For every (b, c) offset row of the box, the first and last a offset inside
// the sphere, or EMPTY.
std::vector<I8> sphere_rows(const I8 lo[3], const I8 hi[3], R8 r) {
  const R8 n[3] = {static_cast<R8>(ixcryst.NA), static_cast<R8>(ixcryst.NB), static_cast<R8>(ixcryst.NC)};
  std::vector<I8> rows;
  for (I8 c = lo[2]; c <= hi[2]; ++c)
    for (I8 b = lo[1]; b <= hi[1]; ++b) {
      I8 first = EMPTY, last = EMPTY;
      for (I8 a = lo[0]; a <= hi[0]; ++a) {
        const R8 f[3] = {static_cast<R8>(a) / n[0], static_cast<R8>(b) / n[1], static_cast<R8>(c) / n[2]};
        R8 d2 = 0.0;
        for (int i = 0; i < 3; ++i) {
          const R8 x = dxcryst.xrintr[i] * f[0] + dxcryst.xrintr[i + 3] * f[1] + dxcryst.xrintr[i + 6] * f[2];
          d2 += x * x;
        }
        if (d2 > r * r) continue;
        if (first == EMPTY) first = a;
        last = a;
      }
      rows.push_back(first);
      rows.push_back(last);
    }
  return rows;
}

}  // namespace

void sphfrac(R8 r, I8 lo[3], I8 hi[3]) {
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  for (int ax = 0; ax < 3; ++ax) {
    bool first = true;
    for (int corner = 0; corner < 8; ++corner) {
      const R8 x[3] = {corner & 1 ? -r : r, corner & 2 ? -r : r, corner & 4 ? -r : r};
      const R8 f = dxcryst.xrtr[ax] * x[0] + dxcryst.xrtr[ax + 3] * x[1] + dxcryst.xrtr[ax + 6] * x[2];
      const I8 t = static_cast<I8>(std::trunc(f * static_cast<R8>(n[ax])));
      const I8 off = f >= 0.0 ? t + 1 : t - 1;
      lo[ax] = first ? off : std::min(lo[ax], off);
      hi[ax] = first ? off : std::max(hi[ax], off);
      first = false;
    }
  }
}

void xmdosdev(I8 sp, I8 depth, C8* v, I8 n, const MapPoints& p, R8 radius, R8 mean) {
  if (sp < 1 || sp > depth || n < 1) return;
  const R8 r = std::abs(radius) < 1e-10 ? 3.0 : std::abs(radius);
  const R8 m = std::abs(mean) < 1e-10 ? 0.0 : std::abs(mean);
  I8 lo[3], hi[3];
  sphfrac(r, lo, hi);
  C8* x = v + (sp - 1) * n;
  const Extended e = xmsdevex(grid_brick(), lo, hi, x, n, p);
  const std::vector<I8> rows = sphere_rows(lo, hi, r);
  for (I8 i = 0; i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    I8 k = 0;
    R8 s = 0.0;
    std::size_t row = 0;
    for (I8 c = lo[2]; c <= hi[2]; ++c)
      for (I8 b = lo[1]; b <= hi[1]; ++b, row += 2) {
        if (rows[row] == EMPTY) continue;
        const I8 base = e.at(p.a[j], p.b[j] + b, p.c[j] + c);
        for (I8 a = rows[row]; a <= rows[row + 1]; ++a) {
          const R4 w = e.v[static_cast<std::size_t>(base + a)];
          if (w == UNKNOWN || std::isnan(w)) continue;
          ++k;
          s += (static_cast<R8>(w) - m) * (static_cast<R8>(w) - m);
        }
      }
    // A point alone in its sphere has no spread: 0, not 0/0.
    x[i] = C8(k > 1 ? std::sqrt(s / static_cast<R8>(k - 1)) : 0.0, 0.0);
  }
}

}  // namespace qvx
