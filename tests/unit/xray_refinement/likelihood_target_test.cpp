// The amplitude targets: the edge cases of the mean and variance, the
// gradient against central differences of the target, and the stack entries.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/xray/refinement/likelihood.hpp"

namespace qvx {
namespace {

constexpr R8 RICE = 0.886226925452759, FOLDED = 0.7978845608028645;

TEST(MlAmplitude, EdgeCases) {
  // Fc = 0 with model error: the Rice and folded-normal means of a zero model.
  MlAmplitude m = ml_amplitude(true, 1.0, 0.5, C8(), 1.0, 2.0);
  EXPECT_NEAR(m.mean, RICE * 2.0, 3e-14);  // the table carries 1e-14 at 0
  EXPECT_DOUBLE_EQ(m.var, 4.0 + 0.25 - m.mean * m.mean);
  EXPECT_EQ(ml_gradient(true, 1.0, 3.0, 0.5, C8(), 1.0, 2.0), C8());
  EXPECT_NEAR(ml_amplitude(false, 1.0, 0.5, C8(), 1.0, 2.0).mean, FOLDED * 2.0, 3e-14);
  // No model error: <F> = nu, V = so^2.
  m = ml_amplitude(true, 2.0, 1.0, C8(8, 0), 1.0, 0.0);
  EXPECT_EQ(m.mean, 8.0);
  EXPECT_EQ(m.var, 1.0);
  EXPECT_EQ(ml_target(true, 2.0, 10.0, 1.0, C8(8, 0), 1.0, 0.0), 2.0);
  EXPECT_EQ(ml_gradient(true, 2.0, 10.0, 1.0, C8(8, 0), 1.0, 0.0), C8(-2.0, 0.0));
  EXPECT_EQ(ml_gradient(false, 2.0, 10.0, 1.0, C8(), 1.0, 0.0), C8());
  // The seams: table against asymptotic form at X^2 = 45 (acentric), against nu at X^2/2 = 30 (centric).
  const R8 e = 1.0, below = std::nextafter(std::sqrt(45.0), 0.0), at = std::sqrt(45.0);
  const R8 tab = ml_amplitude(true, 1.0, 0.0, C8(below, 0), 1.0, e).mean;
  const R8 asy = ml_amplitude(true, 1.0, 0.0, C8(at, 0), 1.0, e).mean;
  EXPECT_LT(std::fabs(tab - asy) / asy, 1e-11);
  const R8 c30 = std::sqrt(60.0);
  EXPECT_LT(std::fabs(ml_amplitude(false, 1.0, 0.0, C8(std::nextafter(c30, 0.0), 0), 1.0, e).mean - c30) / c30, 1e-14);
  // Centric at X^2/2 = 32: the mean is nu, the slope still the table's.
  const R8 c32 = 8.0;
  EXPECT_EQ(ml_amplitude(false, 1.0, 0.3, C8(c32, 0), 1.0, e).mean, c32);
  const C8 g = ml_gradient(false, 1.0, 7.0, 0.3, C8(c32, 0), 1.0, e);
  EXPECT_NE(g.real(), (c32 - 7.0) / ml_amplitude(false, 1.0, 0.3, C8(c32, 0), 1.0, e).var);
}

TEST(MlAmplitude, GradientMatchesCentralDifferences) {
  const struct {
    bool acentric;
    R8 eps, fo, so, re, im, d, sd;
  } cases[] = {
      {true, 1, 10, 1, 6, -3, 0.9, 2},    {true, 2, 4, 0.5, 0.3, 0.2, 1.1, 1.5}, {true, 1, 12, 1, 9, 5, 1, 1.2},
      {false, 1, 5, 0.7, 2, 1, 0.8, 2.5}, {false, 4, 3, 0.4, 1, -1, 1, 0.3},     {false, 1, 9, 1, 7.9, 0, 1, 1},
      {true, 1, 6, 1, 5, 2, 1, 0},
  };
  for (const auto& c : cases) {
    const C8 fc(c.re, c.im);
    const C8 g = ml_gradient(c.acentric, c.eps, c.fo, c.so, fc, c.d, c.sd);
    const R8 h = 1e-6;
    auto t = [&](C8 z) { return ml_target(c.acentric, c.eps, c.fo, c.so, z, c.d, c.sd); };
    const R8 gre = (t(fc + C8(h, 0)) - t(fc - C8(h, 0))) / (2 * h);
    const R8 gim = (t(fc + C8(0, h)) - t(fc - C8(0, h))) / (2 * h);
    EXPECT_NEAR(g.real(), gre, 1e-7 * (1 + std::fabs(gre))) << c.re << " " << c.im << " centric " << !c.acentric;
    EXPECT_NEAR(g.imag(), gim, 1e-7 * (1 + std::fabs(gim))) << c.re << " " << c.im << " centric " << !c.acentric;
  }
}

TEST(MlAmplitude, StackEntriesUseTheStatisticalWeight) {
  // nsym 4, multiplicity 4: acentric Hermitian eps = 2, anomalous eps = 1; centric eps = 1.
  const I8 type[2] = {1, -1}, mult[2] = {4, 4}, list[2] = {1, 2};
  for (const bool herm : {true, false}) {
    const XdoReflContext ctx{type, mult, 4, herm, list};
    C8 v[10] = {10, 10, 1, 1, C8(0), C8(0), 1, 1, 2, 2};
    I8 sp = 5;
    xdomlff(sp, 5, v, 2, ctx);
    EXPECT_EQ(sp, 1);
    EXPECT_NEAR(v[0].real(), RICE * std::sqrt(herm ? 2.0 : 1.0) * 2.0, 1e-13) << herm;
    EXPECT_NEAR(v[1].real(), FOLDED * 2.0, 1e-13) << herm;
  }
  // An empty block still takes its five arguments.
  const XdoReflContext ctx{type, mult, 1, true, list};
  I8 sp = 6;
  C8 none[1];
  xdomlf(sp, 6, none, 0, ctx);
  EXPECT_EQ(sp, 2);
}

}  // namespace
}  // namespace qvx
