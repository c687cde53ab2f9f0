// Printing, publishing and reading rotations, the unit-cell symbols, and the
// ROTMan statement, run on command streams as in a script.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/unit/support/command_stream.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/xray/core/database.hpp"

namespace {

using qvx::R8;

// Reads a published symbol the way a script would, by having wdsub substitute a word that starts
// with a dollar sign. wdsub takes the word by reference, so it gets a local copy. An unknown name
// fails the test but does not stop it.
R8 symbol(const std::string& name) {
  std::string word = "$" + name;
  bool found = false;
  char type[2];
  R8 r = 0.0;
  qvx::C8 c;
  qvx::wdsub(word, found, type, r, c);
  EXPECT_TRUE(found) << name;
  return r;
}

bool contains(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

// Keeps the run going after fatal reports so that their text can be checked.
class Statements : public testing::Test {
 protected:
  void SetUp() override {
    qvx_test::feed("");
    // The timer is shared by the whole engine, so the old level is kept here and put back in
    // TearDown; otherwise the lowered level would leak into later tests.
    saved_ = qvx::timer.bomlev;
    qvx::timer.bomlev = -6;
  }
  void TearDown() override { qvx::timer.bomlev = saved_; }
  // Runs ROTMan on the text of its block (the word ROTMan already read).
  std::string rotman(const std::string& block) {
    // The block has to be fed before rotman runs, since the statement takes its words from the
    // command stream. Each block used here closes with END, which ends the statement.
    qvx_test::feed(block);
    testing::internal::CaptureStdout();
    qvx::rotman();
    return testing::internal::GetCapturedStdout();
  }
  qvx::I8 saved_ = 0;
};

TEST_F(Statements, MatpriPrintsTheMatrixAndFourDescriptions) {
  R8 u[9], q[4] = {}, axis[3] = {}, t1 = 10, t2 = 20, t3 = 30;
  qvx::rotmat(u, t1, t2, t3, q, axis, "EULE");
  testing::internal::CaptureStdout();
  qvx::matpri(u);
  const std::string out = testing::internal::GetCapturedStdout();
  // The heading with its two line breaks is exactly 20 characters long.
  EXPECT_EQ(out.substr(0, 20), "\n Rotation matrix =\n");
  EXPECT_TRUE(contains(out, "\n Corresp. Eulerian angles (theta1,theta2,theta3)    10.0000   20.0000   30.0000\n")) << out;
  EXPECT_TRUE(contains(out, "\n Corresp. spherical polar angles (psi,phi,kappa) ")) << out;
  EXPECT_TRUE(contains(out, "\n Corresp. rotation angle ")) << out;
  EXPECT_TRUE(contains(out, " about axis   ")) << out;
  EXPECT_TRUE(out.size() > 2 && out.substr(out.size() - 2) == "\n\n") << "quaternion line ends with a blank line";

  const R8 m[9] = {1, 0, 5, 2, 1, 6, 3, 4, 0};  // rows (1 2 3), (0 1 4), (5 6 0)
  testing::internal::CaptureStdout();
  qvx::matpri(m);
  // The rows are not orthonormal, so the heading is plain "Matrix" and no angles follow; comparing
  // the whole output proves that nothing else is printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n Matrix =\n    1.000000    2.000000    3.000000\n"
            "    0.000000    1.000000    4.000000\n    5.000000    6.000000    0.000000\n");
}

TEST_F(Statements, MatdclPublishesDescriptionsAndElements) {
  // 40 about -z is the same as 320 about +z, so THETA1 must be 320 while PSI, PHI and KAPPA keep
  // 90, 90, 40. Q0 is the cosine of half the angle, 20 degrees.
  R8 u[9], q[4] = {}, axis[3] = {0, 0, -1}, t1 = 0, t2 = 0, t3 = 40;
  qvx::rotmat(u, t1, t2, t3, q, axis, "AXIS");
  qvx::matdcl(u);
  EXPECT_NEAR(symbol("THETA1"), 320.0, 1e-9);
  EXPECT_NEAR(symbol("PSI"), 90.0, 1e-9);
  EXPECT_NEAR(symbol("PHI"), 90.0, 1e-9);
  EXPECT_NEAR(symbol("KAPPA"), 40.0, 1e-9);
  EXPECT_NEAR(symbol("AXIS_Z"), -1.0, 1e-12);
  EXPECT_NEAR(symbol("AXIS_KAPPA"), 40.0, 1e-9);
  EXPECT_NEAR(symbol("Q0"), std::cos(20.0 * qvx::ROT_DG2RAD), 1e-12);
  // The elements are published without rounding, so they are compared exactly, unlike the derived
  // angles.
  EXPECT_EQ(symbol("ROT_1_2"), qvx::m3(u, 1, 2));
  EXPECT_EQ(symbol("ROT_3_3"), 1.0);

  const R8 shear[9] = {1, 0, 0, 7, 1, 0, 0, 0, 1};  // rows not orthonormal: elements only
  qvx::matdcl(shear);
  EXPECT_EQ(symbol("ROT_1_2"), 7.0);
  EXPECT_NEAR(symbol("THETA1"), 320.0, 1e-9) << "angles left as they were";
}

TEST_F(Statements, FailuresAreReported) {
  // The angles start at 1, 2 and 3 so that their reset to zero can be seen.
  R8 u[9], q[4] = {}, axis[3] = {0, 0, 0}, t1 = 1, t2 = 2, t3 = 3;
  testing::internal::CaptureStdout();
  qvx::rotmat(u, t1, t2, t3, q, axis, "AXIS");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out, " %ROTMAT error encountered: rotation vector has zero length\n")) << out;
  // A diagonal sum of 3 stands for the identity, which is returned even though the error was
  // reported.
  EXPECT_EQ(u[0] + u[4] + u[8], 3.0);
  EXPECT_EQ(t1 + t2 + t3, 0.0);

  // A reflection has orthonormal rows, so matpri goes on to describe it as a rotation. Its
  // determinant is -1, and matrot then reports it.
  const R8 refl[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
  testing::internal::CaptureStdout();
  qvx::matpri(refl);
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out, " %MATROT error encountered: matrix ROT is not unitary\n")) << out;

  // This matrix has determinant 1 and gets past the unitarity check; the failure comes from
  // comparing it with the matrix rebuilt from the angles, and both are printed. Index 3 is element
  // (1,2), hence the 0.5 in the first printed row.
  const R8 shear[9] = {1, 0, 0, 0.5, 1, 0, 0, 0, 1};
  testing::internal::CaptureStdout();
  qvx::matrot(shear, t1, t2, t3, q, axis, "EULE");
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out, " %ROTMAT-ERR: inconsistent T1,T2,T3=")) << out;
  EXPECT_TRUE(contains(out, "\n ROT =\n    1.000000    0.500000    0.000000\n")) << out;
  EXPECT_TRUE(contains(out, "\n ROT2 =\n")) << out;
  EXPECT_TRUE(contains(out, " %MATROT error encountered: Error in internal consistency check\n")) << out;
}

TEST_F(Statements, MatparReadsEveryConvention) {
  // The text is what follows the keyword, because matpar gets the keyword as an argument and reads
  // only the rest from the stream.
  struct Case {
    const char* word;
    const char* text;
    R8 want[9];  // column-major
  };
  const R8 c = std::cos(90.0 * qvx::ROT_DG2RAD);
  // Matrices are typed by rows but stored by columns, so the row 1 2 3 lands at indices 0, 3 and
  // 6. The Euler and axis rows describe the same 90 degree turn about z and expect the same
  // matrix; the axis (0 0 2) also shows that its length does not matter.
  const Case cases[] = {
      {"MATRix", "( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 )\n", {1, 4, 7, 2, 5, 8, 3, 6, 9}},
      {"EULErian", "( 90 0 0 )\n", {c, -1, 0, 1, c, 0, 0, 0, 1}},
      {"AXIS", "( 0 0 2 ) 90\n", {c, -1, 0, 1, c, 0, 0, 0, 1}},
      {"QUATernion", "2 0 0 0\n", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const Case& k : cases) {
    qvx_test::feed(k.text);
    R8 u[9] = {};
    testing::internal::CaptureStdout();
    qvx::matpar(k.word, u);
    const std::string out = testing::internal::GetCapturedStdout();
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(u[i], k.want[i], 1e-12) << k.word << " " << i;
    // Only a quaternion is echoed after it is read, here 2 0 0 0 scaled to 1 0 0 0.
    if (std::string(k.word) == "QUATernion") {
      EXPECT_EQ(out, " Normalized quaternions:     1.0000    0.0000    0.0000    0.0000\n\n");
    }
  }
  // A number that failed to read in any convention: refused, the matrix kept.
  const Case refused[] = {
      {"MATRix", "( 1 2 3 ) ( 4 nan 6 ) ( 7 8 9 )\n", {}},
      {"EULErian", "( 1e400 0 0 )\n", {}},
      {"AXIS", "( 0 0 1 ) -inf\n", {}},
  };
  // 1e400 is too large for a double and is refused just like nan and -inf. The nines show that no
  // element was changed, not even those read before the bad number.
  for (const Case& k : refused) {
    qvx_test::feed(k.text);
    R8 u[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(qvx::matpar(k.word, u)) << k.word;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, "-ERR: ")) << k.word << "\n" << out;
    for (R8 x : u) EXPECT_EQ(x, 9.0) << k.word;
  }
  // Four zeros describe no rotation: refused, the matrix kept.
  qvx_test::feed("0 0 0 0\n");
  R8 u[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(qvx::matpar("QUAT", u));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out, " %MATPAR error encountered: quaternion has zero length\n")) << out;
  for (R8 x : u) EXPECT_EQ(x, 9.0);
}

// The sum of squares of these would be infinite or zero: each component is
// scaled by the largest first. A component that failed to read (not finite,
// or malformed) is refused, not taken as 0.
TEST_F(Statements, MatparQuaternionOfAnyMagnitude) {
  struct Case {
    const char* text;
    const char* normalised;  // empty: refused
  };
  // 1e200 squared overflows and 1e-320 squared underflows to zero. Dividing by the largest
  // component first turns 1e200 1e200 0 0 into 1 1 0 0, whose length is the root of 2, giving
  // 0.7071 twice. Four components of equal size give 0.5 each.
  const Case cases[] = {
      {"1e200 1e200 0 0\n", "    0.7071    0.7071    0.0000    0.0000"},
      {"1.7e308 -1.7e308 1.7e308 1.7e308\n", "    0.5000   -0.5000    0.5000    0.5000"},
      {"1e-320 0 0 1e-320\n", "    0.7071    0.0000    0.0000    0.7071"},
      {"1 nan 0 0\n", ""},
      {"1 0 0 -1e999\n", ""},
      {"inf inf 0 0\n", ""},
      {"1 0 abc 0\n", ""},
  };
  for (const Case& k : cases) {
    qvx_test::feed(k.text);
    R8 u[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    testing::internal::CaptureStdout();
    const bool taken = qvx::matpar("QUAT", u);
    const std::string out = testing::internal::GetCapturedStdout();
    if (*k.normalised) {
      EXPECT_TRUE(taken) << k.text;
      EXPECT_EQ(out, std::string(" Normalized quaternions: ") + k.normalised + "\n\n") << k.text;
      // Four printed decimals would hide a small error in length; determinant 1 and orthonormal
      // rows show that the matrix itself is a proper rotation.
      EXPECT_NEAR(qvx::det3(u), 1.0, 1e-12) << k.text;
      EXPECT_TRUE(qvx::rows_orthonormal(u)) << k.text;
    } else {
      EXPECT_FALSE(taken) << k.text;
      EXPECT_TRUE(contains(out, "-ERR: real number expected:\n")) << out;
      // A bad component must be refused before the scaling, so the line with the normalised values
      // may not appear.
      EXPECT_FALSE(contains(out, "Normalized")) << out;
      for (R8 x : u) EXPECT_EQ(x, 9.0) << k.text;
    }
  }
}

TEST_F(Statements, XrfracPublishesTheCellAndRefusesAnImpossibleOne) {
  R8 cell[9] = {50, 50, 80, 90, 90, 120}, xrtr[9], xrintr[9], vol = 0;
  ASSERT_TRUE(qvx::xrfrac(cell, xrtr, xrintr, vol));
  EXPECT_NEAR(symbol("XRINTR_1_2"), -25.0, 1e-12);
  EXPECT_NEAR(symbol("VOLUME"), vol, 1e-9);
  // Symbol numbering starts at 1, so XRCELL_6 is cell[5], the angle gamma.
  EXPECT_EQ(symbol("XRCELL_6"), 120.0);
  EXPECT_EQ(symbol("XRTR_2_2"), qvx::m3(xrtr, 2, 2));
  EXPECT_NEAR(symbol("ASTAR"), cell[6], 1e-15);
  // With alpha and beta at 90 the c axis is perpendicular to a and b, so c* is simply 1/80.
  EXPECT_NEAR(symbol("CSTAR"), 1.0 / 80.0, 1e-15);

  // The angles add up to 370, more than 360, so no cell can be built and xrfrac must return before
  // it publishes anything.
  R8 bad[9] = {10, 10, 10, 120, 120, 130};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(qvx::xrfrac(bad, xrtr, xrintr, vol));
  EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), " %XRFRAC error encountered: impossible unit cell"));
  EXPECT_NEAR(symbol("XRINTR_1_2"), -25.0, 1e-12) << "symbols of the last good cell stay";
}

TEST_F(Statements, RotmanStartsFromIdentitiesAndDescribesEntries) {
  // With no matrix entered, both the primary and the secondary matrix are shown as the identity,
  // whose quaternion is 1 0 0 0.
  std::string out = rotman("? END\n");
  EXPECT_TRUE(contains(out, " [symmetry operator No.  1] * [primary matrix]\n")) << out;
  EXPECT_TRUE(contains(out, " [symmetry operator No.  1] * [secondary matrix]\n")) << out;
  EXPECT_TRUE(contains(out, " Corresp. quaternions     1.0000    0.0000    0.0000    0.0000\n")) << out;
  EXPECT_TRUE(contains(out, "\n " + std::string(78, '=') + "\n")) << out;

  out = rotman("EULErian ( 10 20 30 ) ? END\n");
  EXPECT_TRUE(contains(out, " Corresp. Eulerian angles (theta1,theta2,theta3)    10.0000   20.0000   30.0000\n"));
  // The same turn as in the matdcl test, this time read from the stream: the polar angles keep 40
  // about -z, the Euler angles give 320 about z.
  out = rotman("AXIS ( 0 0 -1 ) 40 ? END\n");
  EXPECT_TRUE(contains(out, " Corresp. spherical polar angles (psi,phi,kappa)    90.0000   90.0000   40.0000\n"));
  EXPECT_TRUE(contains(out, " Corresp. Eulerian angles (theta1,theta2,theta3)   320.0000    0.0000    0.0000\n"));
}

TEST_F(Statements, RotmanInverseProductAndUnknownWords) {
  // The determinant is 1, so the inverse consists of whole numbers and its printed rows can be
  // compared as text.
  std::string out = rotman("MATRix ( 1 2 3 ) ( 0 1 4 ) ( 5 6 0 ) INVE ? END\n");
  EXPECT_TRUE(contains(out, "\n Matrix =\n  -24.000000   18.000000    5.000000\n"
                            "   20.000000  -15.000000   -4.000000\n   -5.000000    4.000000    1.000000\n"))
      << out;
  // The second row is twice the first, so the determinant is 0. The matrix must be printed as it
  // was entered, which shows that a failed inversion leaves it alone.
  out = rotman("MATRix ( 1 2 3 ) ( 2 4 6 ) ( 5 6 0 ) INVE ? END\n");
  EXPECT_TRUE(contains(out, " %ROTMAN-ERR: primary matrix singular.\n"));
  EXPECT_TRUE(contains(out, "\n Matrix =\n    1.000000    2.000000    3.000000\n")) << "P unchanged";
  // PROD is P Q: 90 about z after (as Q) 90 about x differs from the other order.
  out = rotman("AXIS ( 1 0 0 ) 90 COPY AXIS ( 0 0 1 ) 90 PROD DIST END\n");
  R8 px[9], pz[9], pq[9], q[4] = {}, t1 = 0, t2 = 0, t3 = 90;
  R8 ax[3] = {1, 0, 0}, az[3] = {0, 0, 1};
  // AXIS mode overwrites t1 and t2 but t3 stays 90, so the same variables serve both calls.
  qvx::rotmat(px, t1, t2, t3, q, ax, "AXIS");
  qvx::rotmat(pz, t1, t2, t3, q, az, "AXIS");
  qvx::mul3(pz, px, pq);
  R8 d = 0;
  // The distance is the root of the summed squared differences of the elements. It is 2 here: a 90
  // degree z turn differs from the identity by 1 in four elements, and the common x turn does not
  // change that sum.
  for (int k = 0; k < 9; ++k) d += (pq[k] - px[k]) * (pq[k] - px[k]);
  EXPECT_NEAR(symbol("DISTANCE"), std::sqrt(d), 1e-12);
  // matpar accepts this keyword, but ROTMan does not have it among its commands.
  out = rotman("QUATernion END\n");
  EXPECT_TRUE(contains(out, " %ROTMAN-ERR: unrecognized command:")) << out;
}

TEST_F(Statements, RotmanDistanceUnderSymmetry) {
  // After COPY both matrices are identical, so the distance is exactly 0.
  std::string out = rotman("EULErian ( 10 20 30 ) COPY DIST END\n");
  EXPECT_TRUE(contains(out, " Matrix A = [symmetry operator No.  1] * [primary matrix]\n")) << out;
  EXPECT_TRUE(contains(out, " Matrix B = [symmetry operator No.  1] * [secondary matrix]\n")) << out;
  EXPECT_TRUE(contains(out, "\n Distance between matrices A and B=    0.0000\n")) << out;
  EXPECT_EQ(symbol("DISTANCE"), 0.0);
  // The entered matrix has about 0.77 at this place, so the 1 shows that DIST publishes the
  // rotation between A and B, not the primary matrix.
  EXPECT_NEAR(symbol("ROT_1_1"), 1.0, 1e-12);

  // Identity, 2-fold, 4-fold and inverse 4-fold about z in a cell with
  // identity matrices: the pairs (1, 2), (2, 1), (3, 4), (4, 3) tie, the first wins.
  // (the engine reset between tests restores P1)
  const qvx::I8 ops[4][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
                                {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}},
                                {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}},
                                {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}}};
  qvx::ixcryst.sym_count = 4;
  // The 48 numbers are 4 operators of 3 rows with 4 entries, copied as one flat run; the layout
  // must match that of sym_op.
  std::copy(&ops[0][0][0], &ops[0][0][0] + 48, &qvx::ixcryst.sym_op[0][0][0]);
  // The two entries differ by 180 in theta1, a half turn about z, which the 2-fold operator
  // cancels. The secondary matrix is the first one entered, since COPY comes before the second
  // EULErian.
  out = rotman("EULErian ( 10 20 30 ) COPY EULErian ( 190 20 30 ) DIST END\n");
  EXPECT_TRUE(contains(out, " Matrix A = [symmetry operator No.  1] * [primary matrix]\n")) << out;
  EXPECT_TRUE(contains(out, " Matrix B = [symmetry operator No.  2] * [secondary matrix]\n")) << out;
}

TEST_F(Statements, RotmanShowsHexagonalOperatorsAsCartesianRotations) {
  R8 cell[9] = {50, 50, 80, 90, 90, 120}, vol = 0;
  // Writes straight into the engine's own cell matrices, which are needed to turn operators given
  // along the cell axes into Cartesian ones; without the hexagonal cell the integer operator would
  // not come out as a rotation.
  ASSERT_TRUE(qvx::xrfrac_calc(cell, qvx::dxcryst.xrtr, qvx::dxcryst.xrintr, vol));
  const qvx::I8 op3[3][4] = {{0, -1, 0, 0}, {1, -1, 0, 0}, {0, 0, 1, 0}};
  qvx::ixcryst.sym_count = 2;
  // Only the second operator is replaced, and sym_count has to be 2 for it to be used. It carries
  // the a axis onto b, 120 degrees away. Its diagonal sum is 0 - 1 + 1 = 0, and the Cartesian
  // matrix agrees with -0.5 - 0.5 + 1.
  std::copy(&op3[0][0], &op3[0][0] + 12, &qvx::ixcryst.sym_op[1][0][0]);
  const std::string out = rotman("? END\n");
  EXPECT_TRUE(contains(out, " [symmetry operator No.  2] * [primary matrix]\n\n Rotation matrix =\n")) << out;
  // The right-handed third of a turn about z, r' = C r; the engine's axis
  // convention (U the transpose of the right-handed rotation) names it -z.
  EXPECT_TRUE(contains(out, "\n   -0.500000   -0.866025   -0.000000\n    0.866025   -0.500000   -0.000000\n")) << out;
  EXPECT_TRUE(contains(out, " Corresp. rotation angle   120.0000 about axis       0.0000    0.0000   -1.0000\n")) << out;
}

}  // namespace
