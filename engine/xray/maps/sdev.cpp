#include "engine/xray/maps/sdev.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "engine/xray/maps/map_read.hpp"

namespace qvx {

namespace {

constexpr R4 UNKNOWN = -9999.0f;
constexpr I8 EMPTY = -9999;

// Sphere box offsets beyond 2^53 grid points are held there: far beyond any
// box that can be held, and far inside the integer range, so the widened
// box's bounds and extents cannot overflow.
constexpr I8 FAR_OFFSET = I8{1} << 53;

// Bytes per point of the widened box: its squared deviation and known flag,
// and at most one sphere offset.
constexpr I8 BOX_POINT_BYTES = static_cast<I8>(sizeof(R8) + sizeof(std::int32_t) + sizeof(I8));

// The squared deviations (v - m)^2 of the block's values, widened by the
// sphere box on every side; every point outside the asymmetric unit takes
// its image's. An unknown or NaN value has 0 there and 0 in known, every
// other 1; known stays empty while every value is known.
struct Extended {
  I8 lo[3], len[3];
  std::unique_ptr<R8[]> sq;
  std::vector<std::int32_t> known;
  I8 at(I8 a, I8 b, I8 c) const { return (a - lo[0]) + len[0] * ((b - lo[1]) + len[1] * (c - lo[2])); }
};

// The first two steps of carry_to_asu without its calls, for a whole row of
// the box: the point itself when it is an asymmetric-unit point, else its
// image under the first operator when that is one. With the identity
// rotation (operator 0 always has it) the image is taken axis by axis, from
// the a image of each column and the (b, c) image of the row.
struct Carry {
  const GridBrick& g;
  bool separable;
  std::vector<I8> image_a;  // per column of the box

  Carry(const GridBrick& brick, const Extended& e) : g(brick) {
    const I8(*op)[4] = ixcryst.sym_op[0];
    separable = g.rhomask != nullptr && ixcryst.sym_count >= 1;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) separable = separable && op[r][c] == (r == c ? 1 : 0);
    if (!separable) return;
    for (I8 a = e.lo[0]; a < e.lo[0] + e.len[0]; ++a) {
      const I8 q[3] = {a, g.lo[1], g.lo[2]};
      I8 out[3];
      grid_image(g, op, q, out);
      image_a.push_back(out[0]);
    }
  }
  // The brick offset of an asymmetric-unit point at a on the row starting
  // at offset row (-1: the row is outside the brick), or -1.
  I8 on_row(I8 row, I8 a) const {
    return row >= 0 && a >= g.lo[0] && a <= g.hi[0] && g.rhomask[row + a - g.lo[0]] > 0 ? row + a - g.lo[0] : -1;
  }
  // Brick offsets of the row (b, c) and of its image's row.
  void rows(I8 b, I8 c, I8& row, I8& image) const {
    row = image = -1;
    if (!separable) return;
    const I8 q[3] = {g.lo[0], b, c};
    row = g.offset(q);
    I8 out[3];
    grid_image(g, ixcryst.sym_op[0], q, out);
    const I8 w[3] = {g.lo[0], out[1], out[2]};
    image = g.offset(w);
  }
  I8 offset(I8 row, I8 image, I8 column, const I8 q[3]) const {
    if (const I8 off = on_row(row, q[0]); off >= 0) return off;
    if (const I8 off = on_row(image, separable ? image_a[static_cast<std::size_t>(column)] : 0); off >= 0) return off;
    return carry_to_asu(g, ixcryst.sym_op, ixcryst.sym_count, q);
  }
};

// The brick widened by the sphere box (offsets blo..bhi) on every side,
// lo..hi, and its number of points; false, reported, when it cannot be held.
bool widened_box(const GridBrick& g, const I8 blo[3], const I8 bhi[3], I8 lo[3], I8 hi[3], I8& points) {
  for (int r = 0; r < 3; ++r) lo[r] = g.lo[r] - std::abs(blo[r]), hi[r] = g.hi[r] + bhi[r];
  if (box_can_hold(lo, hi, BOX_POINT_BYTES, points)) return true;
  outln(" %XMDOSDEV-ERR: the box of the sphere, " + box_count_text(lo, hi) +
        " grid points, is more than the memory can hold.");
  wrndie(-5, "XMDOSDEV", "sphere too large.");
  return false;
}

Extended xmsdevex(const GridBrick& g, const I8 lo[3], const I8 hi[3], I8 points, const C8* x, I8 n,
                  const MapPoints& p, R8 m) {
  std::vector<R4> value(static_cast<std::size_t>(ixcryst.brick_points), UNKNOWN);
  for (I8 i = 0; i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    value[static_cast<std::size_t>(brick_index(p.a[j], p.b[j], p.c[j]))] = static_cast<R4>(x[i].real());
  }
  Extended e;
  for (int r = 0; r < 3; ++r) e.lo[r] = lo[r], e.len[r] = hi[r] - lo[r] + 1;
  const std::size_t size = static_cast<std::size_t>(points);
  e.sq = std::make_unique_for_overwrite<R8[]>(size);  // every entry is written below
  const Carry carry(g, e);
  const auto unknown = [&](std::size_t k) {
    if (e.known.empty()) e.known.assign(size, 1);  // every entry known until marked otherwise
    e.known[k] = 0;
    e.sq[k] = 0.0;
  };
  I8 q[3];
  std::size_t k = 0;
  for (q[2] = e.lo[2]; q[2] < e.lo[2] + e.len[2]; ++q[2])
    for (q[1] = e.lo[1]; q[1] < e.lo[1] + e.len[1]; ++q[1]) {
      I8 row, image;
      carry.rows(q[1], q[2], row, image);
      for (q[0] = e.lo[0]; q[0] < e.lo[0] + e.len[0]; ++q[0], ++k) {
        const I8 off = carry.offset(row, image, q[0] - e.lo[0], q);
        if (off < 0) {
          wrndie(-5, "XMDOSDEV2", "point could not be remapped");
          unknown(k);
          continue;
        }
        const R4 w = value[static_cast<std::size_t>(off)];
        if (w == UNKNOWN || std::isnan(w)) {
          unknown(k);
          continue;
        }
        e.sq[k] = (static_cast<R8>(w) - m) * (static_cast<R8>(w) - m);
      }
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

constexpr int LANES = 16, PAIRS = LANES / 2, QUADS = LANES / 4;
using Pair = R8 __attribute__((vector_size(16)));
using Quad = std::int32_t __attribute__((vector_size(16)));

// The sphere's points as offsets from its centre in the extended array, in
// the order of the box's (b, c) rows and along a within each.
std::vector<I8> sphere_offsets(const Extended& e, const I8 lo[3], const I8 hi[3], const std::vector<I8>& rows) {
  std::vector<I8> offsets;
  std::size_t row = 0;
  for (I8 c = lo[2]; c <= hi[2]; ++c)
    for (I8 b = lo[1]; b <= hi[1]; ++b, row += 2) {
      if (rows[row] == EMPTY) continue;
      for (I8 a = rows[row]; a <= rows[row + 1]; ++a) offsets.push_back(a + e.len[0] * (b + e.len[1] * c));
    }
  return offsets;
}

// SDEV of the points from first on (used of them, at most LANES), side by
// side, two to a vector of the compiler's vector extension. Every lane adds
// its sphere's squared deviations in the order a point alone would, and +0
// where a value is unknown, so each sum keeps the bits of a point summed by
// itself; the lanes only keep the additions from waiting on one another.
// Spare lanes repeat the last point. Without unknown values every count is
// the sphere's size.
template <bool COUNT>
void sdev_lanes(const Extended& e, const std::vector<I8>& offsets, const MapPoints& p, I8 first, I8 used, C8* x) {
  Pair s[PAIRS] = {};
  Quad k[QUADS] = {};
  I8 at[LANES];
  for (I8 l = 0; l < LANES; ++l) {
    const std::size_t j = static_cast<std::size_t>(first + std::min<I8>(l, used - 1));
    at[l] = e.at(p.a[j], p.b[j], p.c[j]);
  }
  // Points that follow one another along a read one another's neighbours.
  bool line = true;
  for (I8 l = 1; l < LANES; ++l) line = line && at[l] == at[0] + l;
  const R8* sq = e.sq.get();
  const std::int32_t* known = e.known.data();
  if (line) {
    const R8* sq0 = sq + at[0];
    const std::int32_t* known0 = known + at[0];
    for (const I8 o : offsets) {
#pragma GCC unroll 8
      for (int q = 0; q < PAIRS; ++q) {
        Pair v;
        std::memcpy(&v, sq0 + o + 2 * q, sizeof v);
        s[q] += v;
      }
      if constexpr (COUNT) {
#pragma GCC unroll 4
        for (int q = 0; q < QUADS; ++q) {
          Quad v;
          std::memcpy(&v, known0 + o + 4 * q, sizeof v);
          k[q] += v;
        }
      }
    }
  } else {
    for (const I8 o : offsets) {
#pragma GCC unroll 8
      for (int q = 0; q < PAIRS; ++q) s[q] += Pair{sq[at[2 * q] + o], sq[at[2 * q + 1] + o]};
      if constexpr (COUNT) {
#pragma GCC unroll 4
        for (int q = 0; q < QUADS; ++q)
          k[q] += Quad{known[at[4 * q] + o], known[at[4 * q + 1] + o], known[at[4 * q + 2] + o],
                       known[at[4 * q + 3] + o]};
      }
    }
  }
  for (I8 l = 0; l < used; ++l) {
    const R8 sum = s[l / 2][l % 2];
    const I8 count = COUNT ? static_cast<I8>(k[l / 4][l % 4]) : static_cast<I8>(offsets.size());
    // A point alone in its sphere has no spread: 0, not 0/0.
    x[first + l] = C8(count > 1 ? std::sqrt(sum / static_cast<R8>(count - 1)) : 0.0, 0.0);
  }
}

}  // namespace

void sphfrac(R8 r, I8 lo[3], I8 hi[3]) {
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  for (int ax = 0; ax < 3; ++ax) {
    lo[ax] = FAR_OFFSET;
    hi[ax] = -FAR_OFFSET;
    for (int corner = 0; corner < 8; ++corner) {
      const R8 x[3] = {corner & 1 ? -r : r, corner & 2 ? -r : r, corner & 4 ? -r : r};
      const R8 f = dxcryst.xrtr[ax] * x[0] + dxcryst.xrtr[ax + 3] * x[1] + dxcryst.xrtr[ax + 6] * x[2];
      const R8 g = f * static_cast<R8>(n[ax]);
      // Checked before the conversion: a radius past any grid (or no number)
      // leaves the axis without bounds, and the box is refused by its size.
      if (!(std::abs(g) < static_cast<R8>(FAR_OFFSET))) {
        lo[ax] = -FAR_OFFSET, hi[ax] = FAR_OFFSET;
        break;
      }
      const I8 t = static_cast<I8>(std::trunc(g));
      const I8 off = f >= 0.0 ? t + 1 : t - 1;
      lo[ax] = std::min(lo[ax], off);
      hi[ax] = std::max(hi[ax], off);
    }
  }
}

bool xmdosdev(I8 sp, I8 depth, C8* v, I8 n, const MapPoints& p, R8 radius, R8 mean) {
  if (sp < 1 || sp > depth || n < 1) return true;
  const R8 r = std::abs(radius) < 1e-10 ? 3.0 : std::abs(radius);
  const R8 m = std::abs(mean) < 1e-10 ? 0.0 : std::abs(mean);
  I8 lo[3], hi[3];
  sphfrac(r, lo, hi);
  const GridBrick g = grid_brick();
  I8 wlo[3], whi[3], points = 0;
  if (!widened_box(g, lo, hi, wlo, whi, points)) return false;
  C8* x = v + (sp - 1) * n;
  const Extended e = xmsdevex(g, wlo, whi, points, x, n, p, m);
  const std::vector<I8> offsets = sphere_offsets(e, lo, hi, sphere_rows(lo, hi, r));
  for (I8 i = 0; i < n; i += LANES) {
    const I8 used = std::min<I8>(LANES, n - i);
    if (e.known.empty()) sdev_lanes<false>(e, offsets, p, i, used, x);
    else sdev_lanes<true>(e, offsets, p, i, used, x);
  }
  return true;
}

}  // namespace qvx
