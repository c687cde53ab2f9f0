// Bond, angle and torsion terms of the structure: kernels against hand values
// and finite differences, the analysis record, and the type-based look-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/bonded.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/records.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/gradient_check.hpp"

namespace {

using qvx_test::expect_gradient;

using namespace qvx;

// Radians per degree, so 110.0 * DEG is about 1.92. Angles and phases go into the tables in
// radians.
constexpr R8 DEG = 1.0 / RD2DEG;

struct P {
  R8 x, y, z;
};

// Atom numbers are 1-based, so at[0] lands in slot 1 and slot 0 stays untouched. NATOM becomes the
// size of the list, and slots past it keep the coordinates of earlier calls.
void place(const std::vector<P>& at) {
  imtf.NATOM = static_cast<I8>(at.size());
  for (std::size_t k = 0; k < at.size(); ++k) {
    const I8 i = static_cast<I8>(k) + 1;
    coord.X[i] = at[k].x;
    coord.Y[i] = at[k].y;
    coord.Z[i] = at[k].z;
  }
}

// Covers slots 0 to 8, enough for the small systems whose gradient is checked. The 151-atom chain
// goes past this range, but that test reads no gradient.
void clear_gradient() {
  for (I8 i = 0; i <= 8; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
}

// Root of the summed squares over all atoms. A lone bond pulls its two atoms with equal and
// opposite force g, so the norm is g * sqrt(2), which is where that factor in the bond cases comes
// from.
R8 grad_norm() {
  R8 s = 0.0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) s += deriv.DX[i] * deriv.DX[i] + deriv.DY[i] * deriv.DY[i] + deriv.DZ[i] * deriv.DZ[i];
  return std::sqrt(s);
}


// The engine keeps its state in globals that outlive a test, so each test starts by resetting the
// counts, flags, names and gradient it could inherit. Array entries beyond that, such as force
// constants and the look-up request flags, are not reset, and a test that depends on them sets
// them itself.
class Bonded : public testing::Test {
 protected:
  void SetUp() override {
    timer.bomlev = -2;  // a look-up error returns, as in a run that goes on
    imtf.NBOND = imtf.NTHETA = imtf.NPHI = imtf.NIMPHI = 0;
    ipara.NBONDPAR = ipara.NANGLPAR = ipara.NDIHEPAR = ipara.NIMPRPAR = 0;
    // With the update flags at zero the energy routines use the constants a test writes straight
    // into mtf. A look-up test raises its own flag to have them filled from the parameter tables.
    upcod = Upcod{0, 0, 0, 0};
    // Each atom gets a distinct name, A1 to A8, which the expected missing-parameter report
    // prints.
    for (I8 i = 1; i <= 8; ++i) {
      cmtf.CHEMICAL[i].set("C");
      cmtf.SEGID[i].set("MAIN");
      cmtf.RESID[i].set("1");
      cmtf.NAME[i].set("A" + std::to_string(i));
    }
    clear_gradient();
  }
  // The level is global too, so it goes back to 0 for tests outside this fixture.
  void TearDown() override { timer.bomlev = 0; }
  // Code 0 for each atom leaves no term out of the selected pair.
  I8 codes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// The energy is w * k * (r - b0)^2. At 1.7 that is 100 * 0.04 = 4, with a slope of 2 * 100 * 0.2 =
// 40 on each atom. Coincident atoms count as 1e-5 apart, which gives an energy near 225, and their
// zero difference vector gives no gradient.
TEST_F(Bonded, BondEnergyCases) {
  struct Case {
    const char* what;
    R8 dx;
    I8 c1, c2;
    R8 w, energy, grad;
  };
  // k = 100, b0 = 1.5
  const Case cases[] = {
      {"at equilibrium", 1.5, 0, 0, 1.0, 0.0, 0.0},
      {"stretched", 1.7, 0, 0, 1.0, 100 * 0.04, 2 * 100 * 0.2 * std::sqrt(2.0)},
      {"half weight", 1.7, 0, 0, 0.5, 50 * 0.04, 100 * 0.2 * std::sqrt(2.0)},
      {"both atoms only in the first set", 1.7, 1, 1, 1.0, 0.0, 0.0},
      {"one atom in each set", 1.7, 1, -1, 1.0, 100 * 0.04, 2 * 100 * 0.2 * std::sqrt(2.0)},
      {"coincident atoms", 0.0, 0, 0, 1.0, 100 * (1e-5 - 1.5) * (1e-5 - 1.5), 0.0},
  };
  const I8 ib = 1, jb = 2;
  const R8 k = 100.0, b0 = 1.5;
  for (const Case& c : cases) {
    place({{0, 0, 0}, {c.dx, 0, 0}});
    clear_gradient();
    const I8 cd[2] = {c.c1, c.c2};
    // Starting from -1 shows that the kernel assigns its results: an excluded bond must give
    // exactly 0, not leave the old value or add to it.
    R8 e1 = -1, e2 = -1;
    // The second weight is twice the first, so e2 must be twice e1, while the expected gradient
    // follows the first weight alone.
    ebond2(e1, e2, &ib, &jb, cd, 1, &k, &b0, "NOAN", c.w, 2.0 * c.w);
    EXPECT_NEAR(e1, c.energy, 1e-9) << c.what;
    EXPECT_NEAR(e2, 2.0 * c.energy, 1e-9) << c.what;
    EXPECT_NEAR(grad_norm(), c.grad, 1e-9) << c.what;
    EXPECT_TRUE(std::isfinite(deriv.DX[1])) << c.what;
  }
}

TEST_F(Bonded, BondBatchesMatchSingleBonds) {
  // 150 bonds cross two batch boundaries; some are outside the pair.
  std::vector<P> at;
  for (int i = 0; i < 151; ++i) at.push_back({0.9 * i, std::sin(i * 0.7), std::cos(i * 0.3)});
  place(at);
  std::vector<I8> ib, jb, cd(151, 0);
  std::vector<R8> k, b0;
  // Force constants and lengths differ from bond to bond, so a batch that mixed up its indices
  // would change the total.
  for (int n = 0; n < 150; ++n) {
    ib.push_back(n + 1);
    jb.push_back(n + 2);
    k.push_back(100 + n);
    b0.push_back(1.0 + 0.001 * n);
  }
  // Atoms 0, 7, ..., 147 (counted from zero) get a large code, which drops each bond touching one
  // of them. Bond 0 goes, and two bonds for each of the other 21 atoms, so 43 drop out and 107
  // remain.
  for (int i = 0; i < 151; i += 7) cd[static_cast<std::size_t>(i)] = 9999;
  R8 total = 0, unused = 0;
  ebond2(total, unused, ib.data(), jb.data(), cd.data(), 150, k.data(), b0.data(), "NOAN", 1.0, 1.0);
  R8 sum = 0;
  for (std::size_t n = 0; n < 150; ++n) {
    R8 e = 0;
    if (cd[n] + cd[n + 1] > 1) continue;
    // The bond and constant pointers move on with n, but the code array is passed from its start
    // because it is indexed by atom number, not by bond. The analysis mode returns the energy as
    // well.
    ebond2(e, unused, &ib[n], &jb[n], cd.data(), 1, &k[n], &b0[n], "ANAL", 1.0, 1.0);
    sum += e;
  }
  // The tolerance is relative because the two sums may round differently.
  EXPECT_NEAR(total, sum, 1e-9 * sum);
}

TEST_F(Bonded, AnglesAndUreyBradley) {
  place({{1.2, 0.1, 0.0}, {0, 0, 0}, {-0.3, 1.1, 0.2}});
  imtf.NTHETA = 1;
  imtf.ANGL1[1] = 1;
  imtf.ANGL2[1] = 2;
  imtf.ANGL3[1] = 3;
  mtf.ANGLFC[1] = 50.0;
  mtf.ANGLEQ[1] = 109.5 * DEG;
  mtf.UBFC[1] = 0.0;
  mtf.UBEQ[1] = 0.0;
  R8 unused;
  // The constants are read from mtf at each call, so the same lambda serves for the plain angle
  // and again after the Urey-Bradley values are set.
  const auto energy = [&] {
    R8 e = 0;
    eangle(e, unused, codes, "NOAN", 1.0, 1.0);
    return e;
  };
  expect_gradient(energy);
  const R8 plain = energy();
  // Urey-Bradley adds k_ub (r13 - s0)^2 with its own gradient.
  mtf.UBFC[1] = 20.0;
  mtf.UBEQ[1] = 2.4;
  // Atom 1 minus atom 3: 1.2 + 0.3, 0.1 - 1.1 and 0 - 0.2. That makes r13 about 1.814 and the
  // extra energy about 6.87.
  const R8 dx = 1.5, dy = -1.0, dz = -0.2;
  const R8 r13 = std::sqrt(dx * dx + dy * dy + dz * dz);
  EXPECT_NEAR(energy() - plain, 20.0 * (r13 - 2.4) * (r13 - 2.4), 1e-10);
  expect_gradient(energy);
}

// One angle is passed straight to the kernel, without the drivers' counts and tables. The variable
// e is reused throughout, so each check also relies on the kernel overwriting the previous result.
TEST_F(Bonded, AngleEdgeCasesAndAnalysis) {
  const I8 i = 1, j = 2, k = 3;
  const R8 kf = 40.0;
  R8 e = 0, unused;
  // Linear with theta0 = pi: nothing.
  place({{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}});
  R8 t0 = M_PI;
  eangle2(e, unused, &i, &j, &k, codes, 1, &kf, &t0, "NOAN", 1.0, 1.0);
  EXPECT_NEAR(e, 0.0, 1e-12);
  EXPECT_NEAR(grad_norm(), 0.0, 1e-12);
  // Linear with theta0 below pi: the floored sine keeps it finite.
  t0 = 2.0;
  eangle2(e, unused, &i, &j, &k, codes, 1, &kf, &t0, "NOAN", 1.0, 1.0);
  // 40 * (3.1416 - 2)^2 is about 52.1. The energy needs the angle alone; the sine matters to the
  // gradient, which is tested just for being finite.
  EXPECT_NEAR(e, kf * (M_PI - 2.0) * (M_PI - 2.0), 1e-9);
  EXPECT_TRUE(std::isfinite(grad_norm()));
  // Three atoms only in the first set are not in the pair; two and one are.
  const I8 first[3] = {1, 1, 1}, mixed[3] = {1, 1, -1};
  // A right angle at atom 2. It serves the set selection here and the 90 degrees of the analysis
  // record below.
  place({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}});
  eangle2(e, unused, &i, &j, &k, first, 1, &kf, &t0, "NOAN", 1.0, 1.0);
  EXPECT_EQ(e, 0.0);
  eangle2(e, unused, &i, &j, &k, mixed, 1, &kf, &t0, "NOAN", 1.0, 1.0);
  EXPECT_GT(e, 0.0);
  // Analysis reports degrees.
  t0 = 110.0 * DEG;
  // A null code pointer applies no selection. The equilibrium angle goes in as radians and the
  // record returns it in degrees, but the energy is still computed from radians: 40 * 0.349^2,
  // about 4.87.
  eangle2(e, unused, &i, &j, &k, nullptr, 1, &kf, &t0, "ANAL", 1.0, 1.0);
  EXPECT_NEAR(pickc.GEOM, 90.0, 1e-9);
  EXPECT_NEAR(pickc.EQUI, 110.0, 1e-9);
  EXPECT_NEAR(pickc.DELT, -20.0, 1e-9);
  EXPECT_NEAR(pickc.ENER, kf * std::pow(20.0 * DEG, 2), 1e-9);
  EXPECT_EQ(pickc.CONS, kf);
}

TEST_F(Bonded, BondAnalysisRecord) {
  place({{0, 0, 0}, {0, 2.0, 0}});
  const I8 ib = 1, jb = 2;
  const R8 k = 10.0, b0 = 1.5;
  // A marker value: the field must still hold 7 after the call.
  pickc.PERI = 7.0;
  R8 e, unused;
  // The weight of 0.5 scales the recorded energy, 0.5 * 10 * 0.5^2 = 1.25, while the recorded
  // force constant stays at the unweighted 10.
  ebond2(e, unused, &ib, &jb, nullptr, 1, &k, &b0, "ANAL", 0.5, 1.0);
  EXPECT_DOUBLE_EQ(pickc.GEOM, 2.0);
  EXPECT_DOUBLE_EQ(pickc.ENER, 0.5 * 10.0 * 0.25);
  EXPECT_DOUBLE_EQ(pickc.EQUI, 1.5);
  EXPECT_DOUBLE_EQ(pickc.CONS, 10.0);
  EXPECT_DOUBLE_EQ(pickc.DELT, 0.5);
  EXPECT_EQ(pickc.PERI, 7.0);  // not a bond's field
}

// A skewed four-atom chain for the torsion terms.
void chain() { place({{1.1, 0.9, 0.2}, {0.0, 0.0, 0.0}, {1.5, 0.1, -0.1}, {2.3, -0.8, 0.9}}); }

TEST_F(Bonded, DihedralAndImproperGradients) {
  chain();
  imtf.NPHI = 2;  // a multiple dihedral: two terms on the same atoms
  for (I8 d = 1; d <= 2; ++d) {
    imtf.DIHE1[d] = 1;
    imtf.DIHE2[d] = 2;
    imtf.DIHE3[d] = 3;
    imtf.DIHE4[d] = 4;
  }
  // The terms differ in periodicity and phase, so the gradient check covers a sum in which neither
  // term can stand in for the other.
  mtf.DIHEFC[1] = 1.4, imtf.DIHEPER[1] = 3, mtf.DIHEPH[1] = 0.0;
  mtf.DIHEFC[2] = 0.6, imtf.DIHEPER[2] = 2, mtf.DIHEPH[2] = 180.0 * DEG;
  imtf.NIMPHI = 1;
  imtf.IMPR1[1] = 1, imtf.IMPR2[1] = 2, imtf.IMPR3[1] = 3, imtf.IMPR4[1] = 4;
  // Periodicity 0 selects the harmonic form k * (phi - phi0)^2 instead of a cosine term.
  mtf.IMPRFC[1] = 30.0, imtf.IMPRPER[1] = 0, mtf.IMPRPH[1] = 10.0 * DEG;
  R8 unused;
  expect_gradient([&] {
    R8 e = 0;
    edihe(e, unused, codes, "NOAN", 1.0, 1.0);
    return e;
  });
  expect_gradient([&] {
    R8 e = 0;
    eimpr(e, unused, codes, "NOAN", 1.0, 1.0);
    return e;
  });
}

// Sets the table size to e, so entries must be written in rising order from 1; writing a lower one
// later would cut off those above it.
void bond_entry(I8 e, const char* a, const char* b, R8 k, R8 len) {
  cpara.BONDPARI[e].set(a);
  cpara.BONDPARJ[e].set(b);
  para.BONDPARFORCE[e] = k;
  para.BONDPARLEN[e] = len;
  ipara.NBONDPAR = e;
}

// The atoms are typed OH-CA while the table holds CA-OH, so the match needs the reversed order.
// Entry 2 then supplies 450 and 1.36, and a length of 1.46 gives 450 * 0.1^2 = 4.5.
TEST_F(Bonded, BondLookupEitherOrientation) {
  bond_entry(1, "CA", "HA", 340.0, 1.08);
  bond_entry(2, "CA", "OH", 450.0, 1.36);
  cmtf.CHEMICAL[1].set("OH");
  cmtf.CHEMICAL[2].set("CA");
  imtf.NBOND = 1;
  imtf.BOND1[1] = 1, imtf.BOND2[1] = 2;
  qmtf.QBONDFC[1] = qmtf.QBONDEQ[1] = 1;
  EXPECT_EQ(binbon(cmtf.CHEMICAL[1], cmtf.CHEMICAL[2]), 2);
  EXPECT_EQ(binbon(cmtf.CHEMICAL[2], cmtf.CHEMICAL[1]), 2);
  // Asks ebond to fill the constants from the table before it computes the energy. The flag drops
  // back to 0 once each requested value was found.
  upcod.UPBOND = 1;
  place({{0, 0, 0}, {1.46, 0, 0}});
  R8 e = 0, unused;
  ebond(e, unused, codes, "NOAN", 1.0, 1.0);
  EXPECT_EQ(upcod.UPBOND, 0);
  EXPECT_EQ(mtf.BONDFC[1], 450.0);
  EXPECT_EQ(mtf.BONDEQ[1], 1.36);
  EXPECT_NEAR(e, 450.0 * 0.01, 1e-9);
}

TEST_F(Bonded, MissingParametersAreReportedAgainAtTheNextEvaluation) {
  cmtf.CHEMICAL[1].set("OH");
  cmtf.CHEMICAL[2].set("CA");
  imtf.NBOND = 1;
  imtf.BOND1[1] = 1, imtf.BOND2[1] = 2;
  // The force constant is requested from the table and the length is not, so the report names the
  // energy constant alone.
  qmtf.QBONDFC[1] = 1;
  qmtf.QBONDEQ[1] = 0;
  mtf.BONDFC[1] = 0.0;
  upcod.UPBOND = 1;
  place({{0, 0, 0}, {1.46, 0, 0}});
  R8 e = 0, unused;
  testing::internal::CaptureStdout();
  ebond(e, unused, codes, "NOAN", 1.0, 1.0);
  ebond(e, unused, codes, "NOAN", 1.0, 1.0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string report =
      " %CODBON-ERR: missing bond parameters %%%%%%%%%%%%%%%%%%%%%%%%%%\n"
      "  bond energy constant missing.\n"
      "  ATOM1: SEGId=\"MAIN\",  RESId=\"1   \",  NAME=\"A1  \",  CHEMical=\"OH  \"\n"
      "  ATOM2: SEGId=\"MAIN\",  RESId=\"1   \",  NAME=\"A2  \",  CHEMical=\"CA  \"\n"
      " " + std::string(63, '%') + "\n";
  const std::size_t first = out.find(report);
  // Must stop here on failure: npos + 1 wraps to 0, and the next search would start from the
  // beginning.
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(report, first + 1), std::string::npos) << "second evaluation silent:\n" << out;
  EXPECT_NE(out.find(" %CODBON error encountered: program will be aborted."), std::string::npos);
  // A failed look-up leaves the flag up, which is what makes the second evaluation search and
  // report again.
  EXPECT_EQ(upcod.UPBOND, 1);
  // Once the parameter exists the next evaluation fills it in and settles.
  bond_entry(1, "CA", "OH", 450.0, 1.36);
  // Set by hand because the length was not requested from the table, so the look-up does not
  // supply it.
  mtf.BONDEQ[1] = 1.36;
  ebond(e, unused, codes, "NOAN", 1.0, 1.0);
  EXPECT_EQ(upcod.UPBOND, 0);
  EXPECT_EQ(mtf.BONDFC[1], 450.0);
}

// Like bond_entry, this sets the table size to e. Terms of a multiple dihedral are neighbouring
// entries with the same four types, and their position in that run is the term number.
void dihe_entry(I8 e, const char* a, const char* b, const char* c, const char* d, R8 k, I8 n, R8 ph) {
  cpara.DIHEPARI[e].set(a);
  cpara.DIHEPARJ[e].set(b);
  cpara.DIHEPARK[e].set(c);
  cpara.DIHEPARL[e].set(d);
  para.DIHEPARFORCE[e] = k;
  ipara.DIHEPARPERIOD[e] = n;
  para.DIHEPARPHASE[e] = ph;
  ipara.NDIHEPAR = e;
}

TEST_F(Bonded, MultipleDihedralTermsAndWildcards) {
  // Ordered keys: two terms for A B C D, three for the wildcard X B C X.
  dihe_entry(1, "A", "B", "C", "D", 1.0, 1, 0.0);
  dihe_entry(2, "A", "B", "C", "D", 2.0, 2, 0.0);
  dihe_entry(3, "X", "B", "C", "X", 3.0, 3, 0.0);
  dihe_entry(4, "X", "B", "C", "X", 4.0, 4, 0.0);
  dihe_entry(5, "X", "B", "C", "X", 5.0, 5, 0.0);
  const char* t[4] = {"A", "B", "C", "D"};
  for (I8 i = 1; i <= 4; ++i) cmtf.CHEMICAL[i].set(t[i - 1]);
  // Three dihedrals on the same four atoms: each repeat asks for the next term, so they stand for
  // terms 1, 2 and 3.
  imtf.NPHI = 3;
  for (I8 d = 1; d <= 3; ++d) {
    imtf.DIHE1[d] = 1, imtf.DIHE2[d] = 2, imtf.DIHE3[d] = 3, imtf.DIHE4[d] = 4;
    qmtf.QDIHEFC[d] = qmtf.QDIHEPH[d] = qmtf.QDIHEPER[d] = 1;
  }
  // The same torsion written backwards finds the same entries.
  EXPECT_EQ(bindih(Name4("D"), Name4("C"), Name4("B"), Name4("A"), 2), 2);
  // The last argument is the term number. A B C D has two terms, and bindih does not turn to the
  // wildcard by itself; coddih does that, as the third dihedral below shows.
  EXPECT_EQ(bindih(Name4("A"), Name4("B"), Name4("C"), Name4("D"), 3), 0);
  // The arrays are 1-based while coddih takes pointers to the first element, hence the + 1. It
  // returns the number of dihedrals left without parameters.
  EXPECT_EQ(coddih(3, imtf.DIHE1 + 1, imtf.DIHE2 + 1, imtf.DIHE3 + 1, imtf.DIHE4 + 1, mtf.DIHEFC + 1, mtf.DIHEPH + 1,
                   imtf.DIHEPER + 1, qmtf.QDIHEFC + 1, qmtf.QDIHEPH + 1, qmtf.QDIHEPER + 1),
            0);
  // The exact entries win over the wildcard, whose first two terms would have given 3.0 and 4.0.
  EXPECT_EQ(mtf.DIHEFC[1], 1.0);
  EXPECT_EQ(mtf.DIHEFC[2], 2.0);
  EXPECT_EQ(mtf.DIHEFC[3], 5.0);  // the third term of the wildcard run
  EXPECT_EQ(imtf.DIHEPER[3], 5);
  // A fourth term exists nowhere.
  imtf.NPHI = 4;
  imtf.DIHE1[4] = 1, imtf.DIHE2[4] = 2, imtf.DIHE3[4] = 3, imtf.DIHE4[4] = 4;
  qmtf.QDIHEFC[4] = qmtf.QDIHEPH[4] = qmtf.QDIHEPER[4] = 1;
  testing::internal::CaptureStdout();
  const I8 missing = coddih(4, imtf.DIHE1 + 1, imtf.DIHE2 + 1, imtf.DIHE3 + 1, imtf.DIHE4 + 1, mtf.DIHEFC + 1,
                            mtf.DIHEPH + 1, imtf.DIHEPER + 1, qmtf.QDIHEFC + 1, qmtf.QDIHEPH + 1, qmtf.QDIHEPER + 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(missing, 1);
  EXPECT_NE(out.find("  periodicity missing.\n  ATOM1: SEGId="), std::string::npos) << out;
  EXPECT_NE(out.find("  ATOM4: SEGId="), std::string::npos) << out;
}

TEST_F(Bonded, ImproperSearchOrder) {
  cpara.IMPRPARI[1].set("A");
  cpara.IMPRPARJ[1].set("X");
  cpara.IMPRPARK[1].set("X");
  cpara.IMPRPARL[1].set("D");
  para.IMPRPARFORCE[1] = 25.0;
  ipara.IMPRPARPERIOD[1] = 0;
  para.IMPRPARPHASE[1] = 0.0;
  ipara.NIMPRPAR = 1;
  const char* t[4] = {"A", "B", "C", "D"};
  for (I8 i = 1; i <= 4; ++i) cmtf.CHEMICAL[i].set(t[i - 1]);
  imtf.NIMPHI = 1;
  imtf.IMPR1[1] = 1, imtf.IMPR2[1] = 2, imtf.IMPR3[1] = 3, imtf.IMPR4[1] = 4;
  qmtf.QIMPRFC[1] = qmtf.QIMPRPH[1] = qmtf.QIMPRPER[1] = 1;
  // Starting values that differ from the table entry, so the checks below prove that the look-up
  // replaced them.
  mtf.IMPRFC[1] = 0.0;
  imtf.IMPRPER[1] = 9;
  upcod.UPIMPR = 1;
  // phi = 10 degrees about the J-K axis.
  const R8 a = 10.0 * DEG;
  // Atom 4 is turned by 10 degrees about the x axis, on which atoms 2 and 3 lie. With phase 0 the
  // sign of the turn drops out, and the energy is 25 * 0.1745^2, about 0.76.
  place({{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, std::cos(a), -std::sin(a)}});
  R8 e = 0, unused;
  eimpr(e, unused, codes, "NOAN", 1.0, 1.0);
  EXPECT_EQ(upcod.UPIMPR, 0);
  EXPECT_EQ(mtf.IMPRFC[1], 25.0);
  EXPECT_EQ(imtf.IMPRPER[1], 0);
  EXPECT_NEAR(e, 25.0 * a * a, 1e-9);
}

}  // namespace
