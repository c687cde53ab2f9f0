/*
 * Moves the main coordinate set as a rigid body, either into its own principal axes or onto a
 * comparison set. orintc packs its arguments into a Frame and hands over to orient or fit. orient
 * shifts by the weighted centroid of the selected atoms, turns their second moments into a
 * rotation and applies it to the atoms with known coordinates. fit pairs each selected atom with
 * its own number in the other set and leaves the superposition to rotls1.
 */
#include "engine/structure/orient.hpp"

#include <cmath>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/eigen.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/symbols.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/structure/superpose.hpp"

namespace qvx {

namespace {

struct Frame {
  I8 natom;
  R8 *x, *y, *z;
  const R8* masses;
  bool usemass;
  const I8* sel;
  R8 weight(I8 i) const { return usemass ? masses[i] : 1.0; }
  // Flags are stored from index 0 for atom 1, while masses and coordinates are indexed by the atom
  // number itself.
  bool selected(I8 i) const { return sel[i - 1] == 1; }
  bool known(I8 i) const { return initia(i, x, y, z); }
};

// m(1..6) = xx, xy, xz, yy, yz, zz of the selected (already centred) atoms.
void moments(const Frame& f, R8* m) {
  for (int k = 0; k < 6; ++k) m[k] = 0.0;
  for (I8 i = 1; i <= f.natom; ++i) {
    if (!f.selected(i)) continue;
    const R8 w = f.weight(i), a = f.x[i], b = f.y[i], c = f.z[i];
    m[0] += w * a * a, m[1] += w * a * b, m[2] += w * a * c;
    m[3] += w * b * b, m[4] += w * b * c, m[5] += w * c * c;
  }
}

void print_moments(const R8* m) {
  outln(" MOMENTS");
  // Printed with z first: zz yz xz, then yy xy, then xx.
  outln(fF(m[5], 16, 8) + fF(m[4], 16, 8) + fF(m[2], 16, 8));
  outln(std::string(16, ' ') + fF(m[3], 16, 8) + fF(m[1], 16, 8));
  outln(std::string(32, ' ') + fF(m[0], 16, 8));
  outln("");
}

// Rows of u: the axes of largest, middle and smallest moment, with signs that
// do not depend on the eigen-solver and a right-handed result.
void principal_axes(const R8* m, R8* u) {
  const R8 a[9] = {m[0], m[1], m[2], m[1], m[3], m[4], m[2], m[4], m[5]};
  R8 vec[9], val[3];
  diagsq(3, 3, a, vec, val);
  for (int row = 1; row <= 3; ++row) {
    // Row 1 takes the last vector and row 3 the first, which relies on diagsq returning
    // eigenvalues in rising order.
    const R8* v = vec + 3 * (3 - row);
    // An eigenvector is defined only up to its sign; this choice makes the row's diagonal element
    // non-negative.
    const R8 sign = v[row - 1] < 0.0 ? -1.0 : 1.0;
    for (int j = 1; j <= 3; ++j) m3(u, row, j) = sign * v[j - 1];
  }
  // Negating one row turns a determinant of -1 into +1, and so a reflection into a rotation.
  if (det3(u) < 0.0)
    for (int j = 1; j <= 3; ++j) m3(u, 3, j) = -m3(u, 3, j);
  const R8 d = det3(u);
  if (std::fabs(d - 1.0) > 1e-10) {
    outln("");
    outln(" ***** WARNING ***** FROM ORINTC. ROTATION MATRIX IS NOT UNITARY.");
    outln(" DETERMINANT=" + fF(d, 14, 8));
    outln("");
  }
}

bool orient(const Frame& f, bool shiftonly) {
  R8 sw = 0.0, c[3] = {0, 0, 0};
  for (I8 i = 1; i <= f.natom; ++i) {
    if (!f.selected(i)) continue;
    const R8 w = f.weight(i);
    sw += w;
    c[0] += w * f.x[i], c[1] += w * f.y[i], c[2] += w * f.z[i];
  }
  // Without weight there is no centroid; moving anything would write NaN.
  if (!(std::fabs(sw) > 0.0)) {
    outln(" %ORINTC-ERR: selected atoms have zero total weight; coordinates unchanged");
    return false;
  }
  for (R8& v : c) v /= sw;
  for (I8 i = 1; i <= f.natom; ++i)
    if (f.known(i)) f.x[i] -= c[0], f.y[i] -= c[1], f.z[i] -= c[2];
  // A pure shift ends here and leaves the symbols and the matrix declared below unset.
  if (shiftonly) return true;

  R8 m[6], u[9];
  moments(f, m);
  print_moments(m);
  principal_axes(m, u);
  R8 t[3];
  // From r' = R*(r - c) follows T = -R*c: with R the identity and c = (1, 2, 3), T is (-1, -2,
  // -3).
  for (int i = 1; i <= 3; ++i) t[i - 1] = -(m3(u, i, 1) * c[0] + m3(u, i, 2) * c[1] + m3(u, i, 3) * c[2]);
  if (wrn_above(4)) {
    outln("");
    outln(" Oriented coordinate set r' related to original set r by r'=R*r  + T");
    outln(" Translation vector T = (" + fF(t[0], 10, 4) + fF(t[1], 10, 4) + fF(t[2], 10, 4) + ")");
    matpri(u);
  }
  declar_dp("X", t[0]);
  declar_dp("Y", t[1]);
  declar_dp("Z", t[2]);
  matdcl(u);
  for (I8 i = 1; i <= f.natom; ++i) {
    if (!f.known(i)) continue;
    // Copied first, because x is overwritten before y and z are computed from it.
    const R8 r[3] = {f.x[i], f.y[i], f.z[i]};
    f.x[i] = m3(u, 1, 1) * r[0] + m3(u, 1, 2) * r[1] + m3(u, 1, 3) * r[2];
    f.y[i] = m3(u, 2, 1) * r[0] + m3(u, 2, 2) * r[1] + m3(u, 2, 3) * r[2];
    f.z[i] = m3(u, 3, 1) * r[0] + m3(u, 3, 2) * r[1] + m3(u, 3, 3) * r[2];
  }
  return true;
}

bool fit(const Frame& f, const R8* xc, const R8* yc, const R8* zc, I8* pairs, bool shiftonly) {
  I8 npairs = 0;
  for (I8 i = 1; i <= f.natom; ++i)
    if (f.selected(i)) {
      pairs[2 * npairs] = i;
      pairs[2 * npairs + 1] = i;
      ++npairs;
    }
  // With nothing selected, no weights are allocated and rotls1 gets zero pairs and a null pointer.
  if (npairs == 0) return rotls1(xc, yc, zc, f.natom, f.x, f.y, f.z, f.natom, pairs, 0, nullptr, true, shiftonly);
  I8 pw = allhp(ireal8(npairs));
  R8* w = hp<R8>(pw);
  pkmass(f.masses, f.masses, w, pairs, npairs, f.usemass, false, nullptr);
  const bool ok = rotls1(xc, yc, zc, f.natom, f.x, f.y, f.z, f.natom, pairs, npairs, w, true, shiftonly);
  frehp(pw, ireal8(npairs));
  return ok;
}

}  // namespace

bool orintc(I8 natom, R8* x, R8* y, R8* z, const R8* xc, const R8* yc, const R8* zc, const R8* masses,
            bool usemass, bool fitmode, I8* pairs, const I8* selflags, bool shiftonly) {
  const Frame f{natom, x, y, z, masses, usemass, selflags};
  return fitmode ? fit(f, xc, yc, zc, pairs, shiftonly) : orient(f, shiftonly);
}

}  // namespace qvx
