/*
 * Sorts grid points into classes of equivalent points by linking them in one integer array. Each
 * pass computes the mates of a point in exact integer arithmetic and hangs the root of the mate's
 * class under the root of the point's class. Once the passes are done, optflagmap shortens the
 * chains to direct references to the root, which mapind depends on when it copies values. The
 * generator helpers prepare the operator table that markaddl applies.
 */
#include "engine/xray/maps/fmap_build.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/fmap.hpp"

namespace qvx {

namespace {

// Indices start at 1 so that 0 is free to mean "root". On a 4 5 6 grid, point 1 2 3 gives
// (3*5+2)*4+1+1 = 70.
I8 linear(const I8 p[3], const I8 n[3]) { return (p[2] * n[1] + p[1]) * n[0] + p[0] + 1; }

// Chains are not shortened during the passes, so this may take several steps; it ends because
// link() creates no cycles.
I8 root(const I8* flags, I8 q) {
  while (flags[q - 1] != 0) q = flags[q - 1];
  return q;
}

// Joining the two roots keeps the links a forest: linking q to a point that
// is itself linked already could otherwise close a cycle.
void link(I8* flags, I8 q, I8 p) {
  // The direction matters: the root on p's side survives, so the point a pass is working from
  // keeps its place as representative. Equal roots, as under the identity, change nothing.
  const I8 r = root(flags, q), s = root(flags, p);
  if (r != s) flags[r - 1] = s;
}

// The mate of p under op linked to p when it lies on the grid; the axes
// where it does not are flagged.
void marksymdep(I8* flags, const I8 n[3], const I8 (&op)[3][4], ColFac& f, const I8 p[3], I8 lp) {
  I8 m[3];
  symequiv(op, f, p, m);
  const I8 fac[3] = {f.fa, f.fb, f.fc};
  bool on = true;
  // All three axes are tested even after one fails, so that the warning names each axis concerned.
  // A component that passes is below L, so its quotient is a valid index from 0 to n-1.
  for (int r = 0; r < 3; ++r) {
    if (m[r] % fac[r] == 0) {
      m[r] /= fac[r];
    } else {
      f.off[r] = true;
      on = false;
    }
  }
  if (on) link(flags, linear(m, n), lp);
}

I8 zeros(const I8* flags, I8 n) { return static_cast<I8>(std::count(flags, flags + n, I8{0})); }

void count_lines(I8 total, I8 remaining) {
  if (!wrn_above(4)) return;
  outln(" FMAP:       Total number of grid points = " + fI(total, 9));
  outln(" FMAP: Remaining independent grid points = " + fI(remaining, 9));
}

void off_grid_lines(const bool off[3], std::string_view what) {
  static constexpr const char* axis[] = {"x.", "y.", "z."};
  for (int r = 0; r < 3; ++r)
    if (off[r]) outln(" FMAP-WRN: Some " + std::string(what) + " mates not on grid " + axis[r]);
}

[[noreturn]] void fatal(std::string_view text) {
  // die() follows so that the function does not return, whatever wrndie does at the current error
  // level.
  wrndie(-5, "FMAP", text);
  die();
}

I8 det3(const I8 (&m)[3][4]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool same_op(const I8 (&x)[3][4], const I8 (&y)[3][4]) {
  // Translations are compared as plain numbers, so both operators must already be reduced modulo
  // the base.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      if (x[r][c] != y[r][c]) return false;
  return true;
}

// The grid-adjusted modulus of an origin-shift vector.
I8 grid_modulus(const I8 (&v)[3], I8 modulus, const I8 n[3]) {
  // A continuous shift becomes enough multiples to go once round the cell: vector 0 0 1 with 60
  // points along c gives 60, one grid step each. Vector 1 1 0 on 24 by 36 points gives 72. The
  // result is at least 1, which the counting in coremarkoss needs.
  if (modulus != 0) return modulus;
  I8 m = 1;
  for (int r = 0; r < 3; ++r)
    if (v[r] != 0) m = ilcm(m, n[r]);
  return m;
}

// One vector's step of an origin shift: false (the axis flagged) when the
// shift along an axis is not a whole number of grid steps.
bool setnextpt(I8 pt[3], const I8 (&v)[3], I8 multiple, I8 modulus, const I8 n[3], bool off[3]) {
  bool on = true;
  for (int r = 0; r < 3; ++r) {
    // The shift is multiple*v/modulus of a cell. Half a cell on 24 points is 24/2 = 12 steps; on
    // 15 points it falls between two points and the axis is flagged. After a false return pt may
    // be partly moved and must not be used.
    const I8 shift = multiple * v[r] * n[r];
    if (shift % modulus != 0) {
      off[r] = true;
      on = false;
      continue;
    }
    pt[r] = imodpositive(pt[r] + shift / modulus, n[r]);
  }
  return on;
}

// Every combination of multiples (the first vector slowest) links its point
// to p. A combination with any partial shift off the grid is skipped whole,
// so no point is linked through a shift that the grid cannot hold.
void coremarkoss(I8* flags, const I8 n[3], const I8 (*vectors)[3], const I8* moduli, I8 k, const I8 p[3], I8 lp,
                 bool off[3]) {
  I8 m[MAXSSV] = {};
  for (;;) {
    I8 pt[3] = {p[0], p[1], p[2]};
    bool on = true;
    // setnextpt stands before the && so that it runs for every vector and flags all axes, even
    // when an earlier vector has already failed.
    for (I8 i = 0; i < k; ++i) on = setnextpt(pt, vectors[i], m[i], moduli[i], n, off) && on;
    if (on) link(flags, linear(pt, n), lp);
    // Counts like an odometer: the last multiple goes up, and on reaching its modulus it returns
    // to 0 and carries to the left. Moduli 2 and 3 give 6 combinations; a carry out of the first
    // vector ends the loop.
    I8 i = k - 1;
    while (i >= 0 && ++m[i] == moduli[i]) m[i--] = 0;
    if (i < 0) return;
  }
}

}  // namespace

void setcolfac(I8 na, I8 nb, I8 nc, I8 base, ColFac& f) {
  // For a 10 10 10 grid and base 24, L is 120, fa is 12 and ft is 5. A translation of 12/24 is
  // then 60, which 12 divides into 5 grid steps, while 6/24 is 30 and lies off the grid.
  f.L = ilcm(ilcm(ilcm(base, na), nb), nc);
  f.fa = f.L / na;
  f.fb = f.L / nb;
  f.fc = f.L / nc;
  f.ft = f.L / base;
  f.off[0] = f.off[1] = f.off[2] = false;
}

void symequiv(const I8 (&op)[3][4], const ColFac& f, const I8 p[3], I8 out[3]) {
  // A grid index over n and a translation over the base both become whole numbers over L, so
  // nothing is rounded before the on-grid test.
  for (int r = 0; r < 3; ++r)
    out[r] = imodpositive(f.fa * op[r][0] * p[0] + f.fb * op[r][1] * p[1] + f.fc * op[r][2] * p[2] + f.ft * op[r][3],
                          f.L);
}

I8 coremapfm2rhomask(I8 x, I8 n, I8 lo, I8 hi) {
  // x must lie in 0..n-1, and one cell is the largest move made: with a brick of -4..10 on 24
  // points, 20 becomes -4.
  if (x > hi) return x - n;
  // When the brick spans a full cell, its two faces hold the same points and the lower one is
  // chosen: with -12..12 on 24 points, 12 becomes -12.
  if (x == hi) return hi == lo + n ? lo : x;
  if (x < lo) return x + n;
  return x;
}

void mapfm2rhomask(const I8 p[3], const I8 n[3], const I8 brick[6], I8 out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = coremapfm2rhomask(p[r], n[r], brick[2 * r], brick[2 * r + 1]);
}

void marksymequiv(I8* flags, const I8 n[3], const I8 (*ops)[3][4], I8 count, I8 base, const I8 lo[3],
                  const I8 hi[3], const I8* mask, I8 expected) {
  if (wrn_above(4)) outln(" FMAP: Removing grid points related by symmetry operations");
  ColFac f;
  setcolfac(n[0], n[1], n[2], base, f);
  const I8 brick[6] = {lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]};
  // Both sweeps visit the mask points in brick order (a fastest).
  const auto sweep = [&](auto&& visit) {
    // k follows the brick, not the mask, so it must advance on skipped points too.
    I8 k = 0;
    for (I8 c = lo[2]; c <= hi[2]; ++c)
      for (I8 b = lo[1]; b <= hi[1]; ++b)
        for (I8 a = lo[0]; a <= hi[0]; ++a, ++k) {
          if (mask[k] == 0) continue;
          const I8 q[3] = {a, b, c};
          // Brick indices may be negative or exceed the cell, and the flag array covers just
          // 0..n-1.
          const I8 p[3] = {imodpositive(a, n[0]), imodpositive(b, n[1]), imodpositive(c, n[2])};
          visit(q, p, linear(p, n));
        }
  };
  sweep([&](const I8*, const I8* p, I8 lp) {
    for (I8 k = 0; k < count; ++k) marksymdep(flags, n, ops[k], f, p, lp);
  });
  // A second sweep is needed because a mask point can be linked by one visited after it. If two
  // mask points share a class, one is no longer a root, which shows once all links are made.
  sweep([&](const I8* q, const I8* p, I8 lp) {
    I8 back[3];
    // A mask that keeps a point on the upper face of a full-cell brick fails here too, since the
    // mapping returns the lower face.
    mapfm2rhomask(p, n, brick, back);
    if (back[0] != q[0] || back[1] != q[1] || back[2] != q[2]) {
      outln(" FATAL ERROR: MapFM2RhoMask fails.");
      fatal("Fatal Coding Error.");
    }
    if (flags[lp - 1] != 0) fatal("RHOMASK not consistent with local FMAP symmetry.");
  });
  // Roots are counted over the whole cell, so points that no mask point reached count as
  // independent. Too few operators therefore leave more roots than expected: with the identity
  // alone, all of them.
  const I8 total = n[0] * n[1] * n[2], left = zeros(flags, total);
  count_lines(total, left);
  off_grid_lines(f.off, "symmetry");
  if (expected != 0 && expected != left) {
    // The stop alone names no cause; the usual one is an FMAP symmetry that
    // lacks operators of the group EXPAnd saved.
    outln(" %FMAP-ERR: the FMAP symmetry does not reproduce the asymmetric unit of the group saved by EXPAnd (" +
          std::to_string(left) + " independent grid points, the unit has " + std::to_string(expected) + ").");
    fatal("Fatal Coding Error.");
  }
}

void markoriginshifts(I8* flags, const I8 n[3], const I8 (*vectors)[3], const I8* moduli, I8 k) {
  if (wrn_above(4)) outln(" FMAP: Removing grid points related by allowed origin shifts");
  I8 m[MAXSSV] = {};
  // Fixed moduli pass unchanged; continuous ones get their number of steps once, before the loop
  // over the points.
  for (I8 i = 0; i < k; ++i) m[i] = grid_modulus(vectors[i], moduli[i], n);
  if (wrn_above(4)) {
    outln(" FMAP: s.s.Vector  Grid-Adjusted-Modulus");
    for (I8 i = 0; i < k; ++i)
      outln(" FMAP: " + fI(vectors[i][0], 3) + fI(vectors[i][1], 3) + fI(vectors[i][2], 3) + fI(m[i], 4));
  }
  bool off[3] = {};
  const I8 total = n[0] * n[1] * n[2];
  I8 left = 0;
  I8 p[3];
  for (p[2] = 0; p[2] < n[2]; ++p[2])
    for (p[1] = 0; p[1] < n[1]; ++p[1])
      for (p[0] = 0; p[0] < n[0]; ++p[0]) {
        const I8 lp = linear(p, n);
        // Links start from points that are still roots when the scan gets to them, and of two
        // roots joined here the one being visited stays independent.
        if (flags[lp - 1] != 0) continue;
        ++left;
        if (k > 0) coremarkoss(flags, n, vectors, m, k, p, lp, off);
      }
  count_lines(total, left);
  off_grid_lines(off, "origin shift");
}

void markaddl(I8* flags, const I8 n[3], const I8 (*ops)[3][4], I8 count, I8 base) {
  if (wrn_above(4)) outln(" FMAP: Removing grid points related by operations due to ADDLgenerators");
  ColFac f;
  setcolfac(n[0], n[1], n[2], base, f);
  for (I8 g = 0; g < count; ++g) {
    I8 p[3];
    for (p[2] = 0; p[2] < n[2]; ++p[2])
      for (p[1] = 0; p[1] < n[1]; ++p[1])
        for (p[0] = 0; p[0] < n[0]; ++p[0]) {
          const I8 lp = linear(p, n);
          // Tested at the moment of the visit, so a point linked earlier, even by this same
          // generator, is not used as a start.
          if (flags[lp - 1] == 0) marksymdep(flags, n, ops[g], f, p, lp);
        }
  }
  const I8 total = n[0] * n[1] * n[2];
  // Counted afresh at the end, because a root left by one generator can still be linked by the
  // next.
  count_lines(total, zeros(flags, total));
  off_grid_lines(f.off, "symmetry");
}

bool addinvaddlgen(FmOps ops, FmInv inverse_rot, I8 i, I8& next, I8 base) {
  const I8(&g)[3][4] = ops[i - 1];
  // Written before it is known whether the inverse is new. If it is not, next stays put and the
  // slot counts as free.
  I8(&s)[3][4] = ops[next - 1];
  I8 adj[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int c1 = (c + 1) % 3, c2 = (c + 2) % 3, r1 = (r + 1) % 3, r2 = (r + 2) % 3;
      // The cyclic indices carry the cofactor signs. With a determinant of 1 or -1, the adjugate
      // times the determinant is the inverse, in whole numbers.
      adj[r][c] = g[c1][r1] * g[c2][r2] - g[c1][r2] * g[c2][r1];
    }
  const I8 d = det3(g);
  if (std::abs(d) != 1) {
    wrndie(0, "FMAP", "Illegal ADDLgenerators.");
    return false;
  }
  // A two-fold has trace -1 and determinant 1, a mirror 1 and -1, so both sums are 0; the
  // inversion has trace -3. A three-fold, 0+1, and a pure translation, 3+1, are refused.
  const I8 trace = g[0][0] + g[1][1] + g[2][2];
  // Only two-folds, mirrors and the inversion are their own inverse rotation
  // modulo the translation, which the classes of a single sweep rely on.
  if (trace + d != 0 && trace != -3) {
    wrndie(0, "FMAP", "Program restriction: Rotation parts of ADDLgenerators can only be -1, 2, m.");
    return false;
  }
  I8 t[3];
  for (int r = 0; r < 3; ++r) {
    t[r] = g[r][3];
    for (int c = 0; c < 3; ++c) {
      // The inverse's own inverse rotation, transposed as the parser keeps it.
      inverse_rot[next - 1][r][c] = g[c][r];
    }
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) s[r][c] = d * adj[r][c];
  // Uses the rotation just stored in s. For a two-fold along z with translation 6 along z this
  // gives -6, reduced to 18, a new operator. With 12 it gives 12 again, the generator itself, and
  // nothing is added.
  for (int r = 0; r < 3; ++r) s[r][3] = imodpositive(-(s[r][0] * t[0] + s[r][1] * t[1] + s[r][2] * t[2]), base);
  // The search covers the user's generators and the inverses added so far. A match still returns
  // true, since the generator itself is accepted.
  for (I8 k = 0; k < next - 1; ++k)
    if (same_op(ops[k], s)) return true;
  ++next;
  return true;
}

bool isnewaddlgen(const I8 (*ops)[3][4], I8 n) {
  for (I8 k = 0; k + 1 < n; ++k)
    if (same_op(ops[k], ops[n - 1])) return false;
  return true;
}

I8 optflagmap(I8* flags, I8 n) {
  I8 independent = 0;
  for (I8 i = 0; i < n; ++i) {
    // Entries of -1 count as independent and are left as they are.
    if (flags[i] < 1) {
      ++independent;
      continue;
    }
    // If entry 5 holds 3 and entry 3 holds 1, entry 5 becomes 1. Afterwards each positive entry
    // names a point that is itself independent.
    I8 j = flags[i];
    while (flags[j - 1] > 0) j = flags[j - 1];
    flags[i] = j;
  }
  return independent;
}

// The flags must have gone through optflagmap, because the code follows one reference and takes
// that point as the independent one.
void mapind(R4* map, const I8* flags, const I8 n[3], bool check, bool maxind, bool bail, std::string_view caller) {
  const I8 total = n[0] * n[1] * n[2];
  const std::string who(caller);
  bool dependents = true;
  if (check) {
    I8 cnt = 0;
    R8 xmin = 0, xmax = 0, ymin = 0, ymax = 0, sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
    for (I8 i = 0; i < total; ++i) {
      if (flags[i] <= 0) continue;
      // Each dependent point gives one pair: its own value and that of its independent point.
      const R8 x = map[i], y = map[flags[i] - 1];
      if (cnt++ == 0) xmin = xmax = x, ymin = ymax = y;
      xmin = std::min(xmin, x), xmax = std::max(xmax, x), ymin = std::min(ymin, y), ymax = std::max(ymax, y);
      sx += x, sxx += x * x, sy += y, syy += y * y, sxy += x * y;
    }
    dependents = cnt > 0;
    if (dependents) {
      R8 a = 0, b = 0, r = 0;
      sum2bmc(cnt, xmin, xmax, ymin, ymax, sx, sxx, sy, syy, sxy, a, b, r);
      bool show = wrn_above(9);
      // Both zero is treated as a fit that could not be made, not as poor correlation, until the
      // spread has been looked at.
      if (b == 0.0 && r == 0.0) {
        // A flat map fits no line, yet its classes agree exactly; an all-zero
        // map counts as flat too.
        if (ymax - ymin <= 1e-6 * std::max(std::fabs(ymax), std::fabs(ymin))) r = 1.0;
        else show = true;
      } else if (r <= static_cast<R8>(0.99f)) {
        show = true;
      }
      if (show)
        outln(" " + who + ": Correlation of dependent and" + " independent grid points = " + fF(r, 8, 5));
      // The limit for an error is lower than the one for printing: 0.985 is just shown, 0.97 is
      // reported and, with bail, ends the run. Without bail the map is filled all the same.
      if (r <= static_cast<R8>(0.98f)) {
        outln(" %" + who + "-ERR: Poor correlation of dependent and" + " independent grid points.");
        if (bail) {
          wrndie(-5, who, "Check FMAP parameters.");
          die();
        }
      }
    }
  }
  // A loop of its own, since the maximum is known only after the whole class has been seen. Values
  // 2, 5 and 3, with 2 at the independent point, all end as 5; without maxind they all become 2.
  if (maxind && dependents)
    for (I8 i = 0; i < total; ++i)
      if (flags[i] > 0) map[flags[i] - 1] = std::max(map[flags[i] - 1], map[i]);
  for (I8 i = 0; i < total; ++i)
    if (flags[i] > 0) map[i] = map[flags[i] - 1];
}

}  // namespace qvx
