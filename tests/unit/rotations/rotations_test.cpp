// Rotation conventions: building, decomposing and round trips.
#include "engine/structure/rotations.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>

namespace {

using qvx::R8;
using M3 = std::array<R8, 9>;

// One rotation in whichever form the convention uses: t1 to t3 for EULE, LATT and SPHE, axis with
// t3 as kappa for AXIS, q for QUAT. It serves both as input to build and as output of decompose,
// so a result can be fed straight back.
struct Desc {
  R8 t1 = 0, t2 = 0, t3 = 0;
  std::array<R8, 4> q{};
  std::array<R8, 3> axis{};
};

// Builds from a description; in AXIS mode d receives psi, phi and the unit axis.
M3 build(const char* conv, Desc& d) {
  M3 u{};
  // The call must succeed here, so the zero-axis test calls rotmat_calc directly instead.
  EXPECT_TRUE(qvx::rotmat_calc(u.data(), d.t1, d.t2, d.t3, d.q.data(), d.axis.data(), conv));
  return u;
}


// The axis need not have unit length, since AXIS mode normalises it. The Desc is local, so the psi
// and phi written into it are dropped.
M3 axisMatrix(R8 x, R8 y, R8 z, R8 kappa) {
  Desc d;
  d.axis = {x, y, z};
  d.t3 = kappa;
  return build("AXIS", d);
}

// Fails the running test if any of the three findings is set, so it is meant for proper rotations
// only; the tests of bad matrices call matrot_calc themselves.
Desc decompose(const M3& u, const char* conv) {
  Desc d;
  M3 rebuilt{};
  const auto f = qvx::matrot_calc(u.data(), d.t1, d.t2, d.t3, d.q.data(), d.axis.data(), conv,
                                  rebuilt.data());
  EXPECT_FALSE(f.not_unitary || f.no_quaternion || f.inconsistent) << conv;
  return d;
}

void expectSameMatrix(const M3& a, const M3& b, R8 tol, const std::string& what) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a[k], b[k], tol) << what << " element " << k;
}

M3 randomRotation(std::mt19937_64& gen) {
  // Four independent normal numbers scaled to unit length give a quaternion with no preferred
  // direction, so the rotations are spread evenly over all orientations.
  std::normal_distribution<R8> n01;
  Desc d;
  R8 len = 0;
  for (R8& x : d.q) {
    x = n01(gen);
    len += x * x;
  }
  for (R8& x : d.q) x /= std::sqrt(len);
  return build("QUAT", d);
}

// Checks the ranges each convention promises and that rebuilding gives U back
// (near the degenerate angles the decomposition's own thresholds of 1e-8 on
// cosines allow matrix differences of about 1e-4).
void expectRoundTrip(const M3& u, const std::string& what, R8 tol = 1e-9) {
  for (const char* conv : {"EULE", "LATT", "SPHE", "AXIS", "QUAT"}) {
    Desc d = decompose(u, conv);
    const std::string w = what + " " + conv;
    const std::string c(conv);
    if (c == "EULE") {
      // The first and third angles exclude 360, so a full turn has to come back as 0, while theta2
      // may reach 180.
      EXPECT_TRUE(d.t1 >= 0 && d.t1 < 360 && d.t2 >= 0 && d.t2 <= 180 && d.t3 >= 0 && d.t3 < 360) << w;
    } else if (c == "LATT") {
      // The first Lattman angle runs over two turns because it combines two Euler angles and is
      // halved on the way back; 310 and 670 are not interchangeable while the other angle stays
      // fixed.
      EXPECT_TRUE(d.t1 >= 0 && d.t1 < 720 && d.t3 >= 0 && d.t3 < 360) << w;
    } else if (c == "SPHE") {
      // With phi limited to 0 to 180 only half of the axis directions can be named, so a turn
      // about an opposite direction shows up as kappa above 180. AXIS does the reverse: any
      // direction, but kappa at most 180.
      EXPECT_TRUE(d.t1 >= 0 && d.t1 <= 180 && d.t2 >= 0 && d.t2 <= 180 && d.t3 >= 0 && d.t3 < 360) << w;
    } else if (c == "AXIS") {
      EXPECT_NEAR(std::hypot(d.axis[0], d.axis[1], d.axis[2]), 1.0, 1e-12) << w;
      EXPECT_TRUE(d.t3 >= 0 && d.t3 <= 180) << w;
    } else {
      EXPECT_NEAR(std::hypot(std::hypot(d.q[0], d.q[1]), std::hypot(d.q[2], d.q[3])), 1.0, 1e-12) << w;
    }
    // The range checks come before this call because build in AXIS mode rewrites the description.
    expectSameMatrix(build(conv, d), u, tol, w);
  }
}

TEST(Rotations, RandomRotationsRoundTripThroughEveryConvention) {
  std::mt19937_64 gen(2206);
  for (int k = 0; k < 500; ++k) expectRoundTrip(randomRotation(gen), "random " + std::to_string(k));
}

TEST(Rotations, DegenerateRotationsRoundTrip) {
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<R8> u(-1, 1);
  // Half turns (kappa = 180), near-identity turns, turns about the axes and
  // about y (psi = 0), and Euler gimbal lock (theta2 = 0 or 180).
  for (int k = 0; k < 50; ++k) {
    const R8 x = u(gen), y = u(gen), z = u(gen);
    expectRoundTrip(axisMatrix(x, y, z, 180.0), "half turn");
    // A turn of 1e-3 degrees is 1.7e-5 radians and its cosine is only 1.5e-10 below 1, inside the
    // 1e-8 threshold. Off-diagonal terms of about 1.7e-5 may therefore be lost, which the wider
    // tolerance allows.
    expectRoundTrip(axisMatrix(x, y, z, 1e-3), "small turn", 1e-4);
    expectRoundTrip(axisMatrix(x, y, z, 359.5), "almost full turn");
  }
  for (R8 kappa : {30.0, 90.0, 180.0, 270.0}) {
    expectRoundTrip(axisMatrix(1, 0, 0, kappa), "x axis", 1e-7);
    expectRoundTrip(axisMatrix(0, 1, 0, kappa), "y axis", 1e-7);
    expectRoundTrip(axisMatrix(0, -1, 0, kappa), "-y axis", 1e-7);
    expectRoundTrip(axisMatrix(0, 0, 1, kappa), "z axis", 1e-7);
    expectRoundTrip(axisMatrix(1e-5, 1, 0, kappa), "near y axis", 1e-4);
  }
  // At theta2 = 0 only theta1 + theta3 = 95 matters, and at 180 only the difference, -45. The
  // single angles cannot be recovered, so just the matrices are compared.
  for (R8 t2 : {0.0, 180.0}) {
    Desc d;
    d.t1 = 25;
    d.t2 = t2;
    d.t3 = 70;
    expectRoundTrip(build("EULE", d), "gimbal lock");
  }
}

TEST(Rotations, EulerAnglesAreRecoveredExactly) {
  std::mt19937_64 gen(3);
  // theta2 stays half a degree away from 0 and 180, where the other two angles would no longer be
  // unique and could not be compared one by one.
  std::uniform_real_distribution<R8> full(0, 360), half(0.5, 179.5);
  for (int k = 0; k < 200; ++k) {
    Desc d;
    d.t1 = full(gen);
    d.t2 = half(gen);
    d.t3 = full(gen);
    Desc back = decompose(build("EULE", d), "EULE");
    EXPECT_NEAR(back.t1, d.t1, 1e-9);
    EXPECT_NEAR(back.t2, d.t2, 1e-9);
    EXPECT_NEAR(back.t3, d.t3, 1e-9);
  }
}

// A matrix, the convention to decompose it in, and the angles that must come out, which also fixes
// the choice made where several sets describe the same matrix.
struct Known {
  const char* what;
  M3 u;
  const char* conv;
  R8 t1, t2, t3;
};

TEST(Rotations, KnownDescriptions) {
  const M3 id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const M3 xhalf = {1, 0, 0, 0, -1, 0, 0, 0, -1};
  // The two z turns show how the sign of the axis is handled. SPHE names -z by psi = phi = 90, so
  // 40 about -z keeps kappa 40, and 40 about +z becomes 360 - 40 = 320. In Euler angles the -z
  // turn is 320, all of it in theta1.
  const M3 zneg40 = axisMatrix(0, 0, -1, 40);
  const M3 zpos40 = axisMatrix(0, 0, 1, 40);
  const M3 y30 = axisMatrix(0, 1, 0, 30);
  const M3 yneg30 = axisMatrix(0, -1, 0, 30);
  // The Lattman row follows from these angles: the sum is 310 and the difference -290. Adding 360
  // to both gives 670 and 70, whose half sum is 370, the same as 10, and whose half difference is
  // 300. Reducing 670 to 310 would give 190 and 120, another rotation.
  Desc e;
  e.t1 = 10;
  e.t2 = 40;
  e.t3 = 300;
  const M3 euler = build("EULE", e);
  const Known cases[] = {
      {"identity", id, "EULE", 0, 0, 0},
      {"identity", id, "LATT", 0, 0, 0},
      {"identity", id, "SPHE", 0, 0, 0},
      {"half turn about x", xhalf, "EULE", 0, 180, 0},
      {"half turn about x", xhalf, "SPHE", 90, 0, 180},
      {"40 about -z", zneg40, "SPHE", 90, 90, 40},
      {"40 about -z", zneg40, "EULE", 320, 0, 0},
      {"40 about +z", zpos40, "SPHE", 90, 90, 320},
      {"30 about y", y30, "SPHE", 0, 0, 30},
      {"30 about -y", yneg30, "SPHE", 0, 0, 330},
      {"Lattman angles are not reduced below 360", euler, "LATT", 670, 40, 70},
  };
  for (const Known& c : cases) {
    Desc d = decompose(c.u, c.conv);
    EXPECT_NEAR(d.t1, c.t1, 1e-9) << c.what << " " << c.conv;
    EXPECT_NEAR(d.t2, c.t2, 1e-9) << c.what << " " << c.conv;
    EXPECT_NEAR(d.t3, c.t3, 1e-9) << c.what << " " << c.conv;
  }
}

TEST(Rotations, AxisAndQuaternionDescriptions) {
  const M3 id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Desc d = decompose(id, "AXIS");
  // The identity has no axis of its own, so the result is the y axis with kappa 0, compared
  // exactly.
  EXPECT_EQ(d.axis, (std::array<R8, 3>{0, 1, 0}));
  EXPECT_EQ(d.t3, 0.0);
  d = decompose(id, "QUAT");
  EXPECT_EQ(d.q, (std::array<R8, 4>{1, 0, 0, 0}));

  // About +z by 40: axis (0, 0, 1), kappa 40, and the rebuild rewrites phi to -90.
  d = decompose(axisMatrix(0, 0, 1, 40), "AXIS");
  EXPECT_NEAR(d.axis[2], 1.0, 1e-12);
  EXPECT_NEAR(d.t3, 40.0, 1e-9);
  EXPECT_NEAR(d.t2, -90.0, 1e-9);
  // About -y by 30: axis (0, -1, 0), kappa 30, psi 180.
  d = decompose(axisMatrix(0, -1, 0, 30), "AXIS");
  EXPECT_NEAR(d.axis[1], -1.0, 1e-12);
  EXPECT_NEAR(d.t3, 30.0, 1e-9);
  EXPECT_NEAR(d.t1, 180.0, 1e-9);

  // The unit quaternion (cos k/2, n sin k/2) is the AXIS rotation (n, k).
  const R8 n[3] = {0.48, -0.6, 0.64}, k = 123.0 * qvx::ROT_DG2RAD;
  Desc q;
  // The numbers in n have squares 0.2304 + 0.36 + 0.4096 = 1, so q is already a unit quaternion.
  // Here k is in radians, while axisMatrix takes the same 123 in degrees.
  q.q = {std::cos(k / 2), n[0] * std::sin(k / 2), n[1] * std::sin(k / 2), n[2] * std::sin(k / 2)};
  expectSameMatrix(build("QUAT", q), axisMatrix(n[0], n[1], n[2], 123.0), 1e-12, "quaternion");
}

TEST(Rotations, AxisNearYUsesPhiZero) {
  Desc d;
  d.axis = {1e-4, 1, 0};  // nx^2 + nz^2 = 1e-8, below 1e-7
  d.t3 = 50;
  const M3 u = build("AXIS", d);
  EXPECT_EQ(d.t2, 0.0);
  const R8 psi = d.t1 * qvx::ROT_DG2RAD;
  // With phi = 0 the axis lies in the xy plane at psi from y, so (sin psi, cos psi, 0) must
  // rebuild the same matrix.
  expectSameMatrix(u, axisMatrix(std::sin(psi), std::cos(psi), 0, 50), 1e-12, "near y");
}

// Squaring these components overflows: the axis must still be found.
TEST(Rotations, AxisOfExtremeLengthIsNormalised) {
  // The square of 1e160 is 1e320, beyond the largest double of about 1.8e308. The second scale
  // puts the components themselves close to that limit, so even adding their magnitudes would
  // overflow.
  for (R8 scale : {1e160, 1.7e308}) {
    Desc d;
    d.axis = {0.48 * scale, -0.6 * scale, 0.64 * scale};
    d.t3 = 70;
    const M3 u = build("AXIS", d);
    expectSameMatrix(u, axisMatrix(0.48, -0.6, 0.64, 70), 1e-12, "scaled axis");
    EXPECT_NEAR(d.axis[0], 0.48, 1e-15) << scale;
  }
}

TEST(Rotations, ZeroAxisGivesIdentityAndIsRefused) {
  Desc d;
  d.t1 = d.t2 = 5;
  d.t3 = 40;
  M3 u;
  // Filling with 7 proves that the identity is written on refusal and not merely left over. The
  // angles start nonzero for the same reason.
  u.fill(7.0);
  EXPECT_FALSE(qvx::rotmat_calc(u.data(), d.t1, d.t2, d.t3, d.q.data(), d.axis.data(), "AXIS"));
  expectSameMatrix(u, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, "zero axis");
  EXPECT_EQ(d.t1 + d.t2 + d.t3, 0.0);
}

TEST(Rotations, NonUnitaryAndShearMatricesAreDetected) {
  Desc d;
  // Three times -1 sums to -3, which the check after the refused matrix uses to see that no angle
  // was touched.
  d.t1 = d.t2 = d.t3 = -1;
  M3 rebuilt{};
  const M3 twice = {2, 0, 0, 0, 1, 0, 0, 0, 1};  // determinant 2
  auto f = qvx::matrot_calc(twice.data(), d.t1, d.t2, d.t3, d.q.data(), d.axis.data(), "EULE",
                            rebuilt.data());
  EXPECT_TRUE(f.not_unitary);
  EXPECT_EQ(d.t1 + d.t2 + d.t3, -3.0) << "nothing may be written";
  const M3 shear = {1, 0, 0, 0.5, 1, 0, 0, 0, 1};  // determinant 1, not a rotation
  // The determinant test passes for the shear, so it is caught only by rebuilding a matrix from
  // the angles or quaternion and comparing it with the input.
  for (const char* conv : {"EULE", "SPHE", "QUAT"}) {
    f = qvx::matrot_calc(shear.data(), d.t1, d.t2, d.t3, d.q.data(), d.axis.data(), conv,
                         rebuilt.data());
    EXPECT_FALSE(f.not_unitary) << conv;
    EXPECT_TRUE(f.inconsistent) << conv;
  }
}

TEST(Rotations, OrthonormalRowsAndAdjugate) {
  EXPECT_TRUE(qvx::rows_orthonormal(axisMatrix(1, 2, 3, 77).data()));
  const M3 refl = {1, 0, 0, 0, 1, 0, 0, 0, -1};
  EXPECT_TRUE(qvx::rows_orthonormal(refl.data()));  // a reflection passes this test
  // The first two rows have a dot product of 2e-4, which is already too much for the test.
  const M3 off = {1, 0, 0, 2e-4, 1, 0, 0, 0, 1};
  EXPECT_FALSE(qvx::rows_orthonormal(off.data()));
  // Rows (1 2 3), (0 1 4), (5 6 0): determinant 1, adjugate = inverse.
  const M3 a = {1, 0, 5, 2, 1, 6, 3, 4, 0};
  // By the first row: 1(0 - 24) - 2(0 - 20) + 3(0 - 5) = -24 + 40 - 15 = 1. All entries are small
  // integers, so the comparisons here can be exact.
  EXPECT_EQ(qvx::det3(a.data()), 1.0);
  M3 inv{}, prod{};
  qvx::adj3(a.data(), inv.data());
  // Listed by columns; the rows of the inverse are (-24 18 5), (20 -15 -4) and (-5 4 1).
  const M3 want = {-24, 20, -5, 18, -15, 4, 5, -4, 1};
  EXPECT_EQ(inv, want);
  qvx::mul3(a.data(), inv.data(), prod.data());
  expectSameMatrix(prod, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, "A adj(A)");
}

}  // namespace
