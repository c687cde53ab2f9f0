#include "engine/xray/maps/mask_keys.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

namespace {

// Grid index bounds of a box without bounds: far beyond any box that can be
// held, and far inside the integer range.
constexpr I8 UNBOUNDED = I8{1} << 53;

void too_far(std::string_view routine) {
  outln(" %" + std::string(routine) + "-ERR: Lattice point translated by more than four lattice units.");
  outln("               Translate molecule closer to the origin (0,0,0) and rerun job.");
  wrndie(-5, routine, "Lattice point too far from origin.");
}

bool beyond(I8 ta, I8 tb, I8 tc) {
  return std::abs(ta) > KEY_CELLS || std::abs(tb) > KEY_CELLS || std::abs(tc) > KEY_CELLS;
}

// One decimal digit per axis holds -4..5 cells; a key above KEY_DIGITS has
// none of its digits left for the operator.
bool held(I8 t) { return t >= -KEY_CELLS && t <= KEY_CELLS + 1; }
constexpr R8 KEY_DIGITS = 1e6;

// Element (r, c) of a column-major 3x3 matrix.
R8 at(const R8* m, int r, int c) { return m[r + 3 * c]; }

using M3 = R8[3][3];

void mul(const M3& x, const M3& y, M3& out) {
  M3 t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[r][c] = x[r][0] * y[0][c] + x[r][1] * y[1][c] + x[r][2] * y[2][c];
  std::copy(&t[0][0], &t[0][0] + 9, &out[0][0]);
}

R8 det(const R8 m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void print_transform(const GridTransform& t) {
  const std::string dash = " |-----------------------" + std::string("--------------------------------|");
  outln(dash);
  for (int r = 0; r < 3; ++r)
    outln(std::string(r == 0 ? " | Matrix = ( " : " |            ") + fF(t.rot[r][0], 10, 4) +
          fF(t.rot[r][1], 10, 4) + fF(t.rot[r][2], 10, 4) + " )           |");
  outln(" | Vector = ( " + fF(t.v[0], 10, 4) + fF(t.v[1], 10, 4) + fF(t.v[2], 10, 4) + " )           |");
  outln(dash);
}

}  // namespace

void mskm2a(I8 s, I8 ta, I8 tb, I8 tc, R8& key, I8 mxsym) {
  if (s <= 0) wrndie(-5, "MSKM2A", "Internal error: symmetry operator <= zero");
  if (s > mxsym) wrndie(-5, "MSKM2A", "Internal error: symmetry operator > MXSYM");
  if (beyond(ta, tb, tc)) too_far("MSKM2A");
  // Reported above; a translation no digit holds must not be folded into a
  // neighbour's digit (or overflow), so the point is left as plain inside.
  if (!held(ta) || !held(tb) || !held(tc)) {
    key = -1.0;
    return;
  }
  key = -static_cast<R8>(100000 * (ta + 4) + 10000 * (tb + 4) + 1000 * (tc + 4) + s + 1);
}

void mska2m(R8 key, I8& s, I8& ta, I8& tb, I8& tc, I8 mxsym) {
  if (key == 0.0 || key == -1.0) {
    s = 1;
    ta = tb = tc = 0;
    if (s > mxsym) wrndie(-5, "MSKA2M", "Internal error: mask returned symmetry operator > MXSYM");
  } else if (key <= -KEY_DIGITS) {
    too_far("MSKA2M");
    s = 1;
    ta = tb = tc = 0;
    return;
  } else if (key < -1.0) {
    const I8 h = std::llround(-key);
    ta = h / 100000 - 4;
    tb = (h % 100000) / 10000 - 4;
    tc = (h % 10000) / 1000 - 4;
    s = h % 1000 - 1;
    if (s <= 0) wrndie(-5, "MSKA2M", "Internal error: mask returned symmetry operator <= zero");
    if (s > mxsym) wrndie(-5, "MSKA2M", "Internal error: mask returned symmetry operator > MXSYM");
  } else {
    wrndie(-5, "MSKA2M", "Internal error: remapping key >=0");
  }
  if (beyond(ta, tb, tc)) too_far("MSKA2M");
}

void premat(const I8 n[3], I8 nsym, const R8* a, const NcsOperator& ncs, const R8* b, GridTransform* m,
            bool inverse, const I8 (*ops)[3][4], const I8 (*inverse_rot)[3][3]) {
  M3 rot, nb;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      rot[r][c] = inverse ? ncs.rot[c][r] : ncs.rot[r][c];
      nb[r][c] = static_cast<R8>(n[r]) * at(b, r, c);
    }
  // q: the NCS translation in grid units (of the inverse operator in INVE mode).
  R8 q[3];
  for (int r = 0; r < 3; ++r) {
    q[r] = 0.0;
    for (int c = 0; c < 3; ++c) {
      R8 tc = ncs.t[c];
      if (inverse) tc = -(ncs.rot[0][c] * ncs.t[0] + ncs.rot[1][c] * ncs.t[1] + ncs.rot[2][c] * ncs.t[2]);
      q[r] += nb[r][c] * tc;
    }
  }
  M3 ra, nbra;
  M3 am;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) am[r][c] = at(a, r, c);
  mul(rot, am, ra);
  mul(nb, ra, nbra);
  for (I8 i = 0; i < nsym; ++i) {
    M3 yt, z;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) yt[r][c] = static_cast<R8>(inverse_rot[i][c][r]);
    mul(nbra, yt, z);
    GridTransform& t = m[i];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) t.rot[r][c] = z[r][c] / static_cast<R8>(n[c]);
      t.v[r] = q[r];
      for (int c = 0; c < 3; ++c) t.v[r] -= z[r][c] * static_cast<R8>(ops[i][c][3]) / static_cast<R8>(SYMBASE);
    }
    const R8 d = det(t.rot);
    if (std::abs(d - 1.0) > 0.001) {
      outln(" %XMAVRT-ERR: invalid determinant =" + fF(d, 8, 5));
      wrndie(-5, "MAPAVER", "cannot precompute transformation matrix.");
    }
    if (wrn_above(10)) print_transform(t);
  }
}

void mskdim(const I8 n[3], const I8 lo[3], const I8 hi[3], I8 nsym, const I8 (*ops)[3][4],
            const I8 (*inverse_rot)[3][3], const R8* frac, const R8* orth, const I8* rhomask, const R4* mask,
            const NcsOperator& ncs, const R8 centre[3], R8 margin, I8 box_lo[3], I8 box_hi[3]) {
  R8 cg[3];
  for (int r = 0; r < 3; ++r) {
    box_lo[r] = 9999;
    box_hi[r] = -9999;
    cg[r] = static_cast<R8>(n[r]) * at(frac, r, r) * centre[r];
  }
  std::vector<GridTransform> work(static_cast<std::size_t>(std::max<I8>(nsym, 1)));
  premat(n, nsym, orth, ncs, frac, work.data(), false, ops, inverse_rot);
  const GridTransform& t = work[0];
  bool found = false;
  if (lo[2] > hi[2]) {
    wrndie(-5, "MSKDIM", "no points in mask - check mask");
  } else {
    I8 k = 0;
    for (I8 c = lo[2]; c <= hi[2]; ++c)
      for (I8 b = lo[1]; b <= hi[1]; ++b)
        for (I8 a = lo[0]; a <= hi[0]; ++a, ++k) {
          if (rhomask[k] <= 0 || mask[k] > 0.0F) continue;
          I8 s = 1, tr[3] = {0, 0, 0};
          mska2m(static_cast<R8>(mask[k]), s, tr[0], tr[1], tr[2], XRMSYM);
          if (s < 1 || s > nsym) continue;  // a bad key was reported; never index past the operators
          const I8 q[3] = {a, b, c};
          R8 w[3], p[3];
          for (int r = 0; r < 3; ++r) w[r] = static_cast<R8>(q[r] - n[r] * tr[r] - n[r] * ops[s - 1][r][3] / SYMBASE);
          for (int col = 0; col < 3; ++col) {
            p[col] = 0.0;
            for (int r = 0; r < 3; ++r) p[col] += static_cast<R8>(inverse_rot[s - 1][r][col]) * w[r];
          }
          for (int r = 0; r < 3; ++r) {
            R8 x = cg[r] + t.v[r];
            for (int col = 0; col < 3; ++col) x += t.rot[r][col] * (p[col] - cg[col]);
            // The grid transformation carries grid points to grid points up to
            // rounding; truncating 4.9999999 to 4 would shift the box by one.
            if (const R8 near = std::nearbyint(x); std::abs(x - near) < 1e-9 * std::max(1.0, std::abs(x))) x = near;
            // An operator far from a rotation can send a point beyond any grid
            // index (or to no number at all): the box then has no bound along
            // the axis, and whoever sizes it refuses it.
            if (!(std::abs(x) < static_cast<R8>(UNBOUNDED))) {
              box_lo[r] = -UNBOUNDED, box_hi[r] = UNBOUNDED;
              continue;
            }
            const I8 whole = static_cast<I8>(std::trunc(x));
            const I8 next = x > 0.0 ? whole + 1 : whole - 1;
            box_lo[r] = std::min({box_lo[r], whole, next});
            box_hi[r] = std::max({box_hi[r], whole, next});
          }
          found = true;
        }
    if (!found) wrndie(-5, "MSKDIM", "no points in mask - check mask");
  }
  for (int r = 0; r < 3; ++r) {
    const I8 widen = std::llround(margin * at(frac, r, r) * static_cast<R8>(n[r]));
    box_lo[r] -= widen;
    box_hi[r] += widen;
  }
}

}  // namespace qvx
