// The vectorised cos and sin against the x87's long-double functions: about
// one unit in the last place over the reduced range, at the quadrant
// boundaries and near multiples of pi/2, and handed to std::cos and std::sin
// beyond it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/xray/core/cos_sin.hpp"

namespace {

using qvx::R8;

// |got - want| in units in the last place of want (a long double, so the
// reference's own error is some 2^-11 of a unit).
R8 ulps(R8 got, long double want) {
  const R8 w = static_cast<R8>(want);
  const R8 unit = std::nextafter(std::fabs(w), std::numeric_limits<R8>::infinity()) - std::fabs(w);
  return static_cast<R8>(std::fabs(static_cast<long double>(got) - want) / unit);
}

// The reduction, the series and the last addition each round: the worst
// measured is 1.09 units, for |x| near 2^19 and results near +-0.7.
constexpr R8 ULP_BOUND = 1.25;

struct Worst {
  R8 cos = 0.0, sin = 0.0;
};

Worst worst_error(const std::vector<R8>& x) {
  std::vector<R8> c(x.size()), s(x.size());
  qvx::cos_sin(x.data(), c.data(), s.data(), static_cast<qvx::I8>(x.size()));
  Worst w;
  for (std::size_t e = 0; e < x.size(); ++e) {
    const long double xl = x[e];
    w.cos = std::max(w.cos, ulps(c[e], std::cos(xl)));
    w.sin = std::max(w.sin, ulps(s[e], std::sin(xl)));
  }
  return w;
}

TEST(CosSin, AboutOneUnitInTheLastPlace) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<R8> u(-1.0, 1.0);
  struct Case {
    const char* what;
    std::vector<R8> x;
  } cases[] = {{"|x| < 1", {}}, {"|x| < 1000", {}}, {"|x| < 2^19", {}}, {"near multiples of pi/4", {}}};
  for (int i = 0; i < 20000; ++i) {
    cases[0].x.push_back(u(rng));
    cases[1].x.push_back(1000.0 * u(rng));
    cases[2].x.push_back(std::ldexp(u(rng), 19));
  }
  // The quadrant changes at odd multiples of pi/4; the reduced angle is
  // smallest near multiples of pi/2.
  for (int k = -4000; k <= 4000; ++k)
    for (const R8 d : {-1e-9, 0.0, 1e-9}) cases[3].x.push_back(k * 0.78539816339744830962 + d);
  for (const Case& cs : cases) {
    const Worst w = worst_error(cs.x);
    EXPECT_LE(w.cos, ULP_BOUND) << cs.what;
    EXPECT_LE(w.sin, ULP_BOUND) << cs.what;
  }
}

TEST(CosSin, ExactValuesSymmetryAndLargeAngles) {
  const R8 inf = std::numeric_limits<R8>::infinity(), nan = std::numeric_limits<R8>::quiet_NaN();
  // Beyond 2^19 and for non-finite angles the library's own functions.
  const std::vector<R8> x = {0.0, 0.7, -0.7, 1234.5, -1234.5, 524288.0, 524289.0, -1e12, inf, -inf, nan};
  std::vector<R8> c(x.size()), s(x.size());
  qvx::cos_sin(x.data(), c.data(), s.data(), static_cast<qvx::I8>(x.size()));
  EXPECT_EQ(c[0], 1.0);
  EXPECT_EQ(s[0], 0.0);
  EXPECT_EQ(c[1], c[2]);
  EXPECT_EQ(s[1], -s[2]);
  EXPECT_EQ(c[3], c[4]);
  EXPECT_EQ(s[3], -s[4]);
  for (std::size_t e = 6; e < 8; ++e) {
    EXPECT_EQ(c[e], std::cos(x[e])) << x[e];
    EXPECT_EQ(s[e], std::sin(x[e])) << x[e];
  }
  for (std::size_t e = 8; e < x.size(); ++e) {
    EXPECT_TRUE(std::isnan(c[e]) && std::isnan(s[e])) << x[e];
  }
}

}  // namespace
