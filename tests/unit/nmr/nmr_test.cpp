// The coupling restraints: the shared dihedral, class runs and partitions,
// COUPling and ONEBond with their energies, listings and erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/symbols.hpp"
#include "engine/nmr/classes.hpp"
#include "engine/nmr/coup.hpp"
#include "engine/nmr/dihedral.hpp"
#include "engine/nmr/oneb.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/nmr/chain_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/support/gradient_check.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;
using qvx_test::place_residue;
using qvx_test::symbol_value;

constexpr R8 PI = 3.14159265358979323846;

class Nmr : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    timer.wrnlev = 5;
    build(3);
  }
  void TearDown() override { timer.bomlev = 0; }
  static void build(I8 residues) { qvx_test::build_chain(residues); }
  // Terms whose gradients reach hundreds: differences count against their size.
  static void expect_gradient(const std::function<R8()>& term, R8 tol) {
    qvx_test::expect_gradient(term, tol, qvx_test::Tolerance::relative);
  }
  static void clear_gradient() {
    for (I8 i = 0; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  }
  static std::string run(const std::string& text, void (*statement)()) {
    feed(text + "\n");
    testing::internal::CaptureStdout();
    statement();
    return testing::internal::GetCapturedStdout();
  }
  static R8 coup_energy() {
    R8 e = 0.0;
    ecoup(e, "ENERGY ");
    return e;
  }
  static R8 one_energy() {
    R8 e = 0.0;
    eonebond(e, "ENERGY ");
    return e;
  }
  static std::string assign(I8 r) {
    const std::string s = std::to_string(r);
    return "\n ASSIgn (resid " + s + " and name H) (resid " + s + " and name N) (resid " + s + " and name CA) (resid " +
           s + " and name HA)";
  }
};

// ---- the dihedral ----------------------------------------------------------------------------

// The IUPAC dihedral of atoms 1-4 by the atan2 formula.
R8 iupac_atan2() {
  R8 r[4][3];
  for (int k = 0; k < 4; ++k) r[k][0] = coord.X[k + 1], r[k][1] = coord.Y[k + 1], r[k][2] = coord.Z[k + 1];
  R8 b[3][3], n1[3], n2[3], m[3];
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < 3; ++a) b[k][a] = r[k + 1][a] - r[k][a];
  const auto cross = [](const R8* u, const R8* v, R8* w) {
    w[0] = u[1] * v[2] - u[2] * v[1], w[1] = u[2] * v[0] - u[0] * v[2], w[2] = u[0] * v[1] - u[1] * v[0];
  };
  cross(b[0], b[1], n1);
  cross(b[1], b[2], n2);
  cross(n1, n2, m);
  const R8 len = std::sqrt(b[1][0] * b[1][0] + b[1][1] * b[1][1] + b[1][2] * b[1][2]);
  const R8 y = (m[0] * b[1][0] + m[1] * b[1][1] + m[2] * b[1][2]) / len;
  const R8 x = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
  return std::atan2(y, x);
}

TEST_F(Nmr, DihedralSignsAndGradientInBothForms) {
  // 0 and 180 degrees take the sine form, the others the cosine form; 179.99
  // and 0.01 sit on the sine side of the switch.
  for (R8 phi : {-150.0, -60.0, 0.0, 0.01, 30.0, 95.0, 179.99, 180.0}) {
    place_residue(1, phi);
    const Dihedral iu = dihedral(coord.X, coord.Y, coord.Z, 1, 2, 3, 4, DihedralSign::iupac);
    const Dihedral op = dihedral(coord.X, coord.Y, coord.Z, 1, 2, 3, 4, DihedralSign::opposite);
    const R8 want = std::remainder(phi, 360.0) * PI / 180.0;
    EXPECT_NEAR(std::remainder(iu.angle - want, 2 * PI), 0.0, 1e-9) << phi;
    EXPECT_NEAR(op.angle, -iu.angle, 1e-12) << phi;
    // Differences of an atan2 form of the angle (the arccosine is too coarse
    // near 0 and 180 degrees for differences), away from the +-pi cut.
    if (std::fabs(phi) > 170.0) continue;
    const R8 h = 1e-6;
    for (int k = 0; k < 4; ++k) {
      R8* c[3] = {&coord.X[k + 1], &coord.Y[k + 1], &coord.Z[k + 1]};
      for (int a = 0; a < 3; ++a) {
        const R8 keep = *c[a];
        *c[a] = keep + h;
        const R8 p = iupac_atan2();
        *c[a] = keep - h;
        const R8 m = iupac_atan2();
        *c[a] = keep;
        EXPECT_NEAR(iu.grad[k][a], (p - m) / (2 * h), 1e-7) << phi << " atom " << k << " " << a;
        EXPECT_NEAR(op.grad[k][a], -iu.grad[k][a], 1e-12);
      }
    }
  }
}

TEST_F(Nmr, DegenerateDihedralStaysFinite) {
  // All four atoms on one line: every cross product is held at its floor.
  for (I8 k = 1; k <= 4; ++k) coord.X[k] = static_cast<R8>(k), coord.Y[k] = coord.Z[k] = 0.0;
  const Dihedral t = dihedral(coord.X, coord.Y, coord.Z, 1, 2, 3, 4, DihedralSign::opposite);
  EXPECT_TRUE(std::isfinite(t.angle));
  for (const auto& g : t.grad)
    for (R8 v : g) EXPECT_TRUE(std::isfinite(v));
}

// ---- class runs ------------------------------------------------------------------------------

TEST(ClassRunsTest, InsertionIntoOpenedAgainClasses) {
  char names[4][8];
  I8 ends[4] = {};
  I8 count = 0, current = 0, flag = 1;
  const ClassRuns r{names, ends, 4, count, current, flag};
  I8 stored = 0;
  // Entries are labelled by their class; the table is kept as the caller would.
  std::string table;
  const auto add = [&](char label) {
    const I8 pos = insert_position(r, stored, 1);
    table.insert(static_cast<std::size_t>(pos - 1), 1, label);
    ++stored;
  };
  EXPECT_EQ(pick_class(r, "A", stored), ClassPick::created);
  add('a'), add('a');
  EXPECT_EQ(pick_class(r, "E", stored), ClassPick::created);  // left empty
  EXPECT_EQ(pick_class(r, "B", stored), ClassPick::created);
  add('b'), add('b');
  EXPECT_EQ(pick_class(r, "A", stored), ClassPick::selected);
  add('a');  // before A's last entry; E and B move up
  EXPECT_EQ(table, "aaabb");
  EXPECT_EQ(std::vector<I8>(ends, ends + 3), (std::vector<I8>{3, 3, 5}));
  EXPECT_EQ(pick_class(r, "E", stored), ClassPick::selected);
  add('e');  // an empty class has no last entry: its first one goes after A
  EXPECT_EQ(table, "aaaebb");
  EXPECT_EQ(std::vector<I8>(ends, ends + 3), (std::vector<I8>{3, 4, 6}));
  // A new class after an earlier one was current closes the last run only.
  EXPECT_EQ(pick_class(r, "A", stored), ClassPick::selected);
  EXPECT_EQ(pick_class(r, "C", stored), ClassPick::created);
  add('c');
  EXPECT_EQ(table, "aaaebbc");
  EXPECT_EQ(std::vector<I8>(ends, ends + 4), (std::vector<I8>{3, 4, 6, 7}));
  EXPECT_EQ(pick_class(r, "D", stored), ClassPick::full);
  for (I8 pos = 1, k = 1; pos <= stored; ++pos) {
    k = class_of(r, pos, k);
    EXPECT_EQ("aebc"[k - 1], table[static_cast<std::size_t>(pos - 1)]) << pos;
  }
}

// ---- COUPling --------------------------------------------------------------------------------

TEST_F(Nmr, CouplingPotentials) {
  // Constant curves (A = B = 0) give exact couplings: J = C. MULTiple takes
  // its two couplings from a cis (J = B + C) and a trans (J = C - B) residue
  // with phase 0.
  place_residue(2, 0.0);
  struct Case {
    const char* pot;
    R8 b, c, o1, s1, o2, energy;
  } cases[] = {
      {"SQUA", 0.0, 10.0, 8.0, 1.0, 0, 50.0 * 3.0},   // Delta 2, error 1: k (4 - 1)
      {"SQUA", 0.0, 8.5, 8.0, 1.0, 0, 0.0},           // Delta 0.5 inside the error
      {"HARM", 0.0, 10.0, 8.0, 1.0, 0, 50.0 * 4.0},   // the error is not used
      {"MULT", 0.0, 5.0, 8.0, 0.0, 2.0, 50.0 * 10.0 * 18.0},  // d = 0 < D/2: k1 k2 (D^2/2)
      {"MULT", -3.0, 5.0, 8.0, 0.0, 2.0, 0.0},        // (2, 8) against (8, 2): d = D, sum 0
      {"MULT", 4.0, 5.0, 8.0, 0.0, 2.0, 50.0 * 4.0},  // (9, 1): d = 8 > D: k1 (d - D)^2
      {"MULT", 2.0, 5.0, 8.0, 0.0, 2.0, 50.0 * 10.0 * 4.0},  // (7, 3): D/2 <= d = 4 <= D: k1 k2 (D - d)^2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pot) + " C=" + std::to_string(c.c));
    const std::string coef = " COEF 0.0 " + std::to_string(c.b) + " " + std::to_string(c.c) + " 0.0";
    std::string text = "RESEt POTEntial " + std::string(c.pot) + coef;
    if (std::string(c.pot) == "MULT")
      text += " FORCe 50 10" + assign(2) + assign(1).substr(8) + " " + std::to_string(c.o1) + " 0 " +
              std::to_string(c.o2) + " 0";
    else
      text += assign(1) + " " + std::to_string(c.o1) + " " + std::to_string(c.s1);
    run(text + " END", readcoup);
    ASSERT_EQ(icoup.count, 1);
    EXPECT_NEAR(coup_energy(), c.energy, 1e-9);
    // Bend both dihedrals so that the curves have a slope, then compare the gradient.
    place_residue(1, 150.0), place_residue(2, 20.0);
    run("COEF 2.0 " + std::to_string(c.b + 0.7) + " " + std::to_string(c.c) + " 10.0 END", readcoup);
    expect_gradient(coup_energy, 1e-5);
    place_residue(1, 180.0), place_residue(2, 0.0);
  }
}

TEST_F(Nmr, CouplingDefaultsAndKarplusAtTrans) {
  const std::string out = run(assign(1) + " 8.0 1.0 PRINt THREshold=0.5 ALL END", readcoup);
  EXPECT_EQ(icoup.current, 1);
  EXPECT_EQ(std::string(ccoup.name[0], 8), "DEFAULT ");
  EXPECT_EQ(icoup.type[0], 2);
  const R8 j = 0.25 * static_cast<R8>(6.98f) + 0.5 * static_cast<R8>(1.38f) + static_cast<R8>(1.72f);
  EXPECT_NEAR(hp<R8>(icoup.calc)[0], j, 1e-12);
  EXPECT_NEAR(coup_energy(), 50.0 * (j - 8.0) * (j - 8.0), 1e-9);
  EXPECT_NE(out.find("  RMS diff. =   3.845, #(violat.> 0.50)=    1. of      1 J-couplings"), std::string::npos) << out;
  EXPECT_EQ(symbol_value("VIOLATIONS"), 1.0);
}

TEST_F(Nmr, OpenedAgainClassKeepsEachEntryWithItsValues) {
  const std::string dbg = run("CLAS A" + assign(1) + " 1 0.1" + assign(2) + " 2 0.2 CLAS B" + assign(3) + " 3 0.3 CLAS A" + assign(3) +
          " 4 0.4 END",
      readcoup);
  ASSERT_EQ(icoup.count, 4) << dbg;
  const R8* obs = hp<R8>(icoup.obs);
  const R8* err = hp<R8>(icoup.err);
  const I8* first = hp<I8>(icoup.atom[0]);
  const R8 want_obs[] = {1, 4, 2, 3};
  const I8 want_atom[] = {1, 9, 5, 9};
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(obs[2 * t], want_obs[t]) << t;
    EXPECT_DOUBLE_EQ(err[2 * t], 0.1 * want_obs[t]) << t;
    EXPECT_EQ(first[t], want_atom[t]) << t;
  }
  EXPECT_EQ(icoup.end[0], 3);
  EXPECT_EQ(icoup.end[1], 4);
  // The same in the one-bond table, whose arrays hold one value per restraint.
  const auto eight = [](I8 r) { return assign(r) + assign(r).substr(8); };
  run("CLAS A" + eight(1) + " 1 0.1" + eight(2) + " 2 0.2 CLAS B" + eight(3) + " 3 0.3 CLAS A" + eight(3) +
          " 4 0.4 END",
      readonebond);
  ASSERT_EQ(ioneb1.count, 4);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(hp<R8>(ioneb2.obs)[t], want_obs[t]) << t;
    EXPECT_DOUBLE_EQ(hp<R8>(ioneb2.err)[t], 0.1 * want_obs[t]) << t;
    EXPECT_EQ(hp<I8>(ioneb2.atom[7])[t], want_atom[t] + 3) << t;
  }
}

TEST_F(Nmr, CouplingInputErrorsKeepTheTable) {
  std::string out = run(assign(1) + " 8 1 ASSIgn (resid 1 and name H) (none) (name CA) (name HA) 8 1 END", readcoup);
  EXPECT_NE(out.find("no atoms in one or more selections. Ignoring this entry."), std::string::npos) << out;
  EXPECT_NE(out.find("more than 1 atom in selection for atom k. Using first"), std::string::npos) << out;
  EXPECT_EQ(icoup.count, 1);
  // A smaller table is refused; a larger one keeps what was stored.
  out = run("NREStraints=0 END", readcoup);
  EXPECT_NE(out.find("NREStraints below the number of stored restraints; table kept."), std::string::npos);
  EXPECT_EQ(icoup.capacity, 200);
  run("NREStraints=1 END", readcoup);
  out = run(assign(2) + " 8 1 END", readcoup);
  EXPECT_NE(out.find("exceeded allocation for J-restraints"), std::string::npos) << out;
  run("NREStraints=3" + assign(2) + " 7 1 END", readcoup);
  EXPECT_EQ(icoup.count, 2);
  EXPECT_EQ(hp<R8>(icoup.obs)[0], 8.0);
  EXPECT_EQ(hp<I8>(icoup.atom[3])[1], 8);
  out = run("POTEntial FLAT CLAS A CLAS B CLAS C CLAS D CLAS E CLAS F CLAS G CLAS H CLAS I CLAS J END", readcoup);
  EXPECT_NE(out.find("unknown potential. Using square well for current class."), std::string::npos);
  EXPECT_NE(out.find("Too many J-coupling classes."), std::string::npos);
  EXPECT_EQ(icoup.nclass, 10);
}

TEST_F(Nmr, PartitionsGiveEverySetARestraint) {
  std::string text;
  for (int k = 0; k < 5; ++k) text += assign(1) + " 8 1";
  run(text + " END", readcoup);
  const R8 seed = ccseed.seed;
  std::string out = run("PARTition 5 CV 2 END", readcoup);
  for (int t = 0; t < 5; ++t) EXPECT_EQ(hp<I8>(icoup.part)[t], t + 1);
  R8 after = seed;
  for (int k = 0; k < 5; ++k) after = std::fmod(after * 16807.0, 2147483647.0);
  EXPECT_EQ(ccseed.seed, after);  // the draws were made
  // The test set leaves the energy: one restraint of five.
  const R8 one = 50.0 * std::pow(hp<R8>(icoup.obs)[0] - 4.155000031, 2);
  EXPECT_NEAR(coup_energy(), 4.0 * one, 1e-5);
  out = run("PRINt THREshold=0 ALL END", readcoup);
  EXPECT_NE(out.find(" $$$$$$$$$$$$$$$$$$$$ test set (TEST=    2)  $$$$$$$$$$$$$$$$$$$$$$"), std::string::npos) << out;
  EXPECT_EQ(symbol_value("NUMBER"), 4.0);
  EXPECT_NEAR(symbol_value("TEST_RMS"), 3.845, 1e-3);
  out = run("PARTition 201 END", readcoup);
  EXPECT_NE(out.find("more PARTitions than slots (NREStraints); partitions kept."), std::string::npos) << out;
  EXPECT_EQ(hp<I8>(icoup.part)[4], 5);
  out = run("PARTition 0 END", readcoup);
  EXPECT_NE(out.find(" Data are not partitioned or partitioning removed."), std::string::npos);
  EXPECT_EQ(icoup.test, 0);
  EXPECT_EQ(hp<I8>(icoup.part)[4], -1);
}

// ---- ONEBond ---------------------------------------------------------------------------------

TEST_F(Nmr, OneBondCurveSquareWellAndGradient) {
  place_residue(1, -60.0), place_residue(2, -45.0);
  const std::string eight = "\n ASSIgn (resid 1 and name H) (resid 1 and name N) (resid 1 and name CA) "
                            "(resid 1 and name HA)\n (resid 2 and name H) (resid 2 and name N) (resid 2 and name CA) "
                            "(resid 2 and name HA)";
  const std::string out = run(eight + " 146.0 0.5 PRINt THREshold=0 END", readonebond);
  const R8 deg = PI / 180.0;
  const R8 j = 140.3 + 1.4 * std::sin(93 * deg) - 4.1 * std::cos(186 * deg) + 2.0 * std::cos(-60 * deg);
  EXPECT_NEAR(hp<R8>(ioneb2.calc)[0], j, 1e-9);
  EXPECT_NE(out.find("A   2   TST HA   146.776 146.000   0.776"), std::string::npos) << out;
  // Square well by default: nothing inside the error, k Delta^2 from it on.
  struct Case {
    R8 obs, err, energy;
  } cases[] = {{j - 0.5, 0.5000001, 0.0}, {j - 0.5, 0.5, 50.0 * 0.25}, {j + 2.0, 0.5, 50.0 * 4.0}};
  for (const Case& c : cases) {
    hp<R8>(ioneb2.obs)[0] = c.obs;
    hp<R8>(ioneb2.err)[0] = c.err;
    EXPECT_NEAR(one_energy(), c.energy, 1e-9) << c.obs << " " << c.err;
  }
  // Harmonic for every class, whatever class block says it.
  run("CLAS B POTEntial HARM" + eight + " 150 9 END", readonebond);
  EXPECT_EQ(ioneb1.type, 2);
  hp<R8>(ioneb2.obs)[0] = j - 0.5;
  EXPECT_NEAR(one_energy(), 50.0 * 0.25 + 50.0 * (j - 150) * (j - 150), 1e-9);
  place_residue(1, -120.0), place_residue(2, 130.0);
  expect_gradient(one_energy, 1e-5);
}

// ---- erase on structure change ----------------------------------------------------------------

TEST_F(Nmr, StructureChangeWarnsOncePerSetUp) {
  testing::internal::CaptureStdout();
  scratc();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  run("NREStraints 7" + assign(1) + " 8 1 END", readcoup);
  run("END", readonebond);
  testing::internal::CaptureStdout();
  scratc();
  scratc();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " SCRATC-warning: j-coupling database erased.\n SCRATC-warning: one-bond coupling database erased.\n");
  EXPECT_EQ(icoup.count, 0);
  EXPECT_EQ(icoup.capacity, 200);
  run("END", readcoup);
  EXPECT_TRUE(coup_allocated());
}

}  // namespace
