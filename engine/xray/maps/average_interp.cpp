#include "engine/xray/maps/average_interp.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/mask_build.hpp"

namespace qvx {

namespace {

I8 brick_size(const GridBrick& g) {
  return (g.hi[0] - g.lo[0] + 1) * (g.hi[1] - g.lo[1] + 1) * (g.hi[2] - g.lo[2] + 1);
}

void brick_point(const GridBrick& g, I8 off, I8 p[3]) {
  const I8 ea = g.hi[0] - g.lo[0] + 1, eb = g.hi[1] - g.lo[1] + 1;
  p[0] = g.lo[0] + off % ea;
  p[1] = g.lo[1] + (off / ea) % eb;
  p[2] = g.lo[2] + off / (ea * eb);
}

// The two grid planes around x along one axis and the weight of the upper.
// A negative whole x takes the plane below it, so f is then 1.
struct Cell {
  I8 lo[3];
  R8 f[3];
};

inline Cell cell_of(const R8 x[3]) {
  // An image beyond any grid index (an operator far from a rotation, or no
  // number at all) is held at 2^52, where neither the conversion nor a
  // symmetry image of the corners can overflow.
  constexpr R8 edge = 4503599627370496.0;
  Cell c;
  for (int r = 0; r < 3; ++r) {
    // fmax and fmin as comparisons: no number at all goes to -edge.
    R8 v = x[r] > -edge ? x[r] : -edge;
    v = v < edge ? v : edge;
    const I8 whole = static_cast<I8>(std::trunc(v));
    c.lo[r] = v >= 0.0 ? whole : whole - 1;
    c.f[r] = v - static_cast<R8>(c.lo[r]);
  }
  return c;
}

// Trilinear blend of corner values v[i + 2 j + 4 k] at (lo + (i, j, k)).
inline R8 blend(const R8 v[8], const R8 f[3]) {
  const R8 ga = 1.0 - f[0], gb = 1.0 - f[1], gc = 1.0 - f[2];
  return ((v[0] * ga + v[1] * f[0]) * gb + (v[2] * ga + v[3] * f[0]) * f[1]) * gc +
         ((v[4] * ga + v[5] * f[0]) * gb + (v[6] * ga + v[7] * f[0]) * f[1]) * f[2];
}

void corner(const Cell& c, int i, I8 p[3]) {
  p[0] = c.lo[0] + (i & 1);
  p[1] = c.lo[1] + ((i >> 1) & 1);
  p[2] = c.lo[2] + ((i >> 2) & 1);
}

// The brick offsets along axis r of the planes v and v + 1 when both are
// found without the operators: inside the brick, or, in a brick that wraps
// in periods, at most one period away from it.
inline bool plane_offsets(const AverageGrid& a, int r, I8 v, I8 stride, I8 out[2]) {
  const GridBrick& g = a.g;
  if (a.periodic) {
    if (!period_index(g, r, v, v)) return false;
    const I8 next = v == g.hi[r] ? g.lo[r] : v + 1;
    out[0] = (v - g.lo[r]) * stride, out[1] = (next - g.lo[r]) * stride;
    return true;
  }
  if (v < g.lo[r] || v >= g.hi[r]) return false;
  out[0] = (v - g.lo[r]) * stride, out[1] = out[0] + stride;
  return true;
}

// The offsets of the eight corners when each is a unit point found without
// the operators (corner i at lo + (i & 1, i >> 1 & 1, i >> 2)); false sends
// the cell to the representatives' search.
bool direct_corners(const AverageGrid& a, const Cell& c, I8 off[8]) {
  const I8 ea = a.g.extent(0), eab = ea * a.g.extent(1);
  I8 sa[2], sb[2], sc[2];
  if (!plane_offsets(a, 0, c.lo[0], 1, sa) || !plane_offsets(a, 1, c.lo[1], ea, sb) ||
      !plane_offsets(a, 2, c.lo[2], eab, sc))
    return false;
  const I8 bc[4] = {sb[0] + sc[0], sb[1] + sc[0], sb[0] + sc[1], sb[1] + sc[1]};
  for (int i = 0; i < 4; ++i) off[2 * i] = sa[0] + bc[i], off[2 * i + 1] = sa[1] + bc[i];
  if (!a.periodic)
    for (int i = 0; i < 8; ++i)
      if (a.g.rhomask[off[i]] <= 0) return false;
  return true;
}

// The map value at x; the number of corners without a representative (v is
// then not set), 0 when every corner has one.
I8 interpolate(const AverageGrid& a, const R4* map, const R8 x[3], R8& v) {
  const Cell c = cell_of(x);
  R8 g[8];
  I8 off[8];
  if (direct_corners(a, c, off)) {
    const R8 direct[8] = {map[off[0]], map[off[1]], map[off[2]], map[off[3]],
                          map[off[4]], map[off[5]], map[off[6]], map[off[7]]};
    v = blend(direct, c.f);
    return 0;
  }
  I8 lost = 0;
  for (int i = 0; i < 8; ++i) {
    I8 p[3], l[3], s = 0;
    corner(c, i, p);
    const I8 q = asu_representative(a, p, true, s, l);
    if (q < 0) {
      ++lost;
      continue;
    }
    g[i] = map[q];
  }
  if (lost == 0) v = blend(g, c.f);
  return lost;
}

inline void affine(const GridTransform& t, const R8 y[3], R8 x[3]) {
  for (int r = 0; r < 3; ++r) x[r] = t.rot[r][0] * y[0] + t.rot[r][1] * y[1] + t.rot[r][2] * y[2] + t.v[r];
}

// The correlation of the source with the kept copy over the inside points.
R8 correlation(const AverageGrid& a, const R4* source, const R4* mask, const R4* copy, I8 n, R8 sa, R8 sv) {
  const R8 ma = sa / static_cast<R8>(n), mv = sv / static_cast<R8>(n);
  R8 cav = 0.0, caa = 0.0, cvv = 0.0;
  const I8 size = brick_size(a.g);
  for (I8 k = 0; k < size; ++k) {
    if (a.g.rhomask[k] <= 0 || mask[k] > 0.0F) continue;
    const R4 x = source[k], v = copy[k];
    cav += static_cast<R8>(x * v) - ma * mv;
    caa += static_cast<R8>(x * x) - ma * ma;
    cvv += static_cast<R8>(v * v) - mv * mv;
  }
  const R8 d = (caa / static_cast<R8>(n)) * (cvv / static_cast<R8>(n));
  // A flat map or copy has no correlation; publish 0 rather than NaN.
  return d > 0.0 ? (cav / static_cast<R8>(n)) / std::sqrt(d) : 0.0;
}

}  // namespace

void FoldedFault::add(I8 n) {
  if (count == 0) wrndie(-5, routine, text);
  count += n;
}

void FoldedFault::close() {
  if (count == 0) return;
  outln(" %" + std::string(routine) + "-ERR: " + std::string(text) + "; " + std::string(counted) +
        " in this AVERage statement: " + std::to_string(count));
  count = 0;
}

void AverageFaults::close() {
  interpolation.close();
  transformation.close();
  remap.close();
}

AverageGrid average_grid() {
  AverageGrid a;
  a.g = grid_brick();
  a.nsym = ixcryst.sym_count;
  a.ops = ixcryst.sym_op;
  a.inverse_rot = ixcryst.sym_inverse_rot;
  a.periodic = wraps_in_periods(a.g, a.ops, a.nsym);
  return a;
}

I8 asu_representative(const AverageGrid& a, const I8 p[3], bool shortcut, I8& s, I8 l[3]) {
  if (shortcut) {
    if (const I8 off = a.g.asu_offset(p); off >= 0) {
      s = 1;
      l[0] = l[1] = l[2] = 0;
      return off;
    }
  }
  I8 q[3];
  if (a.periodic && wrap_point(a.g, p, q)) {
    // The identity carries p by whole periods, as the operators' search would.
    s = 1;
    for (int r = 0; r < 3; ++r) l[r] = (q[r] - p[r]) / a.g.n[r];
    return a.g.offset(q);
  }
  const I8 j = mask_reduce(a.g, p, q, l);
  if (j < 0) return -1;
  s = j + 1;
  return a.g.asu_offset(q);
}

void key_lattice_point(const AverageGrid& a, const I8 q[3], R4 key, I8 out[3]) {
  I8 s = 1, t[3] = {0, 0, 0};
  mska2m(static_cast<R8>(key), s, t[0], t[1], t[2], XRMSYM);
  s = std::clamp<I8>(s, 1, std::max<I8>(a.nsym, 1));  // a bad key was reported; never index past the operators
  I8 w[3];
  for (int r = 0; r < 3; ++r) w[r] = q[r] - a.g.n[r] * t[r] - a.g.n[r] * a.ops[s - 1][r][3] / SYMBASE;
  for (int c = 0; c < 3; ++c) out[c] = a.inverse_rot[s - 1][0][c] * w[0] + a.inverse_rot[s - 1][1][c] * w[1] +
                                       a.inverse_rot[s - 1][2][c] * w[2];
}

ForwardResult mavint(const AverageGrid& a, const R4* source, const R4* mask, const GridTransform* m, R4* target,
                     I8* count, R4* copy, std::string_view mode, AverageFaults& faults) {
  const bool forward = mode == "FORW";
  ForwardResult res;
  if (!forward && mode != "BACK") {
    wrndie(-5, "XMAVER", "Programming error: unknown MAVINT mode");
    return res;
  }
  R8 sa = 0.0, sv = 0.0;
  I8 k = 0;
  // The plain inside keys (0 and -1) stand for the point itself: the first
  // operator, no lattice translation.
  const GridTransform plain = m[0];
  for (I8 c = a.g.lo[2]; c <= a.g.hi[2]; ++c)
    for (I8 b = a.g.lo[1]; b <= a.g.hi[1]; ++b)
      for (I8 x0 = a.g.lo[0]; x0 <= a.g.hi[0]; ++x0, ++k) {
        if (a.g.rhomask[k] <= 0 || mask[k] > 0.0F) continue;
        R8 x[3], v = 0.0;
        if (mask[k] == 0.0F || mask[k] == -1.0F) {
          const R8 y[3] = {static_cast<R8>(x0), static_cast<R8>(b), static_cast<R8>(c)};
          affine(plain, y, x);
        } else {
          I8 s = 1, t[3] = {0, 0, 0};
          mska2m(static_cast<R8>(mask[k]), s, t[0], t[1], t[2], XRMSYM);
          s = std::clamp<I8>(s, 1, std::max<I8>(a.nsym, 1));
          const I8 p[3] = {x0, b, c};
          R8 y[3];
          for (int r = 0; r < 3; ++r) y[r] = static_cast<R8>(p[r] - a.g.n[r] * t[r]);
          affine(m[s - 1], y, x);
        }
        if (const I8 lost = interpolate(a, source, x, v); lost > 0) {
          faults.interpolation.add(lost);
          continue;
        }
        if (!forward) {
          target[k] = static_cast<R4>(v);
          continue;
        }
        count[k] += 1;
        copy[k] = static_cast<R4>(v);
        target[k] = static_cast<R4>(static_cast<R8>(target[k]) + static_cast<R8>(copy[k]));
        ++res.points;
        sa += static_cast<R8>(source[k]);
        sv += static_cast<R8>(copy[k]);
      }
  if (forward && res.points > 0) res.correlation = correlation(a, source, mask, copy, res.points, sa, sv);
  return res;
}

namespace {

// The new mask (and map) over the box: each box point's inverse image about
// the centre, inside where the interpolated membership of the old molecule's
// lattice points exceeds 0.25.
void sample_box(const AverageGrid& a, const R4* mask, const R4* map, const GridTransform& t, const R8 cg[3],
                const I8 lo[3], const I8 hi[3], R4* new_mask, R4* new_map, FoldedFault& lost_corners) {
  I8 k = 0;
  for (I8 c = lo[2]; c <= hi[2]; ++c)
    for (I8 b = lo[1]; b <= hi[1]; ++b)
      for (I8 x0 = lo[0]; x0 <= hi[0]; ++x0, ++k) {
        const R8 y[3] = {static_cast<R8>(x0) - cg[0], static_cast<R8>(b) - cg[1], static_cast<R8>(c) - cg[2]};
        R8 x[3];
        affine(t, y, x);
        for (int r = 0; r < 3; ++r) x[r] += cg[r];
        const Cell cell = cell_of(x);
        R8 in[8], mv[8];
        I8 off[8];
        const bool direct = direct_corners(a, cell, off);
        I8 lost = 0;
        for (int i = 0; i < 8; ++i) {
          I8 p[3], l[3], s = 0, lp[3];
          corner(cell, i, p);
          const I8 q = direct ? off[i] : asu_representative(a, p, true, s, l);
          if (q < 0) ++lost;
          // A point with a lost corner keeps the new mask's 0; its other
          // corners are only looked for, to be counted.
          if (lost > 0) continue;
          in[i] = 0.0;
          if (mask[q] <= 0.0F) {
            I8 qp[3];
            brick_point(a.g, q, qp);
            key_lattice_point(a, qp, mask[q], lp);
            if (lp[0] == p[0] && lp[1] == p[1] && lp[2] == p[2]) in[i] = 1.0;
          }
          mv[i] = map ? static_cast<R8>(map[q]) : 0.0;
        }
        if (lost > 0) {
          lost_corners.add(lost);
          continue;
        }
        const bool inside = blend(in, cell.f) > 0.25;
        new_mask[k] = inside ? -1.0F : 1.0F;
        if (map && inside) new_map[k] = static_cast<R4>(blend(mv, cell.f));
      }
}

// Writes the box back onto the asymmetric unit; the number of box points
// that met a point already inside.
I8 remap_box(const AverageGrid& a, R4* mask, R4* map, const I8 lo[3], const I8 hi[3], const R4* new_mask,
             const R4* new_map, FoldedFault& not_remapped) {
  I8 k = 0, overlaps = 0;
  for (I8 c = lo[2]; c <= hi[2]; ++c)
    for (I8 b = lo[1]; b <= hi[1]; ++b)
      for (I8 x0 = lo[0]; x0 <= hi[0]; ++x0, ++k) {
        const I8 p[3] = {x0, b, c};
        I8 s = 0, l[3];
        const I8 q = asu_representative(a, p, false, s, l);
        if (q < 0) {
          not_remapped.add(1);
          continue;
        }
        if (new_mask[k] < 0.0F) {
          R8 key = 0.0;
          mskm2a(s, l[0], l[1], l[2], key, XRMSYM);
          if (mask[q] <= 0.0F) {
            ++overlaps;
          } else {
            mask[q] = static_cast<R4>(key);
            if (map) map[q] = new_map[k];
          }
        } else if (mask[q] > 0.0F) {
          mask[q] = new_mask[k];
        }
      }
  return overlaps;
}

}  // namespace

void msktrn(const AverageGrid& a, const R8* frac, const R8* orth, R4* mask, R4* map, const NcsOperator& ncs,
            const R8 centre[3], const I8 box_lo[3], const I8 box_hi[3], R4* new_mask, R4* new_map,
            AverageFaults& faults) {
  I8 points = 1;
  for (int r = 0; r < 3; ++r) points *= std::max<I8>(box_hi[r] - box_lo[r] + 1, 0);
  std::fill(new_mask, new_mask + points, 0.0F);
  if (map) std::fill(new_map, new_map + points, 0.0F);
  std::vector<GridTransform> t(static_cast<std::size_t>(std::max<I8>(a.nsym, 1)));
  premat(a.g.n, a.nsym, orth, ncs, frac, t.data(), true, a.ops, a.inverse_rot);
  const R8 cg[3] = {static_cast<R8>(a.g.n[0]) * frac[0] * centre[0], static_cast<R8>(a.g.n[1]) * frac[4] * centre[1],
                    static_cast<R8>(a.g.n[2]) * frac[8] * centre[2]};
  sample_box(a, mask, map, t[0], cg, box_lo, box_hi, new_mask, new_map, faults.transformation);
  std::fill(mask, mask + brick_size(a.g), 1.0F);
  const I8 overlaps = remap_box(a, mask, map, box_lo, box_hi, new_mask, new_map, faults.remap);
  if (overlaps == 0 || points == 0) return;
  const R8 pct = 100.0 * static_cast<R8>(overlaps) / static_cast<R8>(points);
  if (pct > 0.1) outln(" MSKTRN-WRN: the transformed mask overlaps itself by " + fF(pct, 6, 2) + "%");
}

void mavden(const GridBrick& g, const R4* mask, R4* acc, const I8* count) {
  const I8 size = brick_size(g);
  for (I8 k = 0; k < size; ++k) {
    if (g.rhomask[k] <= 0 || mask[k] > 0.0F) continue;
    acc[k] = count[k] > 0 ? static_cast<R4>(static_cast<R8>(acc[k]) / static_cast<R8>(count[k])) : 0.0F;
  }
}

void mskcpy(const GridBrick& g, const R4* source, R4* destination) {
  std::copy(source, source + brick_size(g), destination);
}

}  // namespace qvx
