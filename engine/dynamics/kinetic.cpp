// Kinetic energy, temperature, centre-of-mass motion and the step print.
#include "engine/dynamics/kinetic.hpp"

#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/minvv.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/energy.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Sums over the free atoms that the centre of mass and the removal share.
struct MassSums {
  R8 m = 0, mx = 0, my = 0, mz = 0, mvx = 0, mvy = 0, mvz = 0, lx = 0, ly = 0, lz = 0;
};

// The angular momentum gathered here is about the coordinate origin; cenmas moves it to the centre
// of mass afterwards, so one pass over the atoms is enough.
MassSums mass_sums(I8 natom, const R8* x, const R8* y, const R8* z, const R8* vx, const R8* vy, const R8* vz,
                   const R8* mass, const I8* fixed) {
  MassSums s;
  for (I8 i = 0; i < natom; ++i) {
    if (fixed[i] != 0) continue;
    const R8 m = mass[i];
    s.m += m;
    s.mx += m * x[i];
    s.my += m * y[i];
    s.mz += m * z[i];
    s.mvx += m * vx[i];
    s.mvy += m * vy[i];
    s.mvz += m * vz[i];
    s.lx += m * (y[i] * vz[i] - z[i] * vy[i]);
    s.ly += m * (z[i] * vx[i] - x[i] * vz[i]);
    s.lz += m * (x[i] * vy[i] - y[i] * vx[i]);
  }
  return s;
}

std::string triple(std::string_view label, R8 a, R8 b, R8 c) {
  std::string line(label);
  apF(line, a, 13, 5);
  apF(line, b, 13, 5);
  apF(line, c, 13, 5);
  return line;
}

// A value left-justified in 11 characters: F10.3 where it fits the field's
// range, else E10.2 (also for a value that is not a number).
std::string energy_field(R8 v) {
  // The limits are the widest whole values that F10.3 can hold: -99999.000 and 999999.000 both
  // fill exactly ten characters.
  std::string s = v >= -99999.0 && v <= 999999.0 ? fF(v, 10, 3) : fE(v, 10, 2);
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  s.resize(11, ' ');
  return s;
}

}  // namespace

void getkin(const R8* vx, const R8* vy, const R8* vz) {
  const I8 natom = imtf.NATOM;
  R8 sum = 0.0;
  I8 nfree = 0;
  for (I8 i = 1; i <= natom; ++i) {
    if (imtf.FIXED[i] != 0) continue;
    // The store arrays are indexed by atom number, but the velocities arrive shifted by one, hence
    // i beside i - 1.
    sum += mtf.MASS[i] * (vx[i - 1] * vx[i - 1] + vy[i - 1] * vy[i - 1] + vz[i - 1] * vz[i - 1]);
    ++nfree;
  }
  setkin(sum, nfree);
}

// Counts three degrees of freedom per free atom; nothing is taken off for centre-of-mass motion
// that was removed.
void setkin(R8 sum, I8 nfree) { setkin_dof(sum, 3 * nfree); }

void setkin_dof(R8 sum, I8 ndof) {
  const R8 totk = sum / 2.0;
  // Solves E(kin) = ndof k T / 2 for T. With two free atoms ndof is 6, and a sum of 3.5769438
  // gives totk 1.7884719 and a temperature of 300 K.
  const R8 temp = ndof > 0 ? 2.0 * totk / (static_cast<R8>(ndof) * KBOLTZ) : 0.0;
  dener.ETERM[TOTK] = totk;
  dener.ETERM[TEMP] = temp;
  // ENER is read as it stands, so energy() has to run at the new coordinates before this for TOTE
  // to belong to the step.
  dener.ETERM[TOTE] = totk + dener.ETERM[ENER];
  declar_dp("TOTK", totk);
  declar_dp("TOTE", dener.ETERM[TOTE]);
  declar_dp("TEMP", temp);
}

CentreOfMass cenmas(I8 natom, const R8* x, const R8* y, const R8* z, const R8* vx, const R8* vy, const R8* vz,
                    const R8* mass, const I8* fixed, bool print) {
  CentreOfMass c;
  R8 ekin = 0.0;
  if (natom >= 1) {
    const MassSums s = mass_sums(natom, x, y, z, vx, vy, vz, mass, fixed);
    // The total free mass is the divisor from here on, so at least one free atom with a nonzero
    // mass is a precondition.
    c.x = s.mx / s.m;
    c.y = s.my / s.m;
    c.z = s.mz / s.m;
    c.vx = s.mvx / s.m;
    c.vy = s.mvy / s.m;
    c.vz = s.mvz / s.m;
    // Subtracts the centre's own share, R x P, with R and P written as mass sums. One atom of mass
    // 2 at x = 3 with vy = 4 has lz = 24 about the origin, and 6 * 8 / 2 = 24 is taken off,
    // leaving 0.
    c.lx = s.lx - (s.my * s.mvz - s.mz * s.mvy) / s.m;
    c.ly = s.ly - (s.mz * s.mvx - s.mx * s.mvz) / s.m;
    c.lz = s.lz - (s.mx * s.mvy - s.my * s.mvx) / s.m;
    // This is the energy of the centre's motion alone, not the kinetic energy of the atoms.
    ekin = 0.5 * s.m * (c.vx * c.vx + c.vy * c.vy + c.vz * c.vz);
  }
  if (print) {
    const R8 f = PS_TO_INTERNAL;
    outln(" CENMAS: Information about center of free masses");
    outln(triple("         position [A]          :", c.x, c.y, c.z));
    outln(triple("         velocity [A/ps]       :", c.vx * f, c.vy * f, c.vz * f));
    outln(triple("         ang. mom. [amu A/ps]  :", c.lx * f, c.ly * f, c.lz * f));
    outln("         kin. ener. [Kcal/mol] :" + fF(ekin, 13, 5));
  }
  return c;
}

void free_rotation(I8 natom, const R8* x, const R8* y, const R8* z, const R8* mass, const I8* fixed,
                   const CentreOfMass& c, R8* w) {
  R8 ixx = 0, iyy = 0, izz = 0, ixy = 0, ixz = 0, iyz = 0;
  for (I8 i = 0; i < natom; ++i) {
    if (fixed[i] != 0) continue;
    const R8 m = mass[i], dx = x[i] - c.x, dy = y[i] - c.y, dz = z[i] - c.z;
    ixx += m * (dy * dy + dz * dz);
    iyy += m * (dx * dx + dz * dz);
    izz += m * (dx * dx + dy * dy);
    ixy -= m * dx * dy;
    ixz -= m * dx * dz;
    iyz -= m * dy * dz;
  }
  R8 a[9] = {ixx, ixy, ixz, ixy, iyy, iyz, ixz, iyz, izz};
  R8 d = 0.0;
  I8 lw[3], mw[3];
  // The tensor is replaced by its inverse in place and d receives the determinant; the products
  // below read the inverse from a.
  minvv(a, 3, d, lw, mw);
  // Atoms on a line leave a determinant that is zero up to rounding: against
  // the scale of the tensor it is no rotation, and its inverse would be noise.
  const R8 scale = (ixx + iyy + izz) / 3.0;
  w[0] = w[1] = w[2] = 0.0;
  // The cubed scale has the same units as the determinant, so the test does not depend on the size
  // of the system. Moments 0, 10, 10 give a limit near 3e-10 against d = 0, and w stays zero.
  // Written as a negation, the test also rejects a d that is not a number.
  if (!(std::fabs(d) > 1e-12 * scale * scale * scale)) return;
  w[0] = a[0] * c.lx + a[3] * c.ly + a[6] * c.lz;
  w[1] = a[1] * c.lx + a[4] * c.ly + a[7] * c.lz;
  w[2] = a[2] * c.lx + a[5] * c.ly + a[8] * c.lz;
}

// Centre and angular velocity are both worked out from the untouched velocities before the first
// one is changed; the loop must not feed back into them.
void stoprt(I8 natom, const R8* x, const R8* y, const R8* z, R8* vx, R8* vy, R8* vz, const R8* mass,
            const I8* fixed, bool print) {
  const CentreOfMass c = cenmas(natom, x, y, z, vx, vy, vz, mass, fixed, print);
  R8 w[3];
  free_rotation(natom, x, y, z, mass, fixed, c, w);
  const R8 wx = w[0], wy = w[1], wz = w[2];
  for (I8 i = 0; i < natom; ++i) {
    if (fixed[i] != 0) continue;
    const R8 dx = x[i] - c.x, dy = y[i] - c.y, dz = z[i] - c.z;
    // Each free atom loses the centre's velocity plus w x d, the velocity that a rigid rotation
    // would give it at offset d from the centre.
    vx[i] -= c.vx + (wy * dz - wz * dy);
    vy[i] -= c.vy + (wz * dx - wx * dz);
    vz[i] -= c.vz + (wx * dy - wy * dx);
  }
  outln(" ROTSTP: CM translation and rotation removed.");
  if (print) cenmas(natom, x, y, z, vx, vy, vz, mass, fixed, true);
}

// The kinetic slots must have been filled by setkin or getkin after the latest energy() call,
// since they are printed as found.
void printd(const R8* e) {
  outln(" | E(kin)+E(total)=" + energy_field(e[TOTE]) + "     E(kin)=" + energy_field(e[TOTK]) +
        "   temperature=" + energy_field(e[TEMP]) + "|");
  printe(e);
  outln(" " + std::string(79, '-'));
}

}  // namespace qvx
