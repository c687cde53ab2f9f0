// Matrix inverse, superposition, orientation, strict NCS operators and NCS restraints.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/minvv.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/orient.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/structure/store.hpp"
#include "engine/structure/superpose.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;

// Reads a published numeric symbol back through the tokenizer's own substitution, so the tests see
// what a later statement would see. An undeclared name gives -12345, a value that no test expects,
// so a missing symbol fails the comparison instead of passing as zero.
R8 symbol(const std::string& name) {
  std::string w = "$" + name;
  bool found = false;
  char type[2];
  R8 r = -12345.0;
  C8 c{};
  wdsub(w, found, type, r, c);
  return found ? r : -12345.0;
}

// Points indexed from 1, as the coordinate sets.
struct Set {
  // Element 0 is padding, so each array has n() + 1 elements and data() can go straight to engine
  // routines that count atoms from 1.
  std::vector<R8> x, y, z;
  // The braces matter: x{0} makes one element of value zero, the padding, whereas x(0) would make
  // an empty vector and shift every atom down by one.
  explicit Set(std::vector<std::array<R8, 3>> p) : x{0}, y{0}, z{0} {
    for (auto& q : p) x.push_back(q[0]), y.push_back(q[1]), z.push_back(q[2]);
  }
  I8 n() const { return static_cast<I8>(x.size()) - 1; }
};

// Returns U s + t for points 1 to n. It starts from a copy, so the padding element is carried over
// and the source set stays as it was. U is read by row and column from 1 through m3, while t
// counts from 0.
Set moved(const Set& s, const R8* u, const R8* t) {
  Set o = s;
  for (I8 i = 1; i <= s.n(); ++i)
    for (int r = 1; r <= 3; ++r) {
      const R8 v = m3(u, r, 1) * s.x[i] + m3(u, r, 2) * s.y[i] + m3(u, r, 3) * s.z[i] + t[r - 1];
      (r == 1 ? o.x : r == 2 ? o.y : o.z)[i] = v;
    }
  return o;
}

// Fills u for a rotation by angle about (ax, ay, az). The "AXIS" mode takes the angle in the third
// angle slot and the direction in axis. All of these are local copies, so anything the call writes
// back to them is dropped.
void axis_rotation(R8* u, R8 angle, R8 ax, R8 ay, R8 az) {
  R8 t1 = 0, t2 = 0, t3 = angle, q[4] = {}, axis[3] = {ax, ay, az};
  rotmat_calc(u, t1, t2, t3, q, axis, "AXIS");
}

// R(i,j) = sum (a - a0)_i (b - b0)_j, as the fit builds it.
void correlation(const Set& a, const Set& b, R8* r) {
  // Both centroids come first, because the products below use differences from them. That removes
  // any translation: if b = U a + t, then db = U da whatever t is.
  R8 a0[3] = {}, b0[3] = {};
  const R8 n = static_cast<R8>(a.n());
  for (I8 i = 1; i <= a.n(); ++i) {
    a0[0] += a.x[i] / n, a0[1] += a.y[i] / n, a0[2] += a.z[i] / n;
    b0[0] += b.x[i] / n, b0[1] += b.y[i] / n, b0[2] += b.z[i] / n;
  }
  // Callers pass an uninitialised array and the loop below only adds to it, so it has to be
  // cleared here.
  for (int k = 0; k < 9; ++k) r[k] = 0.0;
  for (I8 i = 1; i <= a.n(); ++i) {
    const R8 da[3] = {a.x[i] - a0[0], a.y[i] - a0[1], a.z[i] - a0[2]};
    const R8 db[3] = {b.x[i] - b0[0], b.y[i] - b0[1], b.z[i] - b0[2]};
    for (int p = 1; p <= 3; ++p)
      for (int q = 1; q <= 3; ++q) m3(r, p, q) += da[p - 1] * db[q - 1];
  }
}

class Ncs : public testing::Test {
 protected:
  // Gives each test an empty statement stream to start from; tests that parse statements feed
  // their own text afterwards.
  void SetUp() override { feed(""); }
};

// ---- minvv ---------------------------------------------------------------------------------

TEST(Minvv, InvertsWithPivotingAndReportsSingular) {
  // Work arrays with one entry per row; four are enough for the largest order up to the big case,
  // which brings its own.
  I8 lw[4], mw[4];
  R8 d = 0;
  R8 id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  minvv(id, 3, d, lw, mw);
  EXPECT_EQ(d, 1.0);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(id[k], k % 4 == 0 ? 1.0 : 0.0);

  R8 a[4] = {0, 1, 2, 0};  // [[0, 2], [1, 0]] column by column
  minvv(a, 2, d, lw, mw);
  // The determinant is 0*0 - 2*1 = -2 and the inverse is [[0, 1], [0.5, 0]], which reads 0, 0.5,
  // 1, 0 column by column. The leading element is zero, so elimination cannot start without an
  // interchange.
  EXPECT_DOUBLE_EQ(d, -2.0);
  EXPECT_DOUBLE_EQ(a[0], 0.0);
  EXPECT_DOUBLE_EQ(a[1], 0.5);
  EXPECT_DOUBLE_EQ(a[2], 1.0);
  EXPECT_DOUBLE_EQ(a[3], 0.0);

  // The second column is twice the first, so the matrix has no inverse: the call must return false
  // and set the determinant to zero.
  R8 sing[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  EXPECT_FALSE(minvv(sing, 3, d, lw, mw));
  EXPECT_EQ(d, 0.0);

  const R8 m[16] = {4, -2, 1, 0.5, 3, 6, -1, 2, 0, 1, 5, -3, 2, 0, 1, 7};
  R8 inv[16];
  // The inversion works in place, so m is kept apart for the product check below.
  std::copy(m, m + 16, inv);
  EXPECT_TRUE(minvv(inv, 4, d, lw, mw));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      R8 s = 0;
      // Element (i, k) sits at i + 4 * k, column by column. The matrix is not symmetric, so an
      // inverse returned in the other storage order would fail here.
      for (int k = 0; k < 4; ++k) s += m[i + 4 * k] * inv[k + 4 * j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }

  // 0.01 on the diagonal of order 180: every pivot is usable, their product
  // (1e-360) is not a double. The inverse is complete all the same.
  constexpr I8 big = 180;
  std::vector<R8> small(big * big, 0.0);
  std::vector<I8> bl(big), bm(big);
  // Steps of big + 1 walk down the diagonal.
  for (I8 k = 0; k < big; ++k) small[k * (big + 1)] = 0.01;
  small[1] = small[big] = 0.001;  // one off-diagonal pair, so that rows mix
  EXPECT_TRUE(minvv(small.data(), big, d, bl.data(), bm.data()));
  // The determinant is zero here together with a true return, while the singular matrix above gave
  // zero with false. The return value, not d, tells whether the inverse can be used.
  EXPECT_EQ(d, 0.0);
  const R8 det2 = 0.01 * 0.01 - 0.001 * 0.001;  // the leading 2 x 2 block
  // det2 is 1e-4 - 1e-6 = 9.9e-5, so the diagonal element is about 101.01 and the off-diagonal one
  // about -10.10. The remaining rows do not mix and invert to 1 / 0.01 = 100.
  EXPECT_NEAR(small[0], 0.01 / det2, 1e-9);
  EXPECT_NEAR(small[1], -0.001 / det2, 1e-9);
  for (I8 k = 2; k < big; ++k) EXPECT_DOUBLE_EQ(small[k * (big + 1)], 100.0);
}

// ---- frotu -----------------------------------------------------------------------------------

TEST_F(Ncs, FrotuRecoversRotationsOfGeneralPlanarAndLinearSets) {
  R8 u[9], t[3] = {3, -2, 7};
  axis_rotation(u, 73.0, 1, 2, -0.5);
  const Set general({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}, {-2, 0.5, 1}});
  const Set planar({{1, 0, 0}, {0, 2, 0}, {-1, -1, 0}, {3, 1, 0}});
  // The planar set gives a correlation matrix of rank two. The rotation is still unique, because
  // the third axis follows from the other two once a proper rotation is required.
  for (const Set* a : {&general, &planar}) {
    const Set b = moved(*a, u, t);
    R8 r[9], fit[9];
    // U (b - b0) -> (a - a0): the inverse of the motion.
    correlation(*a, b, r);
    testing::internal::CaptureStdout();
    frotu(r, fit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The inverse of a rotation is its transpose, hence the swapped indices on u.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(m3(fit, i, j), m3(u, j, i), 1e-10);
  }
  // Two atoms fix only the line: any proper rotation that maps it, no warning.
  const Set line({{0, 0, 0}, {2, 1, 0}});
  const Set lb = moved(line, u, t);
  R8 r[9], fit[9];
  correlation(line, lb, r);
  testing::internal::CaptureStdout();
  frotu(r, fit);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Turning about the line itself stays free, so fit cannot be compared with u element by element.
  // The test asks for determinant +1 and for the moved difference vector to come back to (2, 1,
  // 0).
  EXPECT_NEAR(det3(fit), 1.0, 1e-10);
  const R8 d[3] = {lb.x[2] - lb.x[1], lb.y[2] - lb.y[1], lb.z[2] - lb.z[1]};
  for (int i = 1; i <= 3; ++i)
    EXPECT_NEAR(m3(fit, i, 1) * d[0] + m3(fit, i, 2) * d[1] + m3(fit, i, 3) * d[2], i == 1 ? 2.0 : i == 2 ? 1.0 : 0.0,
                1e-10);
}

TEST_F(Ncs, FrotuGivesProperRotationForMirrorAndIdentityForTinyCorrelation) {
  const Set a({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}});
  Set mirror = a;
  for (R8& z : mirror.z) z = -z;
  R8 r[9], u[9];
  correlation(a, mirror, r);
  // Negating z turns the sign of one column of the correlation matrix and so of its determinant.
  // The best orthogonal match would be a reflection, and frotu must still return determinant +1.
  EXPECT_LT(det3(r), 0.0);
  frotu(r, u);
  EXPECT_NEAR(det3(u), 1.0, 1e-12);

  // For a correlation this small the result must be the exact identity, so the elements are
  // compared without a tolerance.
  R8 tiny[9] = {1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1e-3};
  frotu(tiny, u);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(u[k], k % 4 == 0 ? 1.0 : 0.0);
}

TEST_F(Ncs, NormalZeroesAndReportsAZeroVector) {
  R8 v[3] = {1e-7, 0, 0};
  testing::internal::CaptureStdout();
  normal(v, 3);
  // The NORM in the message is the squared length: (1e-7)^2 = 1e-14, printed as 0.1000E-13.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " %NORMAL-ERR: TRYING TO NORMALIZE A ZERO VECTOR NORM=  0.1000E-13\n IT WILL BE ZEROED.\n");
  EXPECT_EQ(v[0], 0.0);
}

// ---- pkmass and rotls1 -------------------------------------------------------------------------

TEST_F(Ncs, PkmassUsesGeometricMeanWhereMassesDiffer) {
  // Element 0 is padding again, and pairs holds (atom in a, atom in b) one after the other. Only
  // the second pair has different masses, 16 and 4, so the warning counts one atom. The weights
  // are 12 * 2 = 24, 8 * 3 = 24 and 1 * 4 = 4.
  const R8 ma[4] = {0, 12.0, 16.0, 1.0}, mb[4] = {0, 12.0, 4.0, 1.0}, wa[4] = {0, 2.0, 3.0, 4.0};
  const I8 pairs[6] = {1, 1, 2, 2, 3, 3};
  R8 w[3];
  testing::internal::CaptureStdout();
  pkmass(ma, mb, w, pairs, 3, true, true, wa);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n *** WARNING *** MASSES DONT MATCH FOR THIS HOMOLOGY FOR    1 ATOMS. RESULTS WILL USE GEOMETRIC MEAN.\n");
  EXPECT_DOUBLE_EQ(w[0], 24.0);
  EXPECT_DOUBLE_EQ(w[1], 24.0);  // sqrt(16 * 4) * 3
  EXPECT_DOUBLE_EQ(w[2], 4.0);
  testing::internal::CaptureStdout();
  // With both flags off the weight array may be null, and equal masses print no warning.
  pkmass(ma, ma, w, pairs, 3, false, false, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(w[2], 1.0);
}

TEST_F(Ncs, Rotls1MovesUnpairedAtomsButNotUnknownOnes) {
  R8 u[9], t[3] = {1, 2, 3};
  axis_rotation(u, 30.0, 0, 0, 1);
  const Set a({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}, {5, 5, 5}});
  Set b = moved(a, u, t);
  // Atom 4 is unknown in the set to be moved. It is in no pair either, so it has no part in the
  // fit.
  b.x[4] = b.y[4] = b.z[4] = UNSET_COORD;
  const I8 pairs[6] = {1, 1, 2, 2, 3, 3};  // atom 5 in no pair
  const R8 w[3] = {1, 1, 1};
  testing::internal::CaptureStdout();
  EXPECT_TRUE(rotls1(a.x.data(), a.y.data(), a.z.data(), 5, b.x.data(), b.y.data(), b.z.data(), 5, pairs, 3, w, true,
                     false));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" R.m.s. diff. between fitted set and comp. set for selected atoms =    0.0000\n"),
            std::string::npos);
  EXPECT_NE(out.find(" r'=R*r  + T\n"), std::string::npos);
  // Atom 5 did not help to determine the transformation but returns to (5, 5, 5), because the fit
  // is applied to the whole set.
  EXPECT_NEAR(b.x[5], 5.0, 1e-10);
  EXPECT_NEAR(b.z[5], 5.0, 1e-10);
  // Compared exactly: an unknown atom has to keep the marker value itself, since a shifted marker
  // would pass for a real coordinate.
  EXPECT_EQ(b.x[4], UNSET_COORD);
  EXPECT_NEAR(symbol("RMSD"), 0.0, 1e-10);
  EXPECT_NEAR(symbol("RESULT"), 0.0, 1e-10);
}

TEST_F(Ncs, Rotls1ShiftOnlyTranslatesAndReportsWithBlankLine) {
  const Set a({{0, 0, 0}, {2, 0, 0}});
  Set b({{1, 1, 1}, {3, 1, 1}});
  const I8 pairs[4] = {1, 1, 2, 2};
  const R8 w[2] = {1, 3};
  testing::internal::CaptureStdout();
  // The last argument asks for a translation without a rotation. Both pairs differ by the same (1,
  // 1, 1), so the unequal weights do not matter and T is -1 in each direction. The whole report is
  // compared, including the blank line after T.
  rotls1(a.x.data(), a.y.data(), a.z.data(), 2, b.x.data(), b.y.data(), b.z.data(), 2, pairs, 2, w, true, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n Fitted coordinate set r' related to original set r by r'=r + T\n"
            " This transformation is applied to all coordinates.\n"
            " Translation vector T = (   -1.0000   -1.0000   -1.0000)\n\n"
            " R.m.s. diff. between fitted set and comp. set for selected atoms =    0.0000\n");
  EXPECT_DOUBLE_EQ(symbol("X"), -1.0);
  EXPECT_DOUBLE_EQ(b.x[2], 2.0);
}

TEST_F(Ncs, FitWithoutWeightIsRefusedAndMovesNothing) {
  const Set a({{0, 0, 0}, {2, 0, 0}});
  Set b({{1, 1, 1}, {3, 1, 1}});
  const I8 pairs[4] = {1, 1, 2, 2};
  const R8 zero[2] = {0, 0};
  // A value set beforehand shows that the refused fit does not publish an RMSD: the symbol must
  // still be 7 afterwards.
  declar_dp("RMSD", 7.0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(
      rotls1(a.x.data(), a.y.data(), a.z.data(), 2, b.x.data(), b.y.data(), b.z.data(), 2, pairs, 2, zero, true, false));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("%ROTLS1-ERR"), std::string::npos);
  EXPECT_EQ(b.x[1], 1.0);
  EXPECT_EQ(symbol("RMSD"), 7.0);

  // Orientation over atoms of zero mass.
  std::vector<R8> x{0, 1, 2}, y{0, 0, 1}, z{0, 0, 0}, mass{0, 0, 0};
  const I8 sel[2] = {1, 1};
  I8 work[4];
  testing::internal::CaptureStdout();
  // Mass weighting is on and every mass is zero, so no centre can be formed. The call must return
  // false and leave the coordinates in place.
  EXPECT_FALSE(orintc(2, x.data(), y.data(), z.data(), x.data(), y.data(), z.data(), mass.data(), true, false, work,
                      sel, false));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("%ORINTC-ERR"), std::string::npos);
  EXPECT_EQ(x[2], 2.0);
}

// ---- orientation ---------------------------------------------------------------------------------

TEST_F(Ncs, OrientPutsCentroidAtOriginAndMomentsInDecreasingOrder) {
  R8 u[9], t[3] = {4, -3, 2};
  axis_rotation(u, 50.0, 1, -1, 2);
  // Spread mostly along x, then y, then z; atom 6 is not selected, atom 7 unknown.
  const Set base({{4, 0.3, 0}, {-4, 0, 0.1}, {0, 2, 0}, {0, -2, -0.2}, {0.5, 0, 1}, {1, 1, 1}, {0, 0, 0}});
  Set s = moved(base, u, t);
  s.x[7] = s.y[7] = s.z[7] = UNSET_COORD;
  const std::vector<R8> mass(8, 1.0);
  // The selection counts from 0 while the coordinates count from 1, so sel[5] belongs to atom 6.
  // The work array takes two entries per atom.
  const I8 sel[7] = {1, 1, 1, 1, 1, 0, 0};
  I8 work[14];
  testing::internal::CaptureStdout();
  // The same arrays are passed as input and output, so the set is oriented in place.
  ASSERT_TRUE(orintc(7, s.x.data(), s.y.data(), s.z.data(), s.x.data(), s.y.data(), s.z.data(), mass.data(), false,
                     false, work, sel, false));
  const std::string out = testing::internal::GetCapturedStdout();
  // A search limited to position 0 tests that the output begins with this line.
  EXPECT_EQ(out.rfind(" MOMENTS\n", 0), 0u);
  EXPECT_EQ(out.find("WARNING"), std::string::npos);
  R8 c[3] = {}, mm[3] = {}, cross[3] = {};
  // The sums run over the five selected atoms only, since these define the axes. Vanishing cross
  // products mean that x, y and z are the principal axes; the squares then give the order of the
  // spread.
  for (I8 i = 1; i <= 5; ++i) {
    c[0] += s.x[i], c[1] += s.y[i], c[2] += s.z[i];
    mm[0] += s.x[i] * s.x[i], mm[1] += s.y[i] * s.y[i], mm[2] += s.z[i] * s.z[i];
    cross[0] += s.x[i] * s.y[i], cross[1] += s.x[i] * s.z[i], cross[2] += s.y[i] * s.z[i];
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(c[k], 0.0, 1e-10);
    EXPECT_NEAR(cross[k], 0.0, 1e-10);
  }
  EXPECT_GT(mm[0], mm[1]);
  EXPECT_GT(mm[1], mm[2]);
  EXPECT_EQ(s.x[7], UNSET_COORD);
  // Atom 6 moved rigidly with the others: its distance to atom 1 is kept.
  const R8 d0 = std::hypot(base.x[6] - base.x[1], base.y[6] - base.y[1], base.z[6] - base.z[1]);
  // Atom 6 is not selected but must be carried along by the same rigid motion.
  EXPECT_NEAR(std::hypot(s.x[6] - s.x[1], s.y[6] - s.y[1], s.z[6] - s.z[1]), d0, 1e-10);
  // The published matrix is a proper rotation with signs fixed by the axes.
  EXPECT_GE(symbol("ROT_1_1"), 0.0);
  EXPECT_GE(symbol("ROT_2_2"), 0.0);
}

TEST_F(Ncs, OrientShiftOnlyCentresSilently) {
  std::vector<R8> x{0, 1, 3}, y{0, 2, 2}, z{0, 0, 4}, mass{0, 1, 3};
  const I8 sel[2] = {1, 1};
  I8 work[4];
  testing::internal::CaptureStdout();
  orintc(2, x.data(), y.data(), z.data(), x.data(), y.data(), z.data(), mass.data(), true, false, work, sel, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The centre is weighted by mass: x = (1*1 + 3*3) / 4 = 2.5, which leaves -1.5 and 0.5; z = 3*4
  // / 4 = 3, which leaves 1 for atom 2.
  EXPECT_DOUBLE_EQ(x[1], -1.5);
  EXPECT_DOUBLE_EQ(x[2], 0.5);
  EXPECT_DOUBLE_EQ(z[2], 1.0);
}

// ---- strict NCS ------------------------------------------------------------------------------------

TEST_F(Ncs, StrictRelationsAreCountedIgnoredAndPublished) {
  // The operator tables are global, so relations left by an earlier test have to be cleared before
  // new ones are counted.
  ncsins();
  feed(
      "XNCS EULEr ( 0 0 0 ) END "
      "XNCS AXIS ( 0 0 1 ) 90 TRANslation=( 1 2 3 ) END "
      "NCSRelation TRANslation=( 0 0 5 ) END END");
  testing::internal::CaptureStdout();
  strncs();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ncs3.NCSSTRICT);
  // All three relations are stored, but only the two XNCS ones enter NCSNX, and that is the number
  // published as $NCS.
  EXPECT_EQ(ncs2.NCSNREL, 3);
  EXPECT_EQ(ncs2.NCSNX, 2);
  EXPECT_EQ(symbol("NCS"), 2.0);
  EXPECT_EQ(symbol("NCSOP_1_1_1"), 1.0);
  EXPECT_EQ(symbol("NCSOP_1_RMSD"), 0.0);
  EXPECT_NEAR(symbol("NCSOP_2_2_1"), -1.0, 1e-12);  // the engine's sense of an axis rotation
  // Symbols are named by operator, row and column; column 4 is the translation. The NCSRelation
  // operator is published too, as number 3.
  EXPECT_EQ(symbol("NCSOP_2_1_4"), 1.0);
  EXPECT_EQ(symbol("NCSOP_3_3_4"), 5.0);

  // Images: known atoms transformed, unknown ones stay unknown.
  std::vector<R8> x{0, 1, UNSET_COORD}, y{0, 0, 0}, z{0, 0, 0}, xn(3), yn(3), zn(3);
  // Operator 2 takes (1, 0, 0) to (0, -1, 0) and then adds (1, 2, 3), which gives (1, 1, 3).
  ncsxyz(2, x.data(), y.data(), z.data(), 2, xn.data(), yn.data(), zn.data());
  EXPECT_NEAR(xn[1], 1.0, 1e-12);
  EXPECT_NEAR(yn[1], 1.0, 1e-12);
  EXPECT_EQ(zn[1], 3.0);
  // Only x of atom 2 carries the marker; its y and z are 0. The image must be unknown in the other
  // coordinates as well, not just in x.
  EXPECT_EQ(xn[2], UNSET_COORD);
  EXPECT_EQ(zn[2], UNSET_COORD);

  feed("INITialize ? END");
  testing::internal::CaptureStdout();
  strncs();
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" No NCS strict symmetry operators are defined."),
            std::string::npos);
  EXPECT_FALSE(ncs3.NCSSTRICT);
  // After INITialize the count is 1 and not 0: the original molecule still counts.
  EXPECT_EQ(symbol("NCS"), 1.0);
}

TEST_F(Ncs, SkewTranslationMovesTheCentreOfTheRelation) {
  ncsins();
  feed("SKEW TRANslation=( 2 0 0 ) END XNCS AXIS ( 0 0 1 ) 90 TRANslation=( 0 1 0 ) END END");
  testing::internal::CaptureStdout();
  strncs();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("HAS NOT BEEN GIVEN"), std::string::npos);
  EXPECT_NE(out.find(" Determinant of skew matrix =     1.000000\n"), std::string::npos);
  // T = t + s - R s with R s = (0, -2, 0).
  EXPECT_NEAR(symbol("NCSOP_2_1_4"), 2.0, 1e-12);
  EXPECT_NEAR(symbol("NCSOP_2_2_4"), 3.0, 1e-12);
}

TEST_F(Ncs, FullOperatorTableRefusesTheNewRelation) {
  ncsins();
  timer.bomlev = -6;  // SET ABORT=OFF: the run continues after the error
  std::string text;
  // Each relation carries its own number as its x translation, so the table shows which one sits
  // in a slot. Slot 1 is taken before the first of them, so relation k lands in slot k + 1 and the
  // last one finds no room.
  for (int k = 1; k <= MNCSYM; ++k) text += "XNCS TRANslation=( " + std::to_string(k) + " 0 0 ) END\n";
  feed(text + "END");
  testing::internal::CaptureStdout();
  strncs();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("exceeded MNCSYM parameter --> recompile program"), std::string::npos);
  EXPECT_EQ(ncs2.NCSNREL, MNCSYM);
  EXPECT_EQ(symbol("NCSOP_50_1_4"), 49.0);  // the last stored relation was not overwritten
  // This fixture has no TearDown, so the error level and the full table are put back here. The
  // checks above are EXPECTs, which do not leave the test on failure, so these lines are still
  // reached.
  timer.bomlev = 0;
  ncsins();
}

// ---- NCS restraints --------------------------------------------------------------------------------

// Two copies of a three-atom residue; copy 2 is copy 1 turned and shifted,
// then atom 3 of copy 2 is displaced by d along z.
class NcsGroups : public Ncs {
 protected:
  // Atoms 1 to 3 are segment A and 4 to 6 segment B, with atom i of copy k at i + 3 * k. The
  // copies are exact when this returns; tests that need a misfit shift atom 6 themselves.
  void SetUp() override {
    Ncs::SetUp();
    ncsfin();
    ncsinr();
    imtf.NATOM = 6;
    const char* names[3] = {"CA", "CB", "CG"};
    const R8 p[3][3] = {{0, 0, 0}, {1.5, 0, 0}, {1.5, 1.4, 0.3}};
    R8 u[9], t[3] = {10, -4, 2};
    axis_rotation(u, 40.0, 0.3, 1, 0.2);
    for (I8 i = 1; i <= 3; ++i)
      for (I8 k = 0; k < 2; ++k) {
        const I8 a = i + 3 * k;
        cmtf.NAME[a].set(names[i - 1]);
        cmtf.RESNAME[a].set("ALA");
        cmtf.SEGID[a].set(k == 0 ? "A" : "B");
        mtf.MASS[a] = 12.0;
        const R8* q = p[i - 1];
        // Copy A takes the template point as it is; copy B takes U q + t.
        coord.X[a] = k == 0 ? q[0] : m3(u, 1, 1) * q[0] + m3(u, 1, 2) * q[1] + m3(u, 1, 3) * q[2] + t[0];
        coord.Y[a] = k == 0 ? q[1] : m3(u, 2, 1) * q[0] + m3(u, 2, 2) * q[1] + m3(u, 2, 3) * q[2] + t[1];
        coord.Z[a] = k == 0 ? q[2] : m3(u, 3, 1) * q[0] + m3(u, 3, 2) * q[1] + m3(u, 3, 3) * q[2] + t[2];
      }
  }
  // Leaves no groups or atoms to later tests and resets the error level, so the tests of this
  // fixture may lower bomlev without restoring it.
  void TearDown() override {
    ncsfin();
    ncsinr();
    imtf.NATOM = 0;
    timer.bomlev = 0;
  }
  // Parses one block of restraint statements. The printed text is always captured, and handed back
  // only when the caller passes a string.
  static void run(const std::string& text, std::string* out = nullptr) {
    feed(text);
    testing::internal::CaptureStdout();
    ncspar();
    const std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
  }
  // Clears the derivatives first, so that after the call deriv holds the gradient of the NCS term
  // alone. Each call overwrites the gradient of the one before.
  static R8 energy() {
    for (I8 i = 1; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
    R8 e = 0.0;
    enencs(e);
    return e;
  }
};

TEST_F(NcsGroups, ExactCopiesHaveNoEnergyAndADisplacedAtomTheExpectedOne) {
  run("RESTraints GROUp EQUIvalence ( segid A ) EQUIvalence ( segid B ) END END");
  ASSERT_EQ(ncs2.NCSNGR, 1);
  // Two sets of three atoms each fill six table entries.
  EXPECT_EQ(ncs2.NCSTABSIZ[1], 6);
  EXPECT_NEAR(energy(), 0.0, 1e-18);
  for (I8 i = 1; i <= 6; ++i) EXPECT_NEAR(deriv.DX[i], 0.0, 1e-8);

  // Two sets: E = w/2 * sum |p2 - r|^2 exactly, the fit being optimal; the
  // gradient is checked against central differences.
  coord.Z[6] += 0.2;
  const R8 e0 = energy();
  EXPECT_GT(e0, 0.0);
  // The gradient is copied before the loop, because every energy() call below writes deriv again.
  // Element 0 is included so that the indices stay those of the atoms.
  const std::vector<R8> dx(deriv.DX, deriv.DX + 7), dz(deriv.DZ, deriv.DZ + 7);
  const R8 h = 1e-6;
  for (I8 a = 1; a <= 6; ++a) {
    // Each coordinate goes up by h, down by 2h and up by h again, so it is back in place before
    // the next one is tested.
    for (R8* c : {&coord.X[a], &coord.Z[a]}) {
      *c += h;
      const R8 ep = energy();
      *c -= 2 * h;
      const R8 em = energy();
      *c += h;
      EXPECT_NEAR((ep - em) / (2 * h), c == &coord.X[a] ? dx[a] : dz[a], 1e-5) << "atom " << a;
    }
  }
}

TEST_F(NcsGroups, SingleSetHasZeroEnergyAndListingPublishesOperators) {
  std::string out;
  run("RESTraints GROUp EQUIvalence ( segid A ) END "
      "GROUp EQUIvalence ( segid A ) EQUIvalence ( segid B ) WEIGht=50 END ? END",
      &out);
  ASSERT_EQ(ncs2.NCSNGR, 2);
  coord.Z[6] += 0.2;
  EXPECT_GT(energy(), 0.0);
  // With the weight of group 2 at zero, what remains is the energy of group 1. A single set is its
  // own average, so the shifted atoms cannot raise it.
  ncs1.NCSWEIGHT[2] = 0.0;
  EXPECT_NEAR(energy(), 0.0, 1e-18);  // group 1 alone contributes nothing
  EXPECT_NE(out.find(" NCS group  2 has  2 sets of equivalent atoms:"), std::string::npos);
  // Group 1 gives no WEIGht, so 300 is the default; 50 is the value given for group 2.
  EXPECT_NE(out.find(" Effective force constant for NCS positional restraints =    300.00 Kcal/mol-A**2"),
            std::string::npos);
  EXPECT_NE(out.find(" Effective force constant for NCS positional restraints =     50.00 Kcal/mol-A**2"),
            std::string::npos);
  EXPECT_NE(out.find(" Target deviation of NCS related B factors from average =    2.000 A**2"), std::string::npos);
  // The names run group, set, row, column. Set 1 is the reference, so its operator is the
  // identity.
  EXPECT_EQ(symbol("ROT_2_1_1_1"), 1.0);
  // The listing was made inside run, before atom 6 was shifted, so the published deviation is
  // still that of exact copies.
  EXPECT_NEAR(symbol("ROT_2_2_RMSD"), 0.0, 1e-9);
  // The two directions of set 2's operator are each other's inverse.
  EXPECT_NEAR(symbol("ROT_2_2_1_2"), symbol("ROTINV_2_2_2_1"), 1e-12);
  // If r' = R r + T, the inverse has rotation R^t and translation T' = -R^t T, so T = -R T'. The
  // sum below is row 1 of that, with R(1,k) taken from the inverse as its element (k,1).
  EXPECT_NEAR(symbol("ROT_2_2_1_4"), -(symbol("ROTINV_2_2_1_1") * symbol("ROTINV_2_2_1_4") +
                                       symbol("ROTINV_2_2_2_1") * symbol("ROTINV_2_2_2_4") +
                                       symbol("ROTINV_2_2_3_1") * symbol("ROTINV_2_2_3_4")),
              1e-9);
}

TEST_F(NcsGroups, FaultySetsAreReportedAndNotAppended) {
  // Atom 5 is the second atom of segment B, so the first faulty set differs from set 1 in a
  // residue name. The second one leaves out CG and has two atoms against three.
  cmtf.RESNAME[5].set("GLY");
  timer.bomlev = -6;  // SET ABORT=OFF: the run continues after the error
  std::string out;
  run("RESTraints GROUp EQUIvalence ( segid A ) EQUIvalence ( segid B ) "
      "EQUIvalence ( segid B and not name CG ) END END",
      &out);
  EXPECT_NE(out.find(" %NCS-ERR: For NCS group  1, equivalence set  2, atom     2 :\n"
                     " RES = GLY , while RES from set 1 = ALA \n"),
            std::string::npos);
  // This is the third EQUIvalence statement but it is again reported as set 2, because the faulty
  // one before it was not kept and its number is used again.
  EXPECT_NE(out.find(" # atoms in equivalence set  2 =      2 # atoms in equivalence set 1 =      3 !!!"),
            std::string::npos);
  EXPECT_NE(out.find("Improperly defined non-crystallographic symmetry"), std::string::npos);
  ASSERT_EQ(ncs2.NCSNGR, 1);
  // Both faulty sets were left out: the table holds set 1 only.
  EXPECT_EQ(ncs2.NCSNEQ[1], 1);
  EXPECT_EQ(ncs2.NCSTABSIZ[1], 3);
}

TEST_F(NcsGroups, EmptyGroupIsDroppedAndFullGroupTableRefusesTheNewGroup) {
  run("RESTraints GROUp END END");
  EXPECT_EQ(ncs2.NCSNGR, 0);
  // The restraint flag is set even though the empty group was not kept.
  EXPECT_TRUE(ncs3.NCSRDEF);

  timer.bomlev = -6;
  std::string text = "RESTraints ";
  for (I8 g = 1; g <= MAXNGR; ++g) text += "GROUp EQUIvalence ( segid A ) END\n";
  std::string out;
  // The groups that fill the table select segment A and the extra one selects B, so a slot
  // overwritten by the extra group would show.
  run(text + "GROUp EQUIvalence ( segid B ) END END", &out);
  EXPECT_NE(out.find("MAXNGR (max. no. of NCS groups) exceeded"), std::string::npos);
  EXPECT_EQ(ncs2.NCSNGR, MAXNGR);
  // NCSTAB holds a heap handle, which hp turns into a pointer. Segment A starts at atom 1 and B at
  // atom 4, so the first entry tells the two groups apart.
  EXPECT_EQ(hp<I8>(ncs2.NCSTAB[MAXNGR])[0], 1);  // slot 50 still holds segment A
}

}  // namespace
