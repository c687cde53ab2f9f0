#include "engine/xray/maps/mask_build.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/sizes.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/mask_keys.hpp"

namespace qvx {

namespace {

constexpr I8 NO_KEY = -9999;

// A box of grid points, a fastest, then b, then c.
struct GridBox {
  I8 lo[3] = {};
  I8 hi[3] = {};
  I8 extent(int r) const { return hi[r] - lo[r] + 1; }
  I8 size() const { return extent(0) * extent(1) * extent(2); }
  bool contains(const I8 p[3]) const {
    for (int r = 0; r < 3; ++r)
      if (p[r] < lo[r] || p[r] > hi[r]) return false;
    return true;
  }
  I8 index(const I8 p[3]) const {
    return (p[0] - lo[0]) + extent(0) * ((p[1] - lo[1]) + extent(1) * (p[2] - lo[2]));
  }
  void point(I8 i, I8 p[3]) const {
    p[0] = lo[0] + i % extent(0);
    p[1] = lo[1] + (i / extent(0)) % extent(1);
    p[2] = lo[2] + i / (extent(0) * extent(1));
  }
};

GridBox brick_box(const GridBrick& g) {
  GridBox b;
  for (int r = 0; r < 3; ++r) b.lo[r] = g.lo[r], b.hi[r] = g.hi[r];
  return b;
}

// lround: half away from zero. Below 2^52 in magnitude the whole part and
// the fraction are exact in integers and reals; beyond, and for no number at
// all, the library decides.
I8 nearest(R8 v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return static_cast<I8>(std::lround(v));
  const I8 whole = static_cast<I8>(v);
  const R8 fraction = v - static_cast<R8>(whole);
  return whole + static_cast<I8>(fraction >= 0.5) - static_cast<I8>(fraction <= -0.5);
}
I8 trunc8(R8 v) { return static_cast<I8>(v); }

I8 encode(I8 s, const I8 t[3]) {
  R8 key = 0.0;
  mskm2a(s, t[0], t[1], t[2], key, XRMSYM);
  return static_cast<I8>(key);
}

// Squared length of the Cartesian vector of a grid displacement d.
R8 grid_d2(const GridBrick& g, const R8 d[3]) {
  const R8 f[3] = {d[0] / static_cast<R8>(g.n[0]), d[1] / static_cast<R8>(g.n[1]), d[2] / static_cast<R8>(g.n[2])};
  R8 c[3];
  trvec3(dxcryst.xrintr, f, c);
  return c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
}

// Writes the mask values of the asymmetric-unit points from the work values
// (0 inside, else the shell) and measures the volumes. The work values and
// keys span the box `layout`, which holds the brick.
MaskVolume write_mask(const GridBrick& g, const GridBox& layout, const std::vector<I8>& work,
                      const std::vector<I8>& keys, bool averaging, R4* real, R4* imag) {
  R8 in = 0.0, out = 0.0;
  // A point's share of the cell, 1 / m, taken once for each count of the
  // operators that keep it.
  std::vector<R8> share(static_cast<std::size_t>(std::max<I8>(ixcryst.sym_count, 1)) + 1);
  for (std::size_t m = 1; m < share.size(); ++m) share[m] = 1.0 / static_cast<R8>(m);
  // With one operator every share is 1: a sum of ones is the count of its
  // points, exactly, so such points are counted in integers (inside, outside)
  // and added in at the end.
  const bool whole = ixcryst.sym_count == 1;
  I8 ones[2] = {0, 0};
  const I8* unit = g.rhomask;
  const I8* value = work.data();
  const R8* shares = share.data();
  const I8 counts = static_cast<I8>(share.size());
  I8 i = 0, p[3];
  for (p[2] = g.lo[2]; p[2] <= g.hi[2]; ++p[2])
    for (p[1] = g.lo[1]; p[1] <= g.hi[1]; ++p[1]) {
      p[0] = g.lo[0];
      std::size_t k = static_cast<std::size_t>(layout.index(p));
      for (; p[0] <= g.hi[0]; ++p[0], ++i, ++k) {
        const I8 m = unit[i];
        if (m <= 0) continue;
        const R8 part = m < counts ? shares[m] : 1.0 / static_cast<R8>(m);
        const I8 w = value[k];
        if (!averaging && w > -(1 << 24) && w < (1 << 24)) {
          // A whole number of at most 24 bits is exact as a real: it is 1
          // outside the mask's first shell and inside everywhere else.
          real[i] = static_cast<R4>(w);
          if (imag != nullptr) imag[i] = 0.0f;
          if (whole) {
            ones[w == 1] += 1;
            continue;
          }
          // Adding 0 leaves a sum as it is: the sums take the point's share
          // without a branch on where it lies.
          const R8 share_of[2] = {part, 0.0};
          in += share_of[w == 1];
          out += share_of[w != 1];
          continue;
        }
        R4 v = static_cast<R4>(w);
        if (w == 0 && averaging) {
          if (keys[k] == NO_KEY)
            wrndie(-5, "MASKX2", lxcryst.hermitian ? "Internal error no. 6" : "Internal error no. 7");
          v = static_cast<R4>(keys[k]);
        }
        real[i] = v;
        if (imag != nullptr) imag[i] = 0.0f;
        if (std::fabs(v - 1.0) >= 1e-4) in += part;
        else if (std::fabs(v - static_cast<R8>(work[k])) < 1e-4) out += part;
      }
    }
  in += static_cast<R8>(ones[0]);
  out += static_cast<R8>(ones[1]);
  const R8 scale = static_cast<R8>(ixcryst.sym_count) / static_cast<R8>(g.n[0] * g.n[1] * g.n[2]);
  return {in * scale, out * scale};
}

// ---- spheres --------------------------------------------------------------------------------
struct Envelope {
  const GridBrick& g;
  MaskAtoms& atoms;
  GridBox box;
  std::vector<I8> value;
  std::vector<I8> key;
  I8 partitions;
  R8 thickness;
  bool averaging;
  bool periodic = false;  // the brick wraps in periods (wraps_in_periods)
  std::vector<I8> ranges = {};    // each copy's range once placed: lo, hi
  std::vector<R8> terms[3] = {};  // work space of fill_sphere
};

// Half-extents of copy i's range in grid points.
void half_extents(const Envelope& e, std::size_t i, R8 ext[3]) {
  const R8 reach = e.atoms.r[i] + static_cast<R8>(std::max<I8>(e.partitions, 1) - 1) * e.thickness;
  for (int r = 0; r < 3; ++r) ext[r] = static_cast<R8>(e.g.n[r]) * dxcryst.cell[6 + r] * reach + 1e-10;
}

void atom_range(const Envelope& e, std::size_t i, I8 lo[3], I8 hi[3]) {
  const R8 gp[3] = {e.atoms.x[i], e.atoms.y[i], e.atoms.z[i]};
  R8 ext[3];
  half_extents(e, i, ext);
  for (int r = 0; r < 3; ++r) {
    const I8 p = nearest(gp[r]);
    lo[r] = p - trunc8(static_cast<R8>(p) - gp[r] + ext[r]);
    hi[r] = p + trunc8(gp[r] - static_cast<R8>(p) + ext[r]);
  }
}

// The asymmetric-unit point q2 that box point q is carried to, with the
// operator (0-based) and lattice shift of the carrying as mask_reduce gives
// them; -1 when none carries it. A brick that wraps in periods carries a
// point up to a period away without the operators.
I8 carry(const Envelope& e, const I8 q[3], I8 q2[3], I8 l[3]) {
  if (e.periodic && wrap_point(e.g, q, q2)) {
    for (int r = 0; r < 3; ++r) l[r] = (q2[r] - q[r]) / e.g.n[r];
    return 0;
  }
  return mask_reduce(e.g, q, q2, l);
}

// Moves copy i into the asymmetric unit in grid coordinates, with the
// symmetry and lattice translation of its nearest grid point.
void place_atom(Envelope& e, std::size_t i) {
  MaskAtoms& a = e.atoms;
  const R8 x[3] = {a.x[i], a.y[i], a.z[i]};
  R8 f[3];
  trvec3(dxcryst.xrtr, x, f);
  R8 gp[3];
  I8 p[3], q[3], l[3];
  for (int r = 0; r < 3; ++r) gp[r] = f[r] * static_cast<R8>(e.g.n[r]), p[r] = nearest(gp[r]);
  const I8 j = carry(e, p, q, l);
  if (j < 0) {
    wrndie(-5, "MASKX", "Internal Error No. 3");
  } else {
    const I8(&s)[3][4] = ixcryst.sym_op[j];
    R8 moved[3];
    for (int r = 0; r < 3; ++r) {
      moved[r] = static_cast<R8>(q[r]);
      for (int c = 0; c < 3; ++c) moved[r] += static_cast<R8>(s[r][c]) * (gp[c] - static_cast<R8>(p[c]));
    }
    for (int r = 0; r < 3; ++r) gp[r] = moved[r];
    if (e.averaging) {
      a.op[i] = j + 1;
      for (int r = 0; r < 3; ++r) a.t[3 * i + static_cast<std::size_t>(r)] = l[r];
    }
  }
  a.x[i] = gp[0], a.y[i] = gp[1], a.z[i] = gp[2];
}

void size_box(Envelope& e) {
  e.box = brick_box(e.g);
  e.ranges.resize(6 * e.atoms.r.size());
  for (std::size_t i = 0; i < e.atoms.r.size(); ++i) {
    place_atom(e, i);
    I8* lo = &e.ranges[6 * i];
    I8* hi = lo + 3;
    atom_range(e, i, lo, hi);
    for (int r = 0; r < 3; ++r) e.box.lo[r] = std::min(e.box.lo[r], lo[r]), e.box.hi[r] = std::max(e.box.hi[r], hi[r]);
  }
  if (wrn_above(9))
    outln("  CUSHA=" + fI(e.box.lo[0], 6) + ",...," + fI(e.box.hi[0], 6) + "  CUSHB=" + fI(e.box.lo[1], 6) +
          ",...," + fI(e.box.hi[1], 6) + "  CUSHC=" + fI(e.box.lo[2], 6) + ",...," + fI(e.box.hi[2], 6));
}

I8 shell_of(R8 d2, R8 r, I8 partitions, R8 thickness) {
  if (d2 < r * r) return 0;
  const R8 quotient = thickness > 1e-10 ? (std::sqrt(d2) - r) / thickness : 0.0;
  return std::max<I8>(1, std::min<I8>(partitions, trunc8(quotient) + 1));
}

// The parts of grid_d2's sums that the offsets q - centre along axis r
// contribute, for q = lo..hi: column r of the orthogonalisation matrix times
// the fractional offset, three per point. Summed in grid_d2's order they give
// its bits.
void axis_terms(const GridBrick& g, int r, R8 centre, I8 lo, I8 hi, std::vector<R8>& out) {
  out.resize(static_cast<std::size_t>(3 * (hi - lo + 1)));
  for (I8 q = lo; q <= hi; ++q) {
    const R8 f = (static_cast<R8>(q) - centre) / static_cast<R8>(g.n[r]);
    for (int i = 0; i < 3; ++i) out[static_cast<std::size_t>(3 * (q - lo) + i)] = dxcryst.xrintr[3 * r + i] * f;
  }
}

// Copy i's sphere over its range, which lies inside the box.
void fill_sphere(Envelope& e, std::size_t i, const I8 lo[3], const I8 hi[3], I8 key) {
  const MaskAtoms& a = e.atoms;
  const R8 gp[3] = {a.x[i], a.y[i], a.z[i]};
  std::vector<R8>* terms = e.terms;
  for (int r = 0; r < 3; ++r) axis_terms(e.g, r, gp[r], lo[r], hi[r], terms[r]);
  const R8 radius = a.r[i], inner = radius * radius;
  const bool shells = e.partitions > 1;
  for (I8 c = lo[2]; c <= hi[2]; ++c) {
    const R8* tc = &terms[2][static_cast<std::size_t>(3 * (c - lo[2]))];
    for (I8 b = lo[1]; b <= hi[1]; ++b) {
      const R8* tb = &terms[1][static_cast<std::size_t>(3 * (b - lo[1]))];
      const I8 q[3] = {lo[0], b, c};
      I8* value = &e.value[static_cast<std::size_t>(e.box.index(q))];
      I8* keys = e.averaging ? &e.key[static_cast<std::size_t>(e.box.index(q))] : nullptr;
      for (I8 k = 0; k <= hi[0] - lo[0]; ++k) {
        const R8* ta = &terms[0][static_cast<std::size_t>(3 * k)];
        const R8 x = (ta[0] + tb[0]) + tc[0], y = (ta[1] + tb[1]) + tc[1], z = (ta[2] + tb[2]) + tc[2];
        const R8 d2 = x * x + y * y + z * z;
        // Without shells every point outside the sphere is shell 1.
        const I8 shell = shells ? shell_of(d2, radius, e.partitions, e.thickness) : d2 < inner ? 0 : 1;
        value[k] = std::min(value[k], shell);
        // Only a copy whose sphere holds the point may name it: a key taken
        // from the corner of another copy's range would place the point in
        // a copy of the molecule that does not reach it.
        if (keys != nullptr && shell == 0) keys[k] = key;
      }
    }
  }
}

void fill_spheres(Envelope& e) {
  const MaskAtoms& a = e.atoms;
  for (std::size_t i = 0; i < a.r.size(); ++i) {
    const R8 gp[3] = {a.x[i], a.y[i], a.z[i]};
    const I8 k = e.averaging ? encode(a.op[i], &a.t[3 * i]) : NO_KEY;
    const I8* lo = &e.ranges[6 * i];
    const I8* hi = lo + 3;
    I8 q[3];
    if (hi[0] < lo[0] || hi[1] < lo[1] || hi[2] < lo[2]) continue;
    if (e.box.contains(lo) && e.box.contains(hi)) {
      fill_sphere(e, i, lo, hi, k);
      continue;
    }
    for (q[2] = lo[2]; q[2] <= hi[2]; ++q[2])
      for (q[1] = lo[1]; q[1] <= hi[1]; ++q[1])
        for (q[0] = lo[0]; q[0] <= hi[0]; ++q[0]) {
          // The box is sized to every range, so this cannot happen; such a
          // point would have no place to be written.
          if (!e.box.contains(q)) {
            outln(" aa,bb,cc=" + fI(q[0], 6) + fI(q[1], 6) + fI(q[2], 6) + " a,b,c=" +
                  fI(q[0] - nearest(gp[0]), 6) + fI(q[1] - nearest(gp[1]), 6) + fI(q[2] - nearest(gp[2]), 6));
            wrndie(-5, "MASKX", "Internal Error No. 1");
            continue;
          }
          const R8 d[3] = {static_cast<R8>(q[0]) - gp[0], static_cast<R8>(q[1]) - gp[1],
                           static_cast<R8>(q[2]) - gp[2]};
          const std::size_t at = static_cast<std::size_t>(e.box.index(q));
          const I8 shell = shell_of(grid_d2(e.g, d), a.r[i], e.partitions, e.thickness);
          e.value[at] = std::min(e.value[at], shell);
          if (e.averaging && shell == 0) e.key[at] = k;
        }
  }
}

// The key at q' of a point q whose copy (operator s, translation t) operator
// j with lattice shift l brings onto q'.
I8 folded_key(I8 key, I8 j, const I8 l[3]) {
  I8 s = 1, t[3] = {};
  mska2m(static_cast<R8>(key), s, t[0], t[1], t[2], XRMSYM);
  const I8 s2 = ixcryst.sym_product[j][s - 1];
  const I8(&sj)[3][4] = ixcryst.sym_op[j];
  const I8(&ss)[3][4] = ixcryst.sym_op[s - 1];
  const I8(&s2op)[3][4] = ixcryst.sym_op[s2 - 1];
  I8 t2[3];
  for (int r = 0; r < 3; ++r) {
    I8 rot_t = 0, rot_ts = 0;
    for (int c = 0; c < 3; ++c) rot_t += sj[r][c] * t[c], rot_ts += sj[r][c] * ss[c][3];
    t2[r] = rot_t + l[r] + (rot_ts + sj[r][3] - s2op[r][3]) / SYMBASE;
  }
  return encode(s2, t2);
}

bool asu_point(const GridBrick& g, const I8 p[3]) { return g.asu_offset(p) >= 0; }

void fold(Envelope& e) {
  const GridBrick& g = e.g;
  I8 q[3], q2[3], l[3];
  std::size_t from = 0;
  for (q[2] = e.box.lo[2]; q[2] <= e.box.hi[2]; ++q[2])
    for (q[1] = e.box.lo[1]; q[1] <= e.box.hi[1]; ++q[1]) {
      // The brick part of the row, with its index-map entries.
      const bool row_in = q[1] >= g.lo[1] && q[1] <= g.hi[1] && q[2] >= g.lo[2] && q[2] <= g.hi[2];
      const I8 row_start[3] = {g.lo[0], q[1], q[2]};
      const I8 row = row_in ? g.offset(row_start) : 0;
      for (q[0] = e.box.lo[0]; q[0] <= e.box.hi[0]; ++q[0], ++from) {
        if (row_in && q[0] == g.lo[0] && e.periodic) {
          // Every brick point of a brick that wraps in periods is a unit point.
          from += static_cast<std::size_t>(g.hi[0] - g.lo[0]);
          q[0] = g.hi[0];
          continue;
        }
        if (row_in && q[0] >= g.lo[0] && q[0] <= g.hi[0] && g.rhomask[row + q[0] - g.lo[0]] > 0) continue;
        const I8 j = carry(e, q, q2, l);
        if (j < 0) {
          wrndie(-5, "MASKX", "Internal error no. 2");
          continue;
        }
        const std::size_t to = static_cast<std::size_t>(e.box.index(q2));
        if (e.value[from] >= e.value[to]) continue;
        e.value[to] = e.value[from];
        if (e.averaging && e.key[from] != NO_KEY) e.key[to] = folded_key(e.key[from], j, l);
      }
    }
}

void shrink_envelope(Envelope& e, R8 rho) {
  I8 q[3], q2[3], l[3];
  for (I8 i = 0; i < e.box.size(); ++i) {
    e.box.point(i, q);
    if (!asu_point(e.g, q)) e.value[static_cast<std::size_t>(i)] = 0;
  }
  I8 ext[3];
  for (int r = 0; r < 3; ++r) ext[r] = trunc8(static_cast<R8>(e.g.n[r]) * dxcryst.cell[6 + r] * rho + 1e-10);
  for (I8 i = 0; i < e.box.size(); ++i) {
    e.box.point(i, q);
    if (e.value[static_cast<std::size_t>(i)] != 1 || !asu_point(e.g, q)) continue;
    I8 lo[3], hi[3], p[3];
    for (int r = 0; r < 3; ++r) {
      lo[r] = std::max(e.box.lo[r], q[r] - ext[r]);
      hi[r] = std::min(e.box.hi[r], q[r] + ext[r]);
    }
    for (p[2] = lo[2]; p[2] <= hi[2]; ++p[2])
      for (p[1] = lo[1]; p[1] <= hi[1]; ++p[1])
        for (p[0] = lo[0]; p[0] <= hi[0]; ++p[0]) {
          I8& v = e.value[static_cast<std::size_t>(e.box.index(p))];
          const R8 d[3] = {static_cast<R8>(p[0] - q[0]), static_cast<R8>(p[1] - q[1]), static_cast<R8>(p[2] - q[2])};
          if (v == 0 && grid_d2(e.g, d) < rho * rho) v = -1;
        }
  }
  for (I8 i = 0; i < e.box.size(); ++i) {
    if (e.value[static_cast<std::size_t>(i)] != -1) continue;
    e.box.point(i, q);
    if (asu_point(e.g, q)) {
      e.value[static_cast<std::size_t>(i)] = 1;
      continue;
    }
    if (mask_reduce(e.g, q, q2, l) < 0) {
      wrndie(-5, "MASKX", "Internal error no. 3");
      continue;
    }
    // Only an inside point erodes: an outer shell keeps its number.
    I8& v = e.value[static_cast<std::size_t>(e.box.index(q2))];
    if (v == 0) v = 1;
  }
}

}  // namespace

I8 mask_reduce(const GridBrick& g, const I8 p[3], I8 q[3], I8 l[3]) {
  for (I8 j = 0; j < ixcryst.sym_count; ++j) {
    const I8(&s)[3][4] = ixcryst.sym_op[j];
    grid_image(g, s, p, q);
    if (!asu_point(g, q)) continue;
    for (int r = 0; r < 3; ++r) {
      const I8 image = s[r][0] * p[0] + s[r][1] * p[1] + s[r][2] * p[2] + (s[r][3] * g.n[r]) / SYMBASE;
      l[r] = (q[r] - image) / g.n[r];
    }
    return j;
  }
  return -1;
}

MaskVolume xmaskx(MaskAtoms& atoms, R8 shrink, I8 partitions, R8 thickness, bool averaging, R4* real, R4* imag) {
  const GridBrick g = grid_brick();
  Envelope e{g, atoms, {}, {}, {}, partitions, thickness, averaging};
  e.periodic = wraps_in_periods(g, ixcryst.sym_op, ixcryst.sym_count);
  if (averaging) {
    atoms.op.assign(atoms.r.size(), 1);
    atoms.t.assign(3 * atoms.r.size(), 0);
  }
  size_box(e);
  // Points that the shrink step reaches past the spheres must be in the box
  // too, or an outside point near a face would not erode its periodic mates.
  if (shrink > 1e-10)
    for (int r = 0; r < 3; ++r) {
      const I8 reach = trunc8(static_cast<R8>(g.n[r]) * dxcryst.cell[6 + r] * shrink + 1e-10) + 1;
      e.box.lo[r] -= reach, e.box.hi[r] += reach;
    }
  e.value.assign(static_cast<std::size_t>(e.box.size()), std::max<I8>(partitions, 1));
  if (averaging) e.key.assign(e.value.size(), NO_KEY);
  fill_spheres(e);
  fold(e);
  if (shrink > 1e-10) shrink_envelope(e, shrink);
  return write_mask(g, e.box, e.value, e.key, averaging, real, imag);
}

namespace {

// A box limit as a grid index. Beyond 2^53 a real holds no fractions, and
// the indices stay far enough inside the integer range that an operator's
// image of them cannot overflow.
I8 box_index(R8 v) {
  constexpr R8 reach = 9007199254740992.0;  // 2^53
  return nearest(std::clamp(v, -reach, reach));
}

// The shift along axis r after which every operator's grid image of a point
// repeats: the grid count of each axis that the axis feeds must divide its
// multiple of the shift (N_r itself on a grid that fits the symmetry). 0 when
// the shift leaves the integer range.
I8 image_period(const GridBrick& g, int r) {
  I8 period = 1;
  for (I8 j = 0; j < ixcryst.sym_count; ++j)
    for (int a = 0; a < 3; ++a) {
      const I8 s = std::abs(ixcryst.sym_op[j][a][r]);
      if (s == 0) continue;
      const I8 step = g.n[a] / std::gcd(g.n[a], s);
      if (!checked_mul(period / std::gcd(period, step), step, period)) return 0;
    }
  return std::max(period, g.n[r]);
}

}  // namespace

MaskVolume xfbox(const R8 lim[6], bool averaging, R4* real, R4* imag) {
  const GridBrick g = grid_brick();
  const GridBox b = brick_box(g);
  std::vector<I8> work(static_cast<std::size_t>(b.size()), 1);
  std::vector<I8> keys(averaging ? work.size() : 0, NO_KEY);
  I8 lo[3], hi[3];
  for (int r = 0; r < 3; ++r) {
    lo[r] = box_index(lim[2 * r] * static_cast<R8>(g.n[r]));
    hi[r] = box_index(lim[2 * r + 1] * static_cast<R8>(g.n[r]));
    // A point and the one a period further have the same image, and the later
    // one writes its key over the earlier's: the last period of a longer range
    // holds every image's last writer, so the rest need not be walked.
    const I8 period = image_period(g, r);
    if (period > 0 && hi[r] - lo[r] >= period) lo[r] = hi[r] - period + 1;
  }
  I8 p[3], q[3], l[3];
  for (p[2] = lo[2]; p[2] <= hi[2]; ++p[2])
    for (p[1] = lo[1]; p[1] <= hi[1]; ++p[1])
      for (p[0] = lo[0]; p[0] <= hi[0]; ++p[0]) {
        const I8 j = mask_reduce(g, p, q, l);
        if (j < 0) continue;
        const std::size_t at = static_cast<std::size_t>(b.index(q));
        work[at] = 0;
        if (averaging) keys[at] = encode(j + 1, l);
      }
  return write_mask(g, b, work, keys, averaging, real, imag);
}

}  // namespace qvx
