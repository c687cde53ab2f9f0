// Cross-correlation rates and axis angles: the two factors and their
// gradients, and the held r^3 weight of the rate term.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "engine/core/records.hpp"
#include "engine/paramagnetic/xangle.hpp"
#include "engine/paramagnetic/xccr.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/paramagnetic/fixture.hpp"
#include "tests/unit/support/gradient_check.hpp"

namespace {

using namespace qvx;
using qvx_test::Paramagnetic;

// Central differences of f at p[a] against the analytic gradient g of role a.
template <class F>
void expect_central(Vec3* p, int a, const Vec3& g, F f, const std::string& what) {
  // Pointers to the three coordinates let one loop move each in turn; f has to read p itself, not
  // a copy, to see the moves.
  R8* c[3] = {&p[a].x, &p[a].y, &p[a].z};
  const R8 want[3] = {g.x, g.y, g.z};
  for (int d = 0; d < 3; ++d) {
    // The coordinate is put back from the saved value, because subtracting h again could leave a
    // rounding error that shifts the later differences.
    const R8 keep = *c[d], h = 1e-6;
    *c[d] = keep + h;
    const R8 up = f();
    *c[d] = keep - h;
    const R8 down = f();
    *c[d] = keep;
    // The tolerance is absolute near zero and relative for large components: an analytic value of
    // 100 may differ by about 1e-4, one of 0 by 1e-6.
    EXPECT_NEAR(want[d], (up - down) / (2 * h), 1e-6 * (1 + std::fabs(want[d]))) << what << " role " << a << " dim " << d;
  }
}

// Only the factor is wanted here, so the gradient argument is false. The three points must give a
// defined geometry, otherwise the expectation fails.
R8 rate(const Vec3& m, const Vec3& j, const Vec3& k) {
  CcrFactor f;
  EXPECT_TRUE(ccr_factor(m, j, k, false, f));
  return f.g;
}

TEST(CcrFactor, AngleAtTheCoupledNucleusAndMetalDistance) {
  // At this angle cos^2 is 1/3, so 3 cos^2 - 1 vanishes whatever the distance.
  const R8 third = std::acos(1.0 / std::sqrt(3.0));
  struct Case {
    const char* what;
    Vec3 metal, detected;  // coupled nucleus at the origin
    R8 want;
  };
  // The wanted values follow (3 cos^2 - 1) / r^3, with r from the coupled nucleus to the metal
  // alone. A metal at 2 with a right angle gives -1/8, although the detected nucleus is also 2
  // away. The cosine is squared, so both collinear cases give 2 / 3.375.
  const Case cases[] = {
      {"right angle, r = 1: -1 / r^3", {0, 0, 1}, {0, 2, 0}, -1.0},
      {"right angle, r = 2", {0, 0, 2}, {0, 2, 0}, -1.0 / 8},
      {"theta = 0: 2 / r^3", {0, 0, 1.5}, {0, 0, -0.5}, 2.0 / (1.5 * 1.5 * 1.5)},
      {"theta = 180 degrees", {0, 0, 1.5}, {0, 0, 3}, 2.0 / (1.5 * 1.5 * 1.5)},
      {"cos^2 = 1/3: 0", {0, 0, 1}, {-std::sin(third), 0, -std::cos(third)}, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(rate(c.metal, {0, 0, 0}, c.detected), c.want, 1e-15) << c.what;
  CcrFactor f;
  // A zero vector has no direction, so the factor reports false when either the detected nucleus
  // or the metal sits on the coupled one.
  EXPECT_FALSE(ccr_factor({1, 0, 0}, {0, 0, 0}, {0, 0, 0}, true, f));  // a = 0
  EXPECT_FALSE(ccr_factor({0, 0, 0}, {0, 0, 0}, {1, 0, 0}, true, f));  // b = 0
}

TEST(CcrFactor, GradientMatchesDifferencesAndSumsToZero) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<R8> u(-2.0, 2.0);
  for (int trial = 0; trial < 20; ++trial) {
    Vec3 p[3];
    for (Vec3& q : p) q = {u(rng), u(rng), u(rng)};
    CcrFactor f;
    ASSERT_TRUE(ccr_factor(p[0], p[1], p[2], true, f));
    // The lambda holds p by reference, so it evaluates the geometry that expect_central has just
    // displaced.
    auto g = [&] { return rate(p[0], p[1], p[2]); };
    const std::string what = "geometry " + std::to_string(trial);
    expect_central(p, 0, f.metal, g, what);
    expect_central(p, 1, f.coupled, g, what);
    expect_central(p, 2, f.detected, g, what);
    // Shifting all three nuclei together leaves the rate unchanged, so the three gradients must
    // cancel. The bound scales with the metal's gradient, which grows steeply at short distance.
    const Vec3 sum = f.metal + f.coupled + f.detected;
    EXPECT_NEAR(norm(sum), 0.0, 1e-12 * norm(f.metal)) << what;
  }
}

R8 cos2(const Vec3& j, const Vec3& k, R8 theta, R8 phi) {
  AxisCosine a;
  EXPECT_TRUE(axis_cosine(j, k, theta, phi, false, a));
  return a.c;
}

TEST(AxisCosine, AngleToTheAxisAndItsExcess) {
  const R8 deg = M_PI / 180;
  struct Case {
    const char* what;
    Vec3 v;  // J - K
    R8 theta, phi, err, c, excess;
  };
  const Case cases[] = {
      {"along the axis", {0, 0, 2}, 0, 0, 0.1, 1.0, 0.0},
      {"against the axis", {0, 0, -2}, 0, 0, 0.1, 1.0, 0.0},
      {"axis x, v along y", {0, 3, 0}, 90, 0, 0.1, 0.0, 0.9},
      {"30 degrees off", {std::sin(30 * deg), 0, std::cos(30 * deg)}, 0, 0, 0.1, 0.75, 0.15},
      {"15 degrees off, within the error", {0, std::sin(15 * deg), std::cos(15 * deg)}, 0, 0, 0.1,
       std::pow(std::cos(15 * deg), 2), 0.0},
      {"axis (1 1 0) / sqrt 2", {1, 1, 0}, 90, 45, 0.0, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    // K sits at (1, 2, 3) instead of the origin, so a cosine that used positions rather than J - K
    // would fail.
    const R8 got = cos2({1 + c.v.x, 2 + c.v.y, 3 + c.v.z}, {1, 2, 3}, c.theta, c.phi);
    EXPECT_NEAR(got, c.c, 1e-14) << c.what;
    // The excess is what cos^2 lacks to reach 1 - err, and zero once it gets there: 0.75 with err
    // 0.1 gives 0.15, while 15 degrees gives 0.933, above 0.9, and so 0.
    EXPECT_NEAR(axis_excess(got, c.err), c.excess, 1e-14) << c.what;
  }
  // Neither angle is range checked: Theta -30 is Theta 30 turned by 180 in
  // Phi (equal up to the rounding of the larger angles in radians).
  const Vec3 j = {0.3, -1.1, 0.8}, k = {-0.4, 0.2, 0.1};
  EXPECT_NEAR(cos2(j, k, -30, 25), cos2(j, k, 30, 205), 1e-13);
  // Phi 385 is 25 plus a full turn.
  EXPECT_NEAR(cos2(j, k, 30, 25), cos2(j, k, 30, 385), 1e-13);
  AxisCosine a;
  EXPECT_FALSE(axis_cosine(j, j, 30, 25, true, a));
}

TEST(AxisCosine, GradientMatchesDifferences) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<R8> u(-2.0, 2.0), angle(-180.0, 180.0);
  for (int trial = 0; trial < 20; ++trial) {
    Vec3 p[2] = {{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
    const R8 theta = angle(rng), phi = angle(rng);
    AxisCosine a;
    ASSERT_TRUE(axis_cosine(p[0], p[1], theta, phi, true, a));
    auto c = [&] { return cos2(p[0], p[1], theta, phi); };
    const std::string what = "geometry " + std::to_string(trial);
    expect_central(p, 0, a.dj, c, what);
    // The cosine depends on J - K only, so the gradient of K is the negative of dj and needs no
    // field of its own.
    expect_central(p, 1, -1.0 * a.dj, c, what);
  }
}

// M, Z and X of the fixture as metal, coupled and detected nucleus, moved
// off the axes; the weight r^3 held constant scales energy and forces alike.
TEST_F(Paramagnetic, RateWeightIsHeldInTheGradient) {
  coord.X[1] = 0.3;
  coord.Y[1] = -0.2;
  coord.Z[1] = -0.9;
  run("COEFficient 2.5 FORCeconstant 3.0 ASSIgn (name M) (name Z) (name X) 4.0 0.1 END", readxccr);
  // The derivative arrays are cleared before the call, so that g holds the forces of this one
  // evaluation and not those of the run before.
  auto forces = [](I8 weip, R8& e, R8 (&g)[3][3]) {
    xccr_records.w = weip;
    for (I8 i = 1; i <= 3; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
    exccr(e, "ENERGY ");
    for (I8 i = 1; i <= 3; ++i) {
      g[i - 1][0] = deriv.DX[i];
      g[i - 1][1] = deriv.DY[i];
      g[i - 1][2] = deriv.DZ[i];
    }
  };
  R8 e0 = 0.0, e1 = 0.0, g0[3][3], g1[3][3];
  forces(0, e0, g0);
  forces(1, e1, g1);
  // The weight is the cubed distance from M to Z after the move: r^2 = 0.09 + 0.04 + 3.61 = 3.74,
  // so w is about 7.23.
  const R8 r = std::sqrt(0.3 * 0.3 + 0.2 * 0.2 + 1.9 * 1.9), w = r * r * r;
  // With a zero energy the scaling checks below would hold trivially.
  ASSERT_GT(e0, 0.0);
  EXPECT_NEAR(e1, w * e0, 1e-12 * e1);
  for (int a = 0; a < 3; ++a)
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(g1[a][d], w * g0[a][d], 1e-12 * std::fabs(g1[a][d]) + 1e-15);
  // The WEIP 0 forces are the energy's exact gradient.
  xccr_records.w = 0;
  // Under weight 1 the differences would also pick up the change of r^3, which the forces leave
  // out, so only weight 0 can be compared this way.
  qvx_test::expect_gradient([] {
    R8 e = 0.0;
    exccr(e, "ENERGY ");
    return e;
  }, 1e-6, qvx_test::Tolerance::relative);
}

}  // namespace
