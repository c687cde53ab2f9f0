/*
 * Finds the rotation and translation that bring one coordinate set onto another with the least
 * squared distance. Both fitting routines subtract centroids, sum the products of the centred
 * coordinates into a 3x3 matrix, let frotu turn that into a rotation, then move the second set in
 * place and measure the r.m.s. difference. rotls1 works on weighted atom pairs, with weights in
 * the form pkmass produces, and skips unknown coordinates; rotate takes two packed arrays of equal
 * length, unweighted. Results also leave through declared symbols.
 */
#include "engine/structure/superpose.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/eigen.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/structure/rotations.hpp"

namespace qvx {

namespace {

// c must not overlap a or b, because c[0] is written before a[0] and b[0] are last read.
void cross(const R8* a, const R8* b, R8* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

void set_identity(R8* u) {
  for (int k = 0; k < 9; ++k) u[k] = (k % 4 == 0) ? 1.0 : 0.0;
}

// Any unit vector perpendicular to the unit vector b (along the axis where b
// is smallest, made orthogonal).
void perpendicular(const R8* b, R8* p) {
  // The smallest component of a unit vector is at most 0.577, so the cross product is at least
  // 0.816 long and normal never sees a zero vector. For b = (0,0,1), m stays 0 and p becomes
  // (0,1,0).
  int m = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(b[i]) < std::fabs(b[m])) m = i;
  R8 e[3] = {0, 0, 0};
  e[m] = 1.0;
  cross(b, e, p);
  normal(p, 3);
}

std::string vec3(const R8* t) { return fF(t[0], 10, 4) + fF(t[1], 10, 4) + fF(t[2], 10, 4); }

void transposed(const R8* u, R8* ut) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m3(ut, i, j) = m3(u, j, i);
}

// t = -u r (or a0 - u b0 with a0 given).
void minus_apply(const R8* u, const R8* r, const R8* a0, R8* t) {
  for (int i = 1; i <= 3; ++i)
    t[i - 1] = a0[i - 1] - (m3(u, i, 1) * r[0] + m3(u, i, 2) * r[1] + m3(u, i, 3) * r[2]);
}

void apply(const R8* u, R8& x, R8& y, R8& z, const R8* shift) {
  // The old position is copied first, since x is overwritten before y and z are computed from it.
  const R8 r[3] = {x, y, z};
  x = m3(u, 1, 1) * r[0] + m3(u, 1, 2) * r[1] + m3(u, 1, 3) * r[2] + shift[0];
  y = m3(u, 2, 1) * r[0] + m3(u, 2, 2) * r[1] + m3(u, 2, 3) * r[2] + shift[1];
  z = m3(u, 3, 1) * r[0] + m3(u, 3, 2) * r[1] + m3(u, 3, 3) * r[2] + shift[2];
}

void print_translation(const R8* t, bool blank_after) {
  outln(" Translation vector T = (" + vec3(t) + ")");
  if (blank_after) outln("");
}

}  // namespace

void normal(R8* v, I8 n) {
  R8 s = 0.0;
  for (I8 i = 0; i < n; ++i) s += v[i] * v[i];
  // The test is on the squared length: a vector of length 1e-7 gives s = 1e-14 and is zeroed, not
  // scaled.
  if (s > 1e-12) {
    const R8 l = std::sqrt(s);
    for (I8 i = 0; i < n; ++i) v[i] /= l;
    return;
  }
  outln(" %NORMAL-ERR: TRYING TO NORMALIZE A ZERO VECTOR NORM=" + fE(s, 12, 4));
  outln(" IT WILL BE ZEROED.");
  for (I8 i = 0; i < n; ++i) v[i] = 0.0;
}

// Forms S = R R^T, whose eigenvectors a[k] have the squared singular values of R as eigenvalues.
// With b[k] = R^T a[k] / mu[k], the rotation is the sum of a[k] b[k]^T. The eigenvalues are taken
// to rise, so index 2 is the largest.
void frotu(const R8* r, R8* u) {
  R8 s[9];
  R8 trace = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      R8 sum = 0.0;
      for (int k = 1; k <= 3; ++k) sum += m3(r, i, k) * m3(r, j, k);
      m3(s, i, j) = sum;
      if (i == j) trace += sum;
    }
  // The trace is the sum of the squared elements of r; when it is this small no direction is
  // defined and the identity is returned.
  if (trace < 3e-6) {
    set_identity(u);
    return;
  }
  const R8 detr = det3(r);
  R8 a[9], lambda[3];
  diagsq(3, 3, s, a, lambda);
  R8 mu[3];
  // The floor of 1e-6 avoids division by zero and never exceeds tiny below, so a floored value is
  // always treated as vanished.
  for (int k = 0; k < 3; ++k) mu[k] = std::fabs(lambda[k]) >= 1e-12 ? std::sqrt(std::fabs(lambda[k])) : 1e-6;
  // A negative determinant means the best orthogonal fit is a mirror image. Flipping the direction
  // with the smallest singular value gives a proper rotation at the least cost to the fit.
  if (detr < 0.0) mu[0] = -mu[0];
  R8 b[3][3];
  for (int k = 0; k < 3; ++k)
    for (int j = 1; j <= 3; ++j) {
      R8 sum = 0.0;
      for (int i = 1; i <= 3; ++i) sum += m3(r, i, j) * a[(i - 1) + 3 * k];
      b[k][j - 1] = sum / mu[k];
    }
  // det(u) is det(a) times det(b), so b must have the same handedness as a; the order of the cross
  // products below follows this.
  const bool left = det3(a) < 0.0;
  // A singular value counts as vanished also relative to the largest one: on
  // a flat set of large coordinates the smallest eigenvalue is rounding noise
  // above 1e-12, and dividing by its root would give a random direction.
  const R8 tiny = 1e-6 * std::max(1.0, std::fabs(mu[2]));
  // A set on one line fixes only b3: the rotation about the line is free, so
  // b2 is any perpendicular and b1 completes a proper rotation below.
  if (std::fabs(mu[1]) <= tiny) {
    normal(b[2], 3);
    perpendicular(b[2], b[1]);
    // Keeps the loop below from replacing b[1] by a cross product with b[0], which is not settled
    // yet.
    mu[1] = 1.0;
  }
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(mu[k]) <= tiny) {
      const int p = (k + 1) % 3, q = (k + 2) % 3;
      if (left) cross(b[q], b[p], b[k]);
      else cross(b[p], b[q], b[k]);
    }
    normal(b[k], 3);
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      R8 sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += a[(i - 1) + 3 * k] * b[k][j - 1];
      m3(u, i, j) = sum;
    }
  for (int j = 0; j < 3; ++j) normal(u + 3 * j, 3);
  const R8 detu = det3(u);
  // Only a warning: u is still returned to the caller.
  if (std::fabs(detu - 1.0) > 1e-6) {
    outln("");
    outln(" ***** WARNING ***** FROM FROTU. ROTATION MATRIX IS NOT UNITARY.");
    outln("  THE DETERMINANT IS" + fF(detu, 14, 8));
    outln("");
  }
}

// pairs holds atom numbers two by two, first set then second, and w is filled by pair, not by
// atom. Unequal masses of 12 and 16 give sqrt(192) = 13.86. The optional weight comes from the
// first set's atom alone.
void pkmass(const R8* massa, const R8* massb, R8* w, const I8* pairs, I8 npairs, bool usemass,
            bool useweight, const R8* weighta) {
  I8 differ = 0;
  for (I8 k = 0; k < npairs; ++k) {
    const I8 ia = pairs[2 * k], ib = pairs[2 * k + 1];
    if (!usemass) {
      w[k] = 1.0;
    } else if (massa[ia] != massb[ib]) {
      w[k] = std::sqrt(massa[ia] * massb[ib]);
      ++differ;
    } else {
      w[k] = massa[ia];
    }
    if (useweight) w[k] *= weighta[ia];
  }
  if (differ > 0) {
    outln("");
    outln(" *** WARNING *** MASSES DONT MATCH FOR THIS HOMOLOGY FOR" + fI(differ, 5) +
          " ATOMS. RESULTS WILL USE GEOMETRIC MEAN.");
  }
}

// Fits set b onto set a, which stays unchanged. The centroids and the rotation come from the
// usable pairs only, but every atom of b with known coordinates is moved.
bool rotls1(const R8* xa, const R8* ya, const R8* za, I8 na, R8* xb, R8* yb, R8* zb, I8 nb,
            const I8* pairs, I8 npairs, const R8* w, bool report, bool shiftonly) {
  (void)na;
  auto used = [&](I8 k) {
    return initia(pairs[2 * k], xa, ya, za) && initia(pairs[2 * k + 1], xb, yb, zb);
  };
  R8 sw = 0.0, a0[3] = {0, 0, 0}, b0[3] = {0, 0, 0};
  for (I8 k = 0; k < npairs; ++k) {
    if (!used(k)) continue;
    const I8 ia = pairs[2 * k], ib = pairs[2 * k + 1];
    sw += w[k];
    a0[0] += w[k] * xa[ia], a0[1] += w[k] * ya[ia], a0[2] += w[k] * za[ia];
    b0[0] += w[k] * xb[ib], b0[1] += w[k] * yb[ib], b0[2] += w[k] * zb[ib];
  }
  // Without weight there is no centroid; moving anything would write NaN.
  if (!(std::fabs(sw) > 0.0)) {
    outln(" %ROTLS1-ERR: no atom pairs with known coordinates and non-zero weight; coordinates unchanged");
    // Set b is still untouched here, and RMSD and RESULT are not declared, so the caller must
    // check the return value.
    return false;
  }
  for (int c = 0; c < 3; ++c) a0[c] /= sw, b0[c] /= sw;
  // Atoms with unknown coordinates are not shifted, so they still fail initia in the later passes.
  for (I8 i = 1; i <= nb; ++i)
    if (initia(i, xb, yb, zb)) xb[i] -= b0[0], yb[i] -= b0[1], zb[i] -= b0[2];

  R8 u[9];
  // With shiftonly the identity stays, and the final step just adds a0.
  set_identity(u);
  if (!shiftonly) {
    R8 r[9] = {};
    for (I8 k = 0; k < npairs; ++k) {
      if (!used(k)) continue;
      const I8 ia = pairs[2 * k], ib = pairs[2 * k + 1];
      // Only a is centred here; b was already centred in place above.
      const R8 da[3] = {xa[ia] - a0[0], ya[ia] - a0[1], za[ia] - a0[2]};
      const R8 db[3] = {xb[ib], yb[ib], zb[ib]};
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) m3(r, i, j) += w[k] * da[i - 1] * db[j - 1];
    }
    frotu(r, u);
  }
  for (I8 i = 1; i <= nb; ++i)
    if (initia(i, xb, yb, zb)) apply(u, xb[i], yb[i], zb[i], a0);

  if (report) {
    R8 t[3];
    // The fitted position is u (r - b0) + a0, so T = a0 - u b0. For a pure shift with a0 = (5,0,0)
    // and b0 = (2,0,0), T is (3,0,0).
    minus_apply(u, b0, a0, t);
    if (shiftonly) {
      outln("");
      outln(" Fitted coordinate set r' related to original set r by r'=r + T");
      outln(" This transformation is applied to all coordinates.");
      print_translation(t, true);
    } else if (wrn_above(4)) {
      outln("");
      outln(" Fitted coordinate set r' related to original set r by r'=R*r  + T");
      outln(" This transformation is applied to all coordinates.");
      print_translation(t, false);
      matpri(u);
    }
    declar_dp("X", t[0]);
    declar_dp("Y", t[1]);
    declar_dp("Z", t[2]);
    if (!shiftonly) matdcl(u);
  }

  R8 sum = 0.0;
  for (I8 k = 0; k < npairs; ++k) {
    if (!used(k)) continue;
    const I8 ia = pairs[2 * k], ib = pairs[2 * k + 1];
    const R8 dx = xb[ib] - xa[ia], dy = yb[ib] - ya[ia], dz = zb[ib] - za[ia];
    sum += w[k] * (dx * dx + dy * dy + dz * dz);
  }
  const R8 q = sum / sw;
  // Weights of mixed sign can make q negative; the result is then 0 instead of NaN.
  const R8 rms = q > 0.0 ? std::sqrt(q) : 0.0;
  if (report) outln(" R.m.s. diff. between fitted set and comp. set for selected atoms =" + fF(rms, 10, 4));
  // Declared even when report is false, unlike X, Y, Z and the matrix.
  declar_dp("RMSD", rms);
  declar_dp("RESULT", rms);
  return true;
}

// Moves xe, ye, ze onto the reference and returns the r.m.s. difference. There is no check for
// unknown coordinates: elements 1..n must all be set.
R8 rotate(const R8* xr, const R8* yr, const R8* zr, I8 n, R8* xe, R8* ye, R8* ze, R8* u, bool report,
          I8 ncsgroup, I8 opindex) {
  set_identity(u);
  if (n < 1) return 0.0;
  R8 r0[3] = {0, 0, 0}, e0[3] = {0, 0, 0};
  for (I8 i = 1; i <= n; ++i) {
    r0[0] += xr[i], r0[1] += yr[i], r0[2] += zr[i];
    e0[0] += xe[i], e0[1] += ye[i], e0[2] += ze[i];
  }
  for (int c = 0; c < 3; ++c) r0[c] /= static_cast<R8>(n), e0[c] /= static_cast<R8>(n);
  R8 r[9] = {};
  for (I8 i = 1; i <= n; ++i) {
    xe[i] -= e0[0], ye[i] -= e0[1], ze[i] -= e0[2];
    const R8 dr[3] = {xr[i] - r0[0], yr[i] - r0[1], zr[i] - r0[2]};
    const R8 de[3] = {xe[i], ye[i], ze[i]};
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) m3(r, a, b) += dr[a - 1] * de[b - 1];
  }
  frotu(r, u);
  for (I8 i = 1; i <= n; ++i) apply(u, xe[i], ye[i], ze[i], r0);

  R8 sum = 0.0;
  for (I8 i = 1; i <= n; ++i) {
    const R8 dx = xe[i] - xr[i], dy = ye[i] - yr[i], dz = ze[i] - zr[i];
    sum += dx * dx + dy * dy + dz * dz;
  }
  const R8 rms = std::sqrt(sum / static_cast<R8>(n));
  if (!report) return rms;

  // tp belongs to u, the move just made; ut and t undo it. From r = u r' + tp follows r' = ut r -
  // ut tp, as a rotation's inverse is its transpose. With no rotation and tp = (3,0,0), t is
  // (-3,0,0).
  R8 tp[3], t[3], ut[9];
  minus_apply(u, e0, r0, tp);
  transposed(u, ut);
  const R8 zero[3] = {0, 0, 0};
  minus_apply(ut, tp, zero, t);
  if (wrn_above(4)) {
    outln("");
    outln(" Reference set r is superimposed on equivalence set by: rnew=R*r + T");
    print_translation(t, false);
    matpri(ut);
    outln("");
    outln(" Equivalence set r' is superimposed on reference set by: r'new=R'*r' + T'");
    print_translation(tp, false);
    matpri(u);
  }
  outln(" R.m.s. diff. between molecule and reference for selected atoms =" + fF(rms, 10, 4));
  char text[20];
  I8 len = 0;
  encodi(ncsgroup, text, 20, len);
  const std::string g(text, static_cast<std::size_t>(len));
  // ROT_ carries the reference onto the equivalence set; ROTINV_ holds the transformation applied
  // to xe, ye, ze above.
  opsdcl("ROT_" + g, ut, t[0], t[1], t[2], rms, opindex);
  opsdcl("ROTINV_" + g, u, tp[0], tp[1], tp[2], rms, opindex);
  return rms;
}

}  // namespace qvx
