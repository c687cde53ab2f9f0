// The likelihood special functions: the start-up tables, the special values
// and seams of each routine, and the out-of-range reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "engine/core/records.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "engine/xray/refinement/bessel.hpp"
#include "engine/xray/refinement/rice_series.hpp"
#include "engine/xray/refinement/special.hpp"
#include "engine/xray/refinement/tricomi.hpp"
#include "tests/unit/xray_refinement/far_series_table.hpp"

namespace qvx {
namespace {

R8 ratio(R8 x) {
  R8 r = NAN;
  xsim(x, r);
  return r;
}

R8 rel(R8 a, R8 b) { return std::fabs(a - b) / std::fabs(b); }

TEST(LikelihoodSpecial, TablesAfterStartUp) {
  const I8 used[8] = {36, 37, 33, 35, 36, 36, 36, 36};
  const R8 ends[8] = {-45, -45, -30, -35, -35, -35, -35, -35};
  for (I8 j = 1; j <= 8; ++j) {
    EXPECT_EQ(chebyshev.iche[j - 1], used[j - 1]);
    EXPECT_EQ(chebyshev.rche[j - 1], ends[j - 1]);
    // M(a, b, 0) = 1 at the y = -1 end of every table.
    EXPECT_NEAR(cheval(used[j - 1], ends[j - 1], che_table(j), 0.0), 1.0, 1e-14) << "table " << j;
  }
  // Closed forms at the far end (y = 1): M(1/2, 3/2, -z) = sqrt(pi) erf(sqrt z) / (2 sqrt z),
  // M(1/2, 2, -x) = i0e(x/2) + i1e(x/2) through I1/I0.
  EXPECT_LT(rel(cheval(35, -35, che_table(4), -35), std::sqrt(M_PI) * std::erf(std::sqrt(35.0)) / (2 * std::sqrt(35.0))),
            1e-14);
  const R8 x = 45.0, m2 = besei0(x / 2) * (1 + ratio(x / 2));
  EXPECT_LT(rel(cheval(37, -45, che_table(2), -x), m2), 1e-6);  // xsim carries 1e-7
  EXPECT_LT(rel(cheval(37, -45, che_table(2), -x), besei0(x / 2) * (1 + similar(x / 2))), 3e-14);
}

TEST(LikelihoodSpecial, AsymptoticKummerMeetsTheTables) {
  // Beyond the intervals the series continues the tables: compare at their ends.
  const struct { I8 j; R8 a, b, c; R8 tol; } cases[] = {
      {5, 0.25, 0.5, -35, 1e-12}, {6, -0.25, 0.5, -35, 1e-12}, {7, 0.75, 1.5, -35, 1e-12}, {8, 0.25, 1.5, -35, 1e-12},
  };
  for (const auto& c : cases)
    EXPECT_LT(rel(mfunc(c.a, c.b, c.c), cheval(36, c.c, che_table(c.j), c.c)), c.tol) << "table " << c.j;
}

TEST(LikelihoodSpecial, GammaAtQuarterIntegers) {
  EXPECT_EQ(mdgamm(0.5), 1.772453850905516);
  EXPECT_EQ(mdgamm(2.25), 1.25 * 0.25 * 3.625609908221908);
  EXPECT_EQ(mdgamm(1.0), 1.0);
  EXPECT_EQ(mdgamm(4.0), 6.0);
  timer.bomlev = -6;  // the fatal report returns
  testing::internal::CaptureStdout();
  mdgamm(0.3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("MDGAMM"), std::string::npos) << out;
  EXPECT_NE(out.find("argument out of range"), std::string::npos) << out;
  testing::internal::CaptureStdout();
  cheval(36, -45, che_table(1), 1.0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("CHEVAL"), std::string::npos);
}

TEST(LikelihoodSpecial, ErfcAndBesselRatioEdges) {
  EXPECT_EQ(derfc(0.0), 1.0);
  EXPECT_EQ(derfc(30.0), 0.0);
  EXPECT_EQ(derfc(-30.0), 2.0);
  for (R8 x : {0.2, 0.46875, 0.5, 3.9, 4.0, 4.1, 10.0}) {
    EXPECT_LT(rel(derfc(x), std::erfc(x)), 1e-13) << x;
    EXPECT_LT(rel(derfc(-x), std::erfc(-x)), 1e-15) << x;
  }
  EXPECT_EQ(similar(0.0), 0.0);
  for (R8 x : {0.5, 5.0, 19.9, 20.0, 300.0}) EXPECT_EQ(similar(-x), -similar(x)) << x;
  EXPECT_LT(rel(similar(std::nextafter(20.0, 0.0)), similar(20.0)), 5e-15);
}

TEST(LikelihoodSpecial, TricomiU) {
  // U(1/2, 1/2, z) = sqrt(pi) e^z erfc(sqrt z); U(a, a + 1, z) = z^-a.
  for (R8 z : {8.5, 9.0, 30.0})
    EXPECT_LT(rel(chus(0.5, 0.5, z), std::sqrt(M_PI) * std::exp(z) * derfc(std::sqrt(z))), 1e-14) << z;
  EXPECT_LT(rel(chus(1.0, 2.0, 9.0), 1.0 / 9.0), 1e-14);
  EXPECT_LT(rel(chus(2.25, 3.25, 12.0), std::pow(12.0, -2.25)), 1e-14);
  // uabx: the fractional part and the top order come back, the values step up the order.
  R8 a = 3.0, y[4];
  I8 n = 3;
  uabx(a, 0.5, 10.0, n, y);
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(n, 5);
  for (I8 j = 0; j <= 3; ++j) EXPECT_LT(rel(y[j], chus(3.0 + static_cast<R8>(j), 0.5, 10.0)), 1e-14) << j;
}

TEST(LikelihoodSpecial, TricomiUAtHighOrdersAndLargeArguments) {
  // Kummer's transformation U(a, 1/2, z) = z^(1/2) U(a + 1/2, 3/2, z) sets two
  // runs of other fractional parts and other b beside each other, up to the
  // top order of each, where the start order matters most.
  for (R8 z : {8.5, 40.0, 300.0}) {
    R8 lo[61], hi[61], a = 0.25, b = 0.75;
    I8 n = 60, m = 60;
    uabx(a, 0.5, z, n, lo);
    uabx(b, 1.5, z, m, hi);
    for (I8 j = 0; j <= 60; ++j) EXPECT_LT(rel(lo[j], std::sqrt(z) * hi[j]), 3e-14) << z << " order " << j;
  }
  // A high order far out, well inside the range of reals (mpmath's hyperu):
  // starting the run high enough must not let its values leave that range.
  EXPECT_LT(rel(chus(107.0, 0.5, 304.7486820416486), 4.03312067586853e-279), 1e-13);
}

// Far out the first order the backward run may start from is often enough
// for a run from y = 0 above it but not for one from its start value z, which
// takes the ratio there to be a few tenths instead of some 1e-4; against
// 40-digit values U must still reach the 1e-15 the intensity series need,
// alone and in a pair of lanes with the bits it has alone.
TEST(LikelihoodSpecial, TricomiUFarOutAgainstHighPrecision) {
  constexpr R8 TOLERANCE = 1.5e-15;  // the 1e-15 asked of U with the rounding of a short run
  for (const FarU& row : FAR_U)
    for (int k = 0; k < FAR_U_ORDERS; ++k) {
      const R8 u = chus((k + 1) / 2.0, 0.5, row.z);
      EXPECT_LT(std::fabs(u - row.u[k]) / row.u[k], TOLERANCE) << "z " << row.z << " order " << k;
    }
  constexpr int rows = std::size(FAR_U);
  for (int i = 0; i < rows; ++i)
    for (int k = 0; k < FAR_U_ORDERS; ++k) {
      const R8 z[2] = {FAR_U[i].z, FAR_U[(i + 1) % rows].z}, a = (k + 1) / 2.0;
      R8 pair[2], alone[2] = {chus(a, 0.5, z[0]), chus(a, 0.5, z[1])};
      chus_pair(a, 0.5, z, pair);
      EXPECT_EQ(std::memcmp(pair, alone, sizeof pair), 0) << "z " << z[0] << " and " << z[1] << " order " << k;
    }
}

TEST(LikelihoodSpecial, IntensitySeriesEdges) {
  // No coupling: the order-0 value, with Q the order-1 derivative.
  R8 P = 0, Q = 0;
  for (R8 b : {0.0, 2.0, 50.0}) {
    anarg(0.0, 0.0, b, P, Q);
    EXPECT_EQ(P, 1.2533141373155017);
    EXPECT_EQ(Q, 0.0);
  }
  // Series that grow to overflow fail with a negative P, never a huge number.
  const struct {
    void (*f)(R8, R8, R8, R8&, R8&);
    R8 x, want;
  } growing[] = {
      {anarg, -1.0, -1.0}, {cnarg, -1.0, -1.0}, {aparg, 2.0, -1.0},
      {cparg, 2.0, -1.0},  {aparg, 6.0, -0.7071067811865475}, {cparg, 6.0, -0.8408964152537146},
  };
  for (const auto& g : growing) {
    g.f(g.x, 1e3, 1e3, P, Q);
    EXPECT_EQ(P, g.want) << g.x;
  }
}

TEST(BesselHelpers, EdgeCases) {
  // xsim: odd, 0 at 0, the approximations' seam at 3.75, saturating slowly.
  EXPECT_EQ(ratio(0.0), 0.0);
  for (R8 x : {0.7, 3.75, 3.8, 40.0}) EXPECT_EQ(ratio(-x), -ratio(x)) << x;
  const R8 seam = std::fabs(ratio(3.75) - ratio(std::nextafter(3.75, 4.0)));
  EXPECT_GT(seam, 1e-9);
  EXPECT_LT(seam, 1e-7);
  EXPECT_NEAR(ratio(1000.0), 0.9995, 1e-4);
  // besei0: even, e^-1 I0(1) at 1, continuous across 15.
  EXPECT_EQ(besei0(0.0), 1.0);
  EXPECT_NEAR(besei0(1.0), std::exp(-1.0) * 1.2660658777520082, 1e-16);
  for (R8 x : {1.0, 14.9, 15.0, 80.0}) EXPECT_EQ(besei0(-x), besei0(x)) << x;
  EXPECT_LT(rel(besei0(std::nextafter(15.0, 0.0)), besei0(15.0)), 1e-10);
  // logi0 and logch at their special points.
  EXPECT_EQ(logi0(0.0), 0.0);
  EXPECT_EQ(logi0(20.0), 20.0 + std::log(besei0(20.0)));
  EXPECT_EQ(logi0(1e-17), 1e-17);
  EXPECT_EQ(logch(10.0), 10.0 - std::log(2.0));
  EXPECT_EQ(logch(-10.0), 10.0 - std::log(2.0));
  EXPECT_EQ(logch(9.9), std::log(std::cosh(9.9)));
}

}  // namespace
}  // namespace qvx
