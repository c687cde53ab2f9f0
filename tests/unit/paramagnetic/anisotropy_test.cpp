// The diffusion-anisotropy rate ratio and the vector-angle wells: values,
// limits and gradients against central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "engine/paramagnetic/dani.hpp"
#include "engine/paramagnetic/vean.hpp"

namespace {

using namespace qvx;

// Central differences of f over every coordinate of p[0..n) against grad.
template <int n, class F>
void expect_gradient_of(Vec3 (&p)[n], const Vec3 (&grad)[n], F f, R8 tol, const std::string& what) {
  // Each coordinate is moved in place through a pointer into p, so f, which takes no argument,
  // must read this same array by reference. A copy would leave up and down equal and make every
  // difference zero.
  for (int a = 0; a < n; ++a) {
    R8* c[3] = {&p[a].x, &p[a].y, &p[a].z};
    const R8 want[3] = {grad[a].x, grad[a].y, grad[a].z};
    for (int d = 0; d < 3; ++d) {
      // The saved value is written back after the two evaluations instead of adding h again, so no
      // rounding is left behind for the next coordinate.
      const R8 keep = *c[d], h = 1e-6;
      *c[d] = keep + h;
      const R8 up = f();
      *c[d] = keep - h;
      const R8 down = f();
      *c[d] = keep;
      // The allowance is relative for large components and absolute near zero: with tol 1e-6, a
      // gradient of 100 may be off by about 1e-4 and one of 0 by 1e-6.
      EXPECT_NEAR(want[d], (up - down) / (2 * h), tol * (1 + std::fabs(want[d]))) << what << " atom " << a << " dim " << d;
    }
  }
}

R8 ratio(const Vec3 (&p)[6], const R8 (&c)[5]) {
  // A refused geometry is only recorded as a failure here; the function still returns v.calc, and
  // the test goes on.
  DaniValue v;
  EXPECT_TRUE(dani_ratio(p, c, false, v));
  return v.calc;
}

void random_frame(std::mt19937_64& rng, Vec3 (&p)[6]) {
  std::uniform_real_distribution<R8> u(-1.0, 1.0);
  p[ROLE_I] = {u(rng), u(rng), u(rng)};
  p[ROLE_J] = p[ROLE_I] + Vec3{0.2 * u(rng), 0.2 * u(rng), 1.0};
  p[ROLE_K] = p[ROLE_I] + Vec3{1.0, 0.2 * u(rng), 0.2 * u(rng)};
  p[ROLE_L] = p[ROLE_I] + Vec3{0.2 * u(rng), 1.0, 0.2 * u(rng)};
  p[ROLE_M] = {u(rng), u(rng), u(rng)};
  p[ROLE_N] = p[ROLE_M] + Vec3{u(rng), u(rng), u(rng)};
}

TEST(DaniRatio, IsotropicTensorIsTheLimitOfNearlyIsotropicOnes) {
  std::mt19937_64 rng(3);
  Vec3 p[6];
  random_frame(rng, p);
  // With C1 = 1 the three rates are equal and W is rounding noise; the
  // rates are continuous in C1 through that limit.
  const R8 iso = ratio(p, {5.0, 1.0, 0.4, 600.0, 60.0});
  ASSERT_TRUE(std::isfinite(iso));
  // C1 = 1 is approached from both sides; the last step puts it just below 1.
  for (R8 step : {1e-7, 3e-7, 1e-5, -1e-5}) {
    const R8 near = ratio(p, {5.0, 1.0 + step, 0.4, 600.0, 60.0});
    EXPECT_NEAR(near, iso, 1e-3 * std::fabs(iso)) << "C1 = 1 + " << step;
  }
  // Isotropic: the orientation does not count.
  Vec3 q[6];
  std::copy(std::begin(p), std::end(p), std::begin(q));
  // Only N moves, so the frame and the tensor stay as they were and just the direction and length
  // of the M to N vector change.
  q[ROLE_N] = q[ROLE_M] + Vec3{0.3, -1.2, 0.1};
  EXPECT_NEAR(ratio(q, {5.0, 1.0, 0.4, 600.0, 60.0}), iso, 1e-12 * std::fabs(iso));
}

TEST(DaniRatio, GradientMatchesDifferences) {
  std::mt19937_64 rng(9);
  const R8 coefficients[][5] = {{10.0, 1.5, 0.3, 600.0, 60.0}, {8.0, 2.2, 0.6, 500.0, 50.0},
                                {4.0, 0.7, -0.5, 800.0, 81.0}, {5.0, 1.0, 1.0, 600.0, 60.0}};
  // The last set has C1 = 1, where orientation has no effect, so its gradient is compared with
  // differences near zero and the absolute part of the tolerance decides.
  for (const auto& c : coefficients) {
    for (int trial = 0; trial < 5; ++trial) {
      Vec3 p[6];
      random_frame(rng, p);
      DaniValue v;
      ASSERT_TRUE(dani_ratio(p, c, true, v));
      const std::string what = "C1 " + std::to_string(c[1]) + " C2 " + std::to_string(c[2]);
      expect_gradient_of(p, v.grad, [&] { return ratio(p, c); }, 1e-6, what);
    }
  }
}

TEST(DaniRatio, UndefinedGeometryAndTensors) {
  std::mt19937_64 rng(4);
  Vec3 p[6];
  random_frame(rng, p);
  DaniValue v;
  p[ROLE_N] = p[ROLE_M];
  // The all-ones tensor is itself defined, as the first row of the table below checks, so the
  // refusal comes from the geometry alone.
  EXPECT_FALSE(dani_ratio(p, {1, 1, 1, 1, 1}, true, v));
  random_frame(rng, p);
  p[ROLE_L] = p[ROLE_I];
  EXPECT_FALSE(dani_ratio(p, {1, 1, 1, 1, 1}, true, v));
  struct Case {
    R8 c0, c1, c2;
    bool defined;
  };
  const Case cases[] = {{1, 1, 1, true}, {0, 1.5, 0.3, false}, {5, 3, 1.5, false}, {5, -2, 0.1, false},
                        {5, 4, 1.0, false}, {5, 4, 0.99, true}};
  for (const Case& c : cases) EXPECT_EQ(dani_tensor_defined(c.c0, c.c1, c.c2), c.defined) << c.c0 << " " << c.c1 << " " << c.c2;
}

// I, J at 0 and along x; K, L make the angle theta (degrees) with it.
void angle_pair(R8 theta, Vec3 (&p)[4]) {
  // The shift (0.2, 0.1, 0.3) is shared by both atoms and cancels in their difference, which is 2
  // (cos t, sin t, 0). At 90 degrees p[2] is (0.2, 2.1, 0.3) and the difference (0, 2, 0).
  const R8 t = theta * M_PI / 180;
  p[0] = {1.5, 0, 0};
  p[1] = {0, 0, 0};
  p[2] = {0.2 + 2 * std::cos(t), 0.1 + 2 * std::sin(t), 0.3};
  p[3] = {0.2, 0.1, 0.3};
}

TEST(VeanAngle, EnergyInEachRegion) {
  const R8 deg = M_PI / 180, kb = 200, kc = 50;
  // Wells [20, 40] and [140, 160]; the barrier is kc at its middle (90).
  const R8 wells[4] = {20 * deg, 40 * deg, 140 * deg, 160 * deg};
  struct Case {
    R8 theta, energy;
  };
  // Outside the wells the energy is kb times the squared distance to the nearest edge: 10 degrees
  // lies 10 below the first well, 175 lies 15 above the second. Between them, 65 is halfway from
  // the edge at 40 to the middle at 90, so the cosine is 0 and the energy kc / 2 = 25.
  const Case cases[] = {
      {10, kb * std::pow(10 * deg, 2)}, {20, 0}, {30, 0}, {40, 0}, {65, 0.5 * kc * (1 + std::cos(-M_PI / 2))},
      {90, kc}, {140, 0}, {160, 0}, {175, kb * std::pow(15 * deg, 2)},
  };
  for (const Case& c : cases) {
    Vec3 p[4];
    angle_pair(c.theta, p);
    VeanValue v;
    ASSERT_TRUE(vean_angle(p, wells, kb, kc, false, v));
    EXPECT_NEAR(v.theta, c.theta * deg, 1e-12);
    EXPECT_NEAR(v.energy, c.energy, 1e-9) << c.theta << " degrees";
  }
  Vec3 p[4];
  angle_pair(30, p);
  // The second vector now has zero length, so there is no angle to evaluate.
  p[3] = p[2];
  VeanValue v;
  EXPECT_FALSE(vean_angle(p, wells, kb, kc, true, v));
}

TEST(VeanAngle, GradientMatchesDifferencesOnWallsAndBarrier) {
  const R8 deg = M_PI / 180;
  const R8 wells[4] = {20 * deg, 40 * deg, 140 * deg, 160 * deg};
  for (R8 theta : {12.0, 55.0, 90.0, 121.0, 170.0}) {
    Vec3 p[4];
    angle_pair(theta, p);
    // In the plane, every z component of the gradient would be zero and go untested. The tilt also
    // shifts the real angles, 12 to about 19 and 170 to about 162 degrees, which still lie on the
    // outer walls.
    p[0].z = 0.4;  // off the plane
    VeanValue v;
    ASSERT_TRUE(vean_angle(p, wells, 300, 20, true, v));
    expect_gradient_of(p, v.grad,
                       [&] {
                         // A separate result is filled here, so the gradient in v that is being
                         // checked stays untouched.
                         VeanValue w;
                         vean_angle(p, wells, 300, 20, false, w);
                         return w.energy;
                       },
                       1e-6, std::to_string(theta) + " degrees");
  }
}

}  // namespace
