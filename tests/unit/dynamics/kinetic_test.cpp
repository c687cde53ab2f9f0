// Kinetic energy, temperature, centre-of-mass removal and the step print.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/symbols.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/energy/energy.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

// The tables fill this by position: mass, three coordinates, three velocities, then an optional 1
// for a fixed atom. Changing the field order would silently change every case.
struct Atom {
  R8 mass, x, y, z, vx, vy, vz;
  I8 fixed = 0;
};

// Copies list entry k to store slot k + 1 and sets the atom count. Slots above the count keep old
// values, so code under test must stop at NATOM.
void place(const std::vector<Atom>& atoms) {
  imtf.NATOM = static_cast<I8>(atoms.size());
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    const I8 i = static_cast<I8>(k) + 1;
    const Atom& a = atoms[k];
    mtf.MASS[i] = a.mass;
    imtf.FIXED[i] = a.fixed;
    coord.X[i] = a.x, coord.Y[i] = a.y, coord.Z[i] = a.z;
    deriv.VX[i] = a.vx, deriv.VY[i] = a.vy, deriv.VZ[i] = a.vz;
  }
}

// Looks the value up as a "$" word through the substitution routine, the way a command would see
// it. An unknown name yields NaN, which equals nothing, so the caller's comparison fails instead
// of passing on a leftover 0.
R8 symbol(const std::string& name) {
  std::string w = "$" + name;
  bool found = false;
  char type[2];
  R8 r = 0;
  C8 c{};
  wdsub(w, found, type, r, c);
  return found ? r : std::numeric_limits<R8>::quiet_NaN();
}

// Expected temperature is 2 * totk / (3 * free atoms * KBOLTZ). For the last case the energy is
// 0.5 * (2 * 14 + 4 * 1.25) = 16.5, shared by two free atoms, hence 6 * KBOLTZ.
TEST(Kinetics, EnergyAndTemperatureOfTheFreeAtomsOnly) {
  struct Case {
    const char* what;
    std::vector<Atom> atoms;
    R8 totk, temp;
  } cases[] = {
      {"a fixed atom's velocity counts for nothing",
       {{12, 0, 0, 0, 0, 0, 0}, {12, 1, 0, 0, 0, 0, 0}, {12, 2, 0, 0, 5, 5, 5, 1}}, 0.0, 0.0},
      {"one free atom of mass 1 at unit velocity", {{1, 0, 0, 0, 1, 0, 0}, {7, 1, 1, 1, 3, 3, 3, 1}}, 0.5,
       1.0 / (3 * KBOLTZ)},
      {"two atoms, all components", {{2, 0, 0, 0, 1, 2, 3}, {4, 1, 0, 0, -1, 0, 0.5}}, 0.5 * (2 * 14 + 4 * 1.25),
       2 * 0.5 * (2 * 14 + 4 * 1.25) / (6 * KBOLTZ)},
  };
  for (const Case& c : cases) {
    place(c.atoms);
    // A known potential energy makes the total predictable: with a kinetic energy of 0.5 it must
    // come out as -2.75.
    dener.ETERM[ENER] = -3.25;
    // The arrays are passed from slot 1, so the callee's first element is atom 1.
    getkin(deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1);
    EXPECT_NEAR(dener.ETERM[TOTK], c.totk, 1e-12) << c.what;
    EXPECT_NEAR(dener.ETERM[TEMP], c.temp, 1e-9) << c.what;
    EXPECT_DOUBLE_EQ(dener.ETERM[TOTE], c.totk - 3.25) << c.what;
    EXPECT_DOUBLE_EQ(symbol("TOTK"), dener.ETERM[TOTK]) << c.what;
    EXPECT_DOUBLE_EQ(symbol("TOTE"), dener.ETERM[TOTE]) << c.what;
    EXPECT_DOUBLE_EQ(symbol("TEMP"), dener.ETERM[TEMP]) << c.what;
  }
  // Ties the constant to the 167.741 that appears as literal text in the expected energy lines.
  EXPECT_NEAR(1.0 / (3 * KBOLTZ), 167.741, 5e-4);
}

// Momentum and angular momentum about the centre of mass, recomputed here.
struct Motion {
  // scale adds up mass * speed * (1 + distance from the centre), which is at least as large as
  // either momentum, and so serves as the yardstick for rounding error.
  R8 p[3] = {0, 0, 0}, l[3] = {0, 0, 0}, scale = 0;
};
// Works in two passes, because the distances in the second need the finished centre from the
// first. Fixed atoms are left out of both. At least one free atom is required, or the division by
// the total mass gives NaN.
Motion motion() {
  Motion m;
  R8 mt = 0, c[3] = {0, 0, 0};
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (imtf.FIXED[i] != 0) continue;
    mt += mtf.MASS[i];
    c[0] += mtf.MASS[i] * coord.X[i], c[1] += mtf.MASS[i] * coord.Y[i], c[2] += mtf.MASS[i] * coord.Z[i];
  }
  for (R8& v : c) v /= mt;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (imtf.FIXED[i] != 0) continue;
    const R8 m0 = mtf.MASS[i];
    const R8 r[3] = {coord.X[i] - c[0], coord.Y[i] - c[1], coord.Z[i] - c[2]};
    const R8 v[3] = {deriv.VX[i], deriv.VY[i], deriv.VZ[i]};
    for (int k = 0; k < 3; ++k) m.p[k] += m0 * v[k];
    m.l[0] += m0 * (r[1] * v[2] - r[2] * v[1]);
    m.l[1] += m0 * (r[2] * v[0] - r[0] * v[2]);
    m.l[2] += m0 * (r[0] * v[1] - r[1] * v[0]);
    const R8 speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    m.scale += m0 * speed * (1 + std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]));
  }
  return m;
}

void remove() {
  stoprt(imtf.NATOM, coord.X + 1, coord.Y + 1, coord.Z + 1, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1,
         mtf.MASS + 1, imtf.FIXED + 1, false);
}

// Momentum is measured by motion(), independently of the engine's own sums, before and after the
// removal.
TEST(Kinetics, RemovalLeavesNoMomentumNorAngularMomentum) {
  // A rigid rotation about an off-centre axis plus a drift, and noise, with a
  // fixed atom that must keep its velocity.
  std::vector<Atom> atoms;
  const R8 w[3] = {0.3, -0.2, 0.5}, drift[3] = {0.7, 0.1, -0.4};
  for (int k = 0; k < 12; ++k) {
    const R8 x = std::sin(k * 1.3) * 3, y = std::cos(k * 0.7) * 2, z = 0.5 * k - 2;
    Atom a{1.0 + (k % 4) * 5.5, x, y, z, 0, 0, 0};
    // Velocity is the drift plus the cross product of w and the position, with a small wobble in x
    // and z that no rigid motion can account for.
    a.vx = drift[0] + w[1] * z - w[2] * y + 0.01 * std::sin(k);
    a.vy = drift[1] + w[2] * x - w[0] * z;
    a.vz = drift[2] + w[0] * y - w[1] * x + 0.02 * std::cos(3 * k);
    atoms.push_back(a);
  }
  atoms.push_back({3, 9, 9, 9, 1, 2, 3, 1});
  place(atoms);
  const CentreOfMass before = cenmas(imtf.NATOM, coord.X + 1, coord.Y + 1, coord.Z + 1, deriv.VX + 1,
                                     deriv.VY + 1, deriv.VZ + 1, mtf.MASS + 1, imtf.FIXED + 1, false);
  // Makes sure there is a sizeable rotation to begin with; otherwise the checks after the removal
  // would pass trivially.
  EXPECT_GT(std::fabs(before.lx) + std::fabs(before.ly) + std::fabs(before.lz), 1.0);
  // Has to be taken before the removal: afterwards only the noise is left and the scale would be
  // far too small for a relative tolerance.
  const Motion m0 = motion();
  remove();
  const Motion m = motion();
  for (int k = 0; k < 3; ++k) {
    EXPECT_LT(std::fabs(m.p[k]), 1e-10 * m0.scale) << k;
    EXPECT_LT(std::fabs(m.l[k]), 1e-10 * m0.scale) << k;
  }
  // Slot 13 is the fixed atom, added after the twelve from the loop; its velocity must be exactly
  // as placed.
  EXPECT_EQ(deriv.VX[13], 1.0);
  EXPECT_EQ(deriv.VZ[13], 3.0);
}

// A single atom or atoms on one line have no invertible inertia tensor, so only the mean velocity
// p / mt may be subtracted. On the axis, p is (1, 5, 3) and mt is 6, so atom 1 goes from x
// velocity 1 to 0.833. The diagonal's coordinates are inexact in binary, so there the tensor may
// be singular only up to rounding.
TEST(Kinetics, SingularInertiaRemovesTheTranslationOnly) {
  struct Case {
    const char* what;
    std::vector<Atom> atoms;
  } cases[] = {
      {"one free atom", {{2, 1, 2, 3, 0.5, -1, 2}, {1, 0, 0, 0, 4, 4, 4, 1}}},
      {"atoms on an axis", {{1, 0, 0, 0, 1, 1, 0}, {2, 1, 0, 0, 0, -1, 0}, {3, 2, 0, 0, 0, 2, 1}}},
      {"atoms on a diagonal", {{1, 0, 0, 0, 1, 1, 0}, {2, 0.3, 0.7, 1.1, 0, -1, 0}, {3, 0.6, 1.4, 2.2, 0, 2, 1}}},
  };
  for (const Case& c : cases) {
    place(c.atoms);
    R8 mt = 0, p[3] = {0, 0, 0};
    for (const Atom& a : c.atoms) {
      // A fixed atom contributes neither mass nor momentum to the mean.
      if (a.fixed) continue;
      mt += a.mass;
      p[0] += a.mass * a.vx, p[1] += a.mass * a.vy, p[2] += a.mass * a.vz;
    }
    remove();
    for (std::size_t k = 0; k < c.atoms.size(); ++k) {
      const Atom& a = c.atoms[k];
      const I8 i = static_cast<I8>(k) + 1;
      // Fixed atoms get no shift, so their expected velocity is the one they were placed with.
      const R8 shift = a.fixed ? 0.0 : 1.0;
      EXPECT_NEAR(deriv.VX[i], a.vx - shift * p[0] / mt, 1e-12) << c.what << " atom " << i;
      EXPECT_NEAR(deriv.VY[i], a.vy - shift * p[1] / mt, 1e-12) << c.what << " atom " << i;
      EXPECT_NEAR(deriv.VZ[i], a.vz - shift * p[2] / mt, 1e-12) << c.what << " atom " << i;
    }
  }
}

// Covers the switch between number formats: 999999 and -99999 still print with three decimals,
// while 1.0e6 and -99999.5 change to exponent form. NaN must print as text without upsetting the
// columns.
TEST(Kinetics, EnergyLineFields) {
  struct Case {
    R8 tote, totk, temp;
    const char* line;
  } cases[] = {
      {-1234.5, 0.5, 167.741, " | E(kin)+E(total)=-1234.500       E(kin)=0.500         temperature=167.741    |"},
      {1.0e6, 999999.0, -99999.0, " | E(kin)+E(total)=0.10E+07        E(kin)=999999.000    temperature=-99999.000 |"},
      {std::nan(""), -99999.5, 0.0, " | E(kin)+E(total)=NaN             E(kin)=-0.10E+06     temperature=0.000      |"},
  };
  for (const Case& c : cases) {
    // One element more than NTERM because the terms are indexed from 1; those not set stay zero.
    R8 e[NTERM + 1] = {};
    e[TOTE] = c.tote, e[TOTK] = c.totk, e[TEMP] = c.temp;
    testing::internal::CaptureStdout();
    printd(e);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string first = out.substr(0, out.find('\n'));
    EXPECT_EQ(first, c.line);
    // A fixed width shows that each field is padded whatever format its value took.
    EXPECT_EQ(first.size(), 80u);
    // The newlines on both sides make this match a complete line below the first, not part of a
    // longer one.
    EXPECT_NE(out.find("\n " + std::string(79, '-') + "\n"), std::string::npos) << out;
  }
}

}  // namespace
