// Distance-geometry bound set-up: covalent bounds, 1-4 ranges, dihedral
// restraints, rigid groups, NOE restraints and the van der Waals exclusions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/distgeom/fixture.hpp"
#include "tests/unit/distgeom/scan_chains.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using dg_test::Matrix;

constexpr R8 PI = 3.1415926535898;

class DgSetup : public testing::Test {
 protected:
  void SetUp() override { timer.bomlev = -6; }  // reported errors return
  void TearDown() override { timer.bomlev = 0; }
};

// The 1-4 distance of a chain of bonds b and angles theta at dihedral phi.
R8 chain14(R8 b, R8 theta, R8 phi) {
  // The middle bond is the axis: a is the distance of the two end atoms along it and h the
  // distance of each from it. At phi = 0 the result is a, and at phi = PI it is sqrt(a * a + 4 * h
  // * h). For b = 1.5 and theta = 109.5 degrees these are about 2.50 and 3.78.
  const R8 h = b * std::sin(theta), a = b - 2 * b * std::cos(theta);
  return std::sqrt(a * a + 2 * h * h - 2 * h * h * std::cos(phi));
}

// A four-atom chain with its bonds and angles but no dihedral, so that a 1-4 range has to come
// from the chain of bonds itself. The caller switches the energy terms on afterwards.
void butane() {
  dg_test::atoms(4);
  dg_test::bond(1, 2, 1.5), dg_test::bond(2, 3, 1.5), dg_test::bond(3, 4, 1.5);
  dg_test::angle(1, 2, 3, 109.5), dg_test::angle(2, 3, 4, 109.5);
}

// Elements are compared to 1e-6: the 1-3 and 1-4 ranges are computed from
// the single-precision bonds, as in the engine.
TEST_F(DgSetup, CovalentBoundsTable) {
  // One structure with the accuracies to apply and the pair to look at, where i < j. Angle
  // accuracies are in radians, and pacc is passed for two arguments of dgseten.
  struct Case {
    const char* what;
    void (*build)();
    std::vector<I8> terms;
    const char* reference;
    R8 bacc, tacc, pacc;
    I8 i, j;
    R8 upper, lower;
  };
  const R8 cis = chain14(1.5, 109.5 * DG2RAD, 0.0), trans = chain14(1.5, 109.5 * DG2RAD, PI);
  // The expected values follow from geometry. Two unit bonds at 90 degrees, give or take 5, span 2
  // sin(47.5) = 1.475 to 2 sin(42.5) = 1.351. Cutting NTHETA to 1 drops the angle that would set
  // pair 2-4, so pair 1-4 keeps the unset values 1.0e10 and 0. With reference coordinates atoms 1
  // and 3 are 3.0 apart, which gives 3.25 and 2.75 whatever the bond's own length of 9.0 says.
  const Case cases[] = {
      {"bond 1.53, BACC 0.01", [] { dg_test::atoms(2), dg_test::bond(1, 2, 1.53); }, {BOND}, "PARA", 0.01, 0, 0,
       1, 2, 1.54, 1.52},
      {"right angle, TACC 0",
       [] { dg_test::atoms(3), dg_test::bond(1, 2, 1.0), dg_test::bond(2, 3, 1.0), dg_test::angle(1, 2, 3, 90); },
       {BOND, ANGL}, "PARA", 0.0, 0.0, 0, 1, 3, std::sqrt(2.0), std::sqrt(2.0)},
      {"angle spread TACC 5", [] { dg_test::atoms(3), dg_test::bond(1, 2, 1.0), dg_test::bond(2, 3, 1.0),
                                   dg_test::angle(1, 2, 3, 90); },
       {BOND, ANGL}, "PARA", 0.0, 5.0 * DG2RAD, 0, 1, 3, 2 * std::sin(47.5 * DG2RAD), 2 * std::sin(42.5 * DG2RAD)},
      {"bond chain: cis and trans", butane, {BOND, ANGL, DIHE}, "PARA", 0.0, 0.0, 0, 1, 4, trans, cis},
      {"periodicity 3 gives the same", [] { butane(), dg_test::dihedral(1, 2, 3, 4, 0.0, 3); }, {BOND, ANGL, DIHE},
       "PARA", 0.0, 0.0, 0.1, 1, 4, trans, cis},
      {"periodicity 1 at 180: near cis", [] { butane(), dg_test::dihedral(1, 2, 3, 4, 180.0, 1); },
       {BOND, ANGL, DIHE}, "PARA", 0.0, 0.0, 10 * DG2RAD, 1, 4, chain14(1.5, 109.5 * DG2RAD, 10 * DG2RAD),
       chain14(1.5, 109.5 * DG2RAD, 10 * DG2RAD)},
      {"chain with an unset 1-3 pair", [] { butane(), imtf.NTHETA = 1; }, {BOND, ANGL, DIHE}, "PARA", 0.0, 0.0, 0, 1,
       4, 1.0e10, 0.0},
      {"reference coordinates", [] { dg_test::atoms(3), dg_test::bond(1, 3, 9.0); }, {BOND}, "COOR", 0.25, 0, 0, 1,
       3, 3.25, 2.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The build goes first: its atoms() call clears the term switches set for the case before, and
    // the matrix below is sized from the new atom count.
    c.build();
    for (const I8 t : c.terms) dg_test::terms_on({t});
    Matrix mx(imtf.NATOM);
    dg_test::output([&] { dgseten(mx.b, c.bacc, c.tacc, c.pacc, c.pacc, c.reference); });
    // With i < j, at(i, j) is the upper bound, and the mirrored element at(j, i) in the next check
    // is the lower one.
    EXPECT_NEAR(mx.b.at(c.i, c.j), c.upper, 1e-6 * c.upper);
    EXPECT_NEAR(mx.b.at(c.j, c.i), c.lower, 1e-6 * c.upper);
  }
  // Exactly the single-precision values.
  dg_test::atoms(2), dg_test::bond(1, 2, 1.53), dg_test::terms_on({BOND});
  // A plain bond needs no geometry computed from rounded values, so here the comparison can be
  // exact.
  Matrix mx(2);
  dg_test::output([&] { dgseten(mx.b, 0.01, 0, 0, 0, "PARA"); });
  EXPECT_EQ(mx.b.at(1, 2), 1.54f);
  EXPECT_EQ(mx.b.at(2, 1), 1.52f);
}

TEST_F(DgSetup, MissingReferenceCoordinatesLeavePairsUnbounded) {
  dg_test::atoms(3);
  dg_test::bond(1, 2, 1.5), dg_test::bond(2, 3, 1.5), dg_test::angle(1, 2, 3, 100);
  // 9999.0 is the mark of a coordinate that is not known; atom 2 takes part in both bonds and is
  // the apex of the angle.
  cnstd.REFX[2] = 9999.0;
  dg_test::terms_on({BOND, ANGL});
  Matrix mx(3);
  const std::string out = dg_test::output([&] { dgseten(mx.b, 0.01, 0.0, 0.0, 0.0, "COOR"); });
  // Atom 2 is met in several terms but must be named once.
  EXPECT_EQ(qvx_test::count(out, " %DGSETEN-ERR: unknown reference coordinates for atom \"A   -2   -RES -C2  \""), 1)
      << out;
  EXPECT_NE(out.find("Unknown reference coordinates"), std::string::npos) << out;
  EXPECT_EQ(mx.b.upper(1, 2), 1.0e10f);  // not bounded from the 9999 placeholder
  EXPECT_EQ(mx.b.lower(2, 3), 0.0f);
  // The angle bounds the pair of its outer atoms, at x = 1.5 and 4.5: 3.0 plus the accuracy of
  // 0.01. The missing apex does not matter, because the distance is measured directly.
  EXPECT_FLOAT_EQ(mx.b.upper(1, 3), 3.01f);  // the pair with both atoms placed is
}

TEST_F(DgSetup, OneFourRuleLeavesImpossibleChainsAlone) {
  dg_test::atoms(4);
  Matrix mx(4);
  // Fixes a pair at one distance by giving it equal bounds.
  auto both = [&](I8 i, I8 j, R8 v) { mx.b.set_upper(i, j, v), mx.b.set_lower(i, j, v); };
  both(1, 2, 1.0), both(2, 3, 1.0), both(3, 4, 1.0), both(2, 4, 1.5);
  both(1, 3, 5.0);  // no triangle 1-2-3 has this side
  // PI asks for the trans and 0.0 for the cis arrangement. The impossible triangle must yield the
  // unset range, which tightens nothing, and not a distance computed from an invalid cosine.
  const Dg14Range r = dgdis14(mx.b, 1, 2, 3, 4, PI, 0.0);
  EXPECT_EQ(r.largest, 1.0e10);
  EXPECT_EQ(r.smallest, 0.0);
  // With a side of 1.5, below 1.0 + 1.0, the triangle exists, and the same call gives a proper
  // range with trans longer than cis.
  both(1, 3, 1.5);
  const Dg14Range ok = dgdis14(mx.b, 1, 2, 3, 4, PI, 0.0);
  EXPECT_GT(ok.largest, ok.smallest);
  EXPECT_GT(ok.smallest, 0.0);
}

TEST_F(DgSetup, DihedralRestraintsAndRigidGroups) {
  dg_test::atoms(4);
  dg_test::bond(1, 2, 1.5), dg_test::bond(2, 3, 1.5), dg_test::bond(3, 4, 1.5);
  dg_test::angle(1, 2, 3, 109.5), dg_test::angle(2, 3, 4, 109.5);
  dg_test::terms_on({BOND, ANGL});
  Matrix mx(4);
  // Fills in the bond and 1-3 distances first, since a 1-4 distance at a given dihedral is worked
  // out from them.
  dg_test::output([&] { dgseten(mx.b, 0.0, 0.0, 0.0, 0.0, "PARA"); });
  const I8 i1 = 1, i2 = 2, i3 = 3, i4 = 4;
  // A range of zero leaves one dihedral angle, so both bounds must equal the distance at 60
  // degrees.
  const R8 centre = 60 * DG2RAD, range = 0.0;
  dgsetdh(mx.b, 1, &i1, &i2, &i3, &i4, &centre, &range);
  EXPECT_FLOAT_EQ(mx.b.upper(1, 4), static_cast<R4>(chain14(1.5, 109.5 * DG2RAD, centre)));
  EXPECT_FLOAT_EQ(mx.b.lower(1, 4), static_cast<R4>(chain14(1.5, 109.5 * DG2RAD, centre)));

  // Rigid groups: atoms 3.0 apart with accuracy 0.01, then 5.0 on others.
  dg_test::atoms(4);
  coord.X[3] = 9999.0;
  DgGroups g(4);
  const I8 first[] = {1, 3}, second[] = {2, 4, 3};
  coord.X[2] = 4.5, coord.X[4] = 10.5;  // 2 is 3.0 from 1, 4 is 6.0 from 2
  // Four calls but three groups: this one passes no atoms and adds nothing. A single atom does
  // count as a group, although it has no pair to bound.
  dggroup(first, 0, 0.01, 4, g);
  dggroup(first, 1, 0.01, 4, g);
  // A negative accuracy acts by its size: the bounds expected below are 3.0 + 0.01 and 3.0 - 0.01,
  // not swapped.
  dggroup(std::vector<I8>{1, 2}.data(), 2, -0.01, 4, g);
  dggroup(second, 3, 5.0, 4, g);
  EXPECT_EQ(g.count, 3);
  Matrix rg(4);
  const std::string out = dg_test::output([&] { dgsetrg(rg.b, g); });
  EXPECT_FLOAT_EQ(rg.b.upper(1, 2), 3.01f);
  EXPECT_FLOAT_EQ(rg.b.lower(1, 2), 2.99f);
  // Atoms 2 and 4 are 6.0 apart and their group has an accuracy of 5.0, hence 11.0 and 1.0.
  EXPECT_FLOAT_EQ(rg.b.upper(2, 4), 11.0f);
  EXPECT_EQ(rg.b.lower(2, 4), 1.0f);
  EXPECT_EQ(rg.b.upper(2, 3), 1.0e10f);  // atom 3 is not placed
  // Atom 3 shares pairs with both other members of its group, yet it is reported once.
  EXPECT_EQ(qvx_test::count(out, " %DGSETRG-ERR: unknown reference coordinates for atom \"A   -3   -RES -C3  \""), 1)
      << out;
  EXPECT_NE(out.find("Unknown main coordinate set"), std::string::npos) << out;
}

TEST_F(DgSetup, RigidGroupCapacity) {
  dg_test::atoms(2);
  // The capacity follows from the atom count given here: with two atoms a third group is refused
  // and the first two stay.
  DgGroups g(2);
  const I8 one[] = {1}, many[] = {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1};
  std::string out = dg_test::output([&] {
    dggroup(one, 1, 0.1, 2, g), dggroup(one, 1, 0.1, 2, g), dggroup(one, 1, 0.1, 2, g);
  });
  EXPECT_EQ(g.count, 2);
  EXPECT_NE(out.find("number of rigid groups exceeded."), std::string::npos) << out;
  DgGroups h(2);
  // One group can also be too long. Its 21 entries repeat two atoms, so it is the number of
  // entries that counts; the group is refused whole and the count stays 0.
  out = dg_test::output([&] { dggroup(many, 21, 0.1, 2, h); });
  EXPECT_EQ(h.count, 0);
  EXPECT_NE(out.find("total number of selectable atoms exceeded."), std::string::npos) << out;
}

// Restraints in the flat arrays that dgsetno reads. Each list of ends starts with 0, so item k
// runs from entry k - 1 up to entry k. One restraint with a single alternative followed by one
// with two gives altend = {0, 1, 3}.
struct Noe {
  // sq holds an offset for each restraint class and is indexed by the class number: 0 for class 1
  // and 0.25 for class 2.
  std::vector<R8> d, low, high, sq{0.0, 0.0, 0.25};
  std::vector<I8> altend{0}, at1end{0}, atlst1, at2end{0}, atlst2, cls, part;
  void add(R8 dist, R8 minus, R8 plus, std::vector<std::vector<I8>> alternatives, I8 partition = -1, I8 c = 1) {
    d.push_back(dist), low.push_back(minus), high.push_back(plus), cls.push_back(c), part.push_back(partition);
    // Alternatives come as consecutive pairs of atom sets, first side then second, so the list
    // must have an even length.
    for (std::size_t a = 0; a < alternatives.size(); a += 2) {
      for (const I8 x : alternatives[a]) atlst1.push_back(x);
      for (const I8 x : alternatives[a + 1]) atlst2.push_back(x);
      at1end.push_back(static_cast<I8>(atlst1.size())), at2end.push_back(static_cast<I8>(atlst2.size()));
    }
    // The leading 0 of at1end is not an alternative, hence the - 1.
    altend.push_back(static_cast<I8>(at1end.size()) - 1);
  }
  DgNoeInput input(I8 test_set) const {
    // The result points into these vectors: it must not outlive this object, and a later add() may
    // move the data and leave it dangling.
    return {static_cast<I8>(d.size()), d.data(), low.data(), high.data(), altend.data(), at1end.data(),
            atlst1.data(), at2end.data(), atlst2.data(), cls.data(), part.data(), sq.data(), test_set};
  }
};

TEST_F(DgSetup, NoeRestraints) {
  dg_test::atoms(8);
  Noe noe;
  noe.add(4.0, 2.2, 1.0, {{1}, {2}});
  noe.add(3.0, 1.0, 1.0, {{3}, {4}, {3}, {5}});  // two OR alternatives
  noe.add(3.0, 1.0, 1.0, {{4}, {5}}, 2);          // in the test set
  noe.add(5.0, 1.0, 0.5, {{6, 7}, {8}}, -1, 2);  // SQOFfset 0.25; 6 and 7 are 0.75 from their centroid
  Matrix mx(8);
  // Partition 2 is named as the test set, so the third restraint must be left out.
  const std::string out = dg_test::output([&] { dgsetno(mx.b, noe.input(2), true); });
  EXPECT_EQ(mx.b.upper(1, 2), 5.0f);
  EXPECT_EQ(mx.b.lower(1, 2), static_cast<R4>(4.0 - 2.2));
  // The ambiguous restraint bounds neither of its pairs, and the test-set restraint does not bound
  // 4-5.
  for (auto [i, j] : {std::pair{3, 4}, {3, 5}, {4, 5}}) EXPECT_EQ(mx.b.upper(i, j), 1.0e10f) << i << "-" << j;
  // The offset of 0.25 lowers the upper bound alone, while the centroid distance of 0.75 widens
  // both: 5.0 + 0.5 - 0.25 + 0.75 = 6.0 above and 5.0 - 1.0 - 0.75 = 3.25 below.
  EXPECT_FLOAT_EQ(mx.b.upper(6, 8), 6.0f);
  EXPECT_FLOAT_EQ(mx.b.lower(7, 8), 3.25f);
  EXPECT_TRUE(qvx_test::has_line(out, " ambiguous restraint ignored at NOE #     2")) << out;
  EXPECT_TRUE(qvx_test::has_line(out, " Pseudoatom correction applied to NOE #     4")) << out;
  EXPECT_TRUE(qvx_test::has_line(out, " distance range after correction:     6.0000    3.2500")) << out;

  // A set member without reference coordinates: no correction from then on.
  cnstd.REFX[7] = 9999.0;
  Matrix off(8);
  // The last argument is false here, which silences the note on the correction; the warning about
  // a missing coordinate must still appear.
  const std::string warned = dg_test::output([&] { dgsetno(off.b, noe.input(0), false); });
  EXPECT_TRUE(qvx_test::has_line(
      warned, " %DGSETNO-WRN: unknown reference coordinates for atom \"A   -7   -RES -C7  \"")) << warned;
  EXPECT_TRUE(qvx_test::has_line(warned, "               Automatic pseudoatom correction wont be applied.")) << warned;
  // Without the 0.75 the bounds are 5.0 + 0.5 - 0.25 = 5.25 and 5.0 - 1.0 = 4.0.
  EXPECT_FLOAT_EQ(off.b.upper(6, 8), 5.25f);
  EXPECT_FLOAT_EQ(off.b.lower(6, 8), 4.0f);
  EXPECT_EQ(off.b.upper(4, 5), 4.0f);  // test set 0 leaves nothing out
}

// One error report, the given line among it; none at all when report is nullptr.
void expect_report(const std::string& out, const char* report, const char* name) {
  if (report) {
    EXPECT_EQ(qvx_test::count(out, "error encountered"), 1) << name << "\n" << out;
    EXPECT_TRUE(qvx_test::has_line(out, report)) << name << "\n" << out;
  } else {
    // An accepted input must print nothing at all, not merely no error.
    EXPECT_EQ(out, "") << name;
  }
}

// An upper bound below 0 after the pseudoatom correction is refused with
// one level -5 report, at the pair where it arises; the restraints after it
// are not read. A lower bound below 0 tightens nothing and is kept.
TEST_F(DgSetup, NoeUpperBoundsBelowZeroAreRefused) {
  struct Case {
    const char* name;
    R8 d, minus, plus;
    std::vector<I8> first, second;
    const char* report;  // nullptr: accepted
    R4 upper;            // U(1, 3) afterwards
  };
  // The upper bound is d + plus: -1.0 + 0.2 = -0.8 is refused and -1.0 + 1.0 = 0 is accepted, so
  // the limit itself is allowed. The second case lies 1.0e-7 below it and shows that no tolerance
  // is applied.
  const Case cases[] = {
      {"negative upper", -1.0, 0.2, 0.2, {1}, {3},
       " %DGSETNO error encountered: NOE #2 gives \"A   -1   -RES -C1  \" and \"A   -3   -RES -C3  \" the upper "
       "bound -8.000E-01, below 0.",
       1.0e10f},
      {"upper just below 0", 0.0, 0.0, -1.0e-7, {1}, {3},
       " %DGSETNO error encountered: NOE #2 gives \"A   -1   -RES -C1  \" and \"A   -3   -RES -C3  \" the upper "
       "bound -1.000E-07, below 0.",
       1.0e10f},
      // atoms 1 and 2 lie 0.75 from their centroid: -0.2 + 0.75 after the correction
      {"lifted by the correction", -1.0, 0.2, 0.8, {1, 2}, {3}, nullptr, 0.55f},
      {"upper 0", -1.0, 0.2, 1.0, {1}, {3}, nullptr, 0.0f},
      {"negative lower", 1.0, 3.0, 1.0, {1}, {3}, nullptr, 2.0f},
  };
  dg_test::atoms(4);
  for (const Case& c : cases) {
    Noe noe;
    // The restraint under test is the second of three. The one before it must take effect in every
    // case, and the one after it, on pair 1-4, only when the second is accepted; this shows where
    // the reading stopped.
    noe.add(4.0, 1.0, 1.0, {{2}, {4}});
    noe.add(c.d, c.minus, c.plus, {c.first, c.second});
    noe.add(4.0, 1.0, 1.0, {{1}, {4}});
    Matrix mx(4);
    bool accepted = false;
    const std::string out = dg_test::output([&] { accepted = dgsetno(mx.b, noe.input(0), false); });
    EXPECT_EQ(accepted, c.report == nullptr) << c.name << "\n" << out;
    EXPECT_FLOAT_EQ(mx.b.upper(1, 3), c.upper) << c.name;
    // The lower bound d - minus is negative in each case, down to 1.0 - 3.0 = -2.0, and leaves the
    // initial 0 in place.
    EXPECT_EQ(mx.b.lower(1, 3), 0.0f) << c.name;
    EXPECT_EQ(mx.b.upper(2, 4), 5.0f) << c.name;
    EXPECT_EQ(mx.b.upper(1, 4), c.report ? 1.0e10f : 5.0f) << c.name;
    expect_report(out, c.report, c.name);
  }
}

// A bond length from the parameters that puts b + BACC below 0 is refused
// at that bond, the bonds after it not read; from the reference coordinates
// the same bond is a distance and is taken. An upper bound of exactly 0 runs.
TEST_F(DgSetup, BondUpperBoundsBelowZeroAreRefused) {
  struct Case {
    const char* name;
    R8 length, bacc;
    const char* reference;
    const char* report;  // nullptr: accepted
    R4 upper;            // U(2, 3) afterwards
  };
  // With PARA the upper bound is the length plus the accuracy: -1.52 + 0.01 = -1.51 and -0.0100001
  // + 0.01 = -1.0e-7 are refused, and -0.01 + 0.01 = 0 passes. With COOR it is the 1.5 between
  // atoms 2 and 3 plus 0.01.
  const Case cases[] = {
      {"negative length", -1.52, 0.01, "PARA",
       " %DGSETEN error encountered: bond #2 gives \"A   -2   -RES -C2  \" and \"A   -3   -RES -C3  \" the upper "
       "bound -1.510E+00, below 0.",
       1.0e10f},
      {"just below -BACC", -0.0100001, 0.01, "PARA",
       " %DGSETEN error encountered: bond #2 gives \"A   -2   -RES -C2  \" and \"A   -3   -RES -C3  \" the upper "
       "bound -1.000E-07, below 0.",
       1.0e10f},
      {"upper 0", -0.01, 0.01, "PARA", nullptr, 0.0f},
      {"reference coordinates", -1.52, 0.01, "COOR", nullptr, 1.51f},
  };
  for (const Case& c : cases) {
    // Rebuilt for every case because bond() appends; otherwise the bonds of earlier cases would
    // stay in the list and shift the number in the report.
    dg_test::atoms(4);
    dg_test::bond(1, 2, 1.5), dg_test::bond(2, 3, c.length), dg_test::bond(3, 4, 1.5);
    dg_test::terms_on({BOND});
    Matrix mx(4);
    bool accepted = false;
    const std::string out = dg_test::output([&] { accepted = dgseten(mx.b, c.bacc, 0, 0, 0, c.reference); });
    EXPECT_EQ(accepted, c.report == nullptr) << c.name << "\n" << out;
    EXPECT_FLOAT_EQ(mx.b.upper(2, 3), c.upper) << c.name;
    EXPECT_FLOAT_EQ(mx.b.upper(1, 2), 1.51f) << c.name;
    // The bond after the refused one keeps its unset bound, while the one before it was already
    // set.
    EXPECT_EQ(mx.b.upper(3, 4), c.report ? 1.0e10f : 1.51f) << c.name;
    expect_report(out, c.report, c.name);
  }
}

TEST_F(DgSetup, Exclusions) {
  dg_test::atoms(5);
  DgExclusions none;
  dg_test::output([&] { none = dgsetnx(); });
  EXPECT_EQ(dgsetnx_count(), 0);
  // The pointer list has one entry more than there are atoms, so it is six zeros for five atoms
  // without bonds.
  EXPECT_EQ(none.ptr, std::vector<I8>(6, 0));
  dg_test::bond(1, 2, 1.5), dg_test::bond(2, 3, 1.5), dg_test::bond(3, 4, 1.5);
  // Three bonds and the 1-3 pairs 1-3 and 2-4 make five pairs, and each is listed under both of
  // its atoms.
  EXPECT_EQ(dgsetnx_count(), 10);
  DgExclusions x;
  const std::string out = dg_test::output([&] { x = dgsetnx(); });
  EXPECT_TRUE(qvx_test::has_line(out, " DGSETNX: found     10 exclusions (1--2, 1--3) for repulsive lower bounds."))
      << out;
  // Running totals of 2, 3, 3, 2 and 0 partners; atom 5 has no bond, so its range is empty.
  EXPECT_EQ(x.ptr, (std::vector<I8>{0, 2, 5, 8, 10, 10}));
  auto partners = [&](I8 a) {
    std::vector<I8> p(x.partners.begin() + x.ptr[a - 1], x.partners.begin() + x.ptr[a]);
    // Sorted because the test does not depend on the order of partners within an atom's range.
    std::sort(p.begin(), p.end());
    return p;
  };
  EXPECT_EQ(partners(1), (std::vector<I8>{2, 3}));
  EXPECT_EQ(partners(2), (std::vector<I8>{1, 3, 4}));
  EXPECT_EQ(partners(3), (std::vector<I8>{1, 2, 4}));
  EXPECT_EQ(partners(4), (std::vector<I8>{2, 3}));
}

// Van der Waals lower bounds of one position of a substructure matrix: the
// 1-2 and 1-3 partners and pairs whose upper bound is not above the radius
// keep their lower bounds; REPEl scales the radius.
TEST_F(DgSetup, VanDerWaalsLowerBounds) {
  dg_test::atoms(6);
  dg_test::bond(1, 2, 1.5), dg_test::bond(2, 3, 1.5);
  // One type for all atoms, so a single table entry decides the radius of every pair.
  for (I8 i = 1; i <= 6; ++i) imtf.CHEMIDX[i] = 1;
  para.LJRMIN[ljx(1, 1)] = 3.0;
  DgExclusions x;
  dg_test::output([&] { x = dgsetnx(); });
  // Positions and atom numbers differ at the end: position 5 is atom 6. The exclusions are stored
  // by atom, so dgsetnn has to translate.
  const I8 index[] = {1, 2, 3, 4, 6};  // positions 1..5
  for (const R8 repel : {0.0, 0.8}) {
    SCOPED_TRACE(repel);
    nbnd.REPEL = repel;
    Matrix mx(5);
    // The upper bound of 2.0 is below the radius in both rounds, 3.0 and 0.8 * 3.0 = 2.4, so
    // raising the lower bound would contradict it.
    mx.b.set_upper(1, 5, 2.0);   // atom 6: not above the radius
    // At the full radius 2.6 is raised to 3.0; at 2.4 it is already the stricter bound and must
    // stay.
    mx.b.set_lower(1, 4, 2.6);   // atom 4: already higher at REPEl 0.8
    dgsetnn(1, index, mx.b, x);
    const R8 q = repel > 0 ? 3.0 * repel : 3.0;
    EXPECT_EQ(mx.b.lower(1, 2), 0.0f);  // bonded
    EXPECT_EQ(mx.b.lower(1, 3), 0.0f);  // 1-3
    EXPECT_EQ(mx.b.lower(1, 4), static_cast<R4>(std::max(q, 2.6)));
    EXPECT_EQ(mx.b.lower(1, 5), 0.0f);
    // Atoms 2 and 4 are not excluded from each other; their bound stays 0 because the call was
    // made for position 1.
    EXPECT_EQ(mx.b.lower(2, 4), 0.0f);  // only position 1's pairs
  }
  // The setting is global and would scale the radii of later tests.
  nbnd.REPEL = 0.0;
}

// The bond chains from adjacency lists against every bond tested against
// every other, on two fused rings where the order of the chains matters.
TEST_F(DgSetup, BondChainsMatchTheQuadraticScan) {
  dg_test::atoms(9);
  const std::vector<std::pair<I8, I8>> bonds{{1, 2}, {2, 3}, {3, 4}, {4, 1}, {4, 5}, {5, 6}, {6, 7}, {7, 3},
                                             {7, 8}, {8, 9}, {2, 9}};
  for (auto [i, j] : bonds) dg_test::bond(i, j, 1.5 + 0.01 * static_cast<R8>(i));
  // Moves the atoms off the line on which atoms() puts them, so that the chains have varied
  // geometry.
  for (I8 a = 1; a <= 9; ++a) coord.Y[a] = std::sin(1.7 * static_cast<R8>(a));
  Matrix seed(9);
  for (I8 i = 1; i <= 9; ++i)
    for (I8 j = i + 1; j <= 9; ++j) {
      const R8 d = std::hypot(coord.X[i] - coord.X[j], coord.Y[i] - coord.Y[j]);
      // Near pairs get bounds 5 percent either side of their distance, and the others stay unset,
      // so the chains meet both kinds.
      if (d < 3.6) seed.b.tighten(i, j, d * 1.05, d * 0.95);
    }
  // The copies own their elements, so the two methods start from the same values without touching
  // each other's matrix or the seed.
  Matrix fast(seed), slow(seed);
  dg_bond_chains(fast.b);
  dg_test::scan_bond_chains(slow.b);
  // Compared byte by byte: a chain can read bounds that an earlier one tightened, so another order
  // could change the result.
  EXPECT_EQ(0, std::memcmp(fast.m.data(), slow.m.data(), fast.m.size() * sizeof(R4)));
  // Guards against agreement for the wrong reason, when neither method had changed anything.
  EXPECT_NE(0, std::memcmp(fast.m.data(), seed.m.data(), fast.m.size() * sizeof(R4)));
}

}  // namespace
