// The intensity target and the target with phase probabilities: the case
// tree, the centric phase test, the gradients against central differences
// and the stack entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/xray/refinement/bessel.hpp"
#include "engine/xray/refinement/ml_targets.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "tests/unit/xray_refinement/far_series_table.hpp"

namespace qvx {
namespace {

constexpr R8 INV_ROOT_TWO_PI = 0.3989422804014322;

TEST(Mli, CaseTreeAndClosedValues) {
  const struct {
    bool acentric;
    MliArgs a;
    MliForm form;
    R8 value;  // NAN: not checked here
  } cases[] = {
      // No model error: the Gaussian with Sigma = 0, 1/2 [ln si^2 + (Io - nu^2)^2 / si^2].
      {true, {100, 10, C8(8, 0), 1, 0}, MliForm::gauss, 8.782585092994047},
      // No measurement error and no model: the error-free form, Io/Sigma + ln(Sigma/sqrt(2 pi)).
      {true, {5, 0, C8(), 1, 1}, MliForm::exact, 5.0 + std::log(INV_ROOT_TWO_PI)},
      {true, {5, 0, C8(), 1, 2}, MliForm::exact, 5.0 / 4.0 + std::log(INV_ROOT_TWO_PI * 4.0)},
      // |x| = 300 with coupling 20: error-free below the seam, Gaussian above.
      {true, {301, 1, C8(std::sqrt(20.0), 0), 1, 1}, MliForm::exact, NAN},
      {true, {-299, 1, C8(std::sqrt(20.0), 0), 1, 1}, MliForm::gauss, NAN},
      // Coupling above 250 at small |x|.
      {true, {10, 1, C8(16, 0), 1, 1}, MliForm::exact, NAN},
      {true, {-10, 1, C8(16, 0), 1, 1}, MliForm::gauss, NAN},
      {true, {10, 1, C8(3, 1), 1, 1}, MliForm::series, NAN},
      {true, {-10, 1, C8(3, 1), 1, 1}, MliForm::series, NAN},
      {false, {10, 1, C8(3, 1), 1, 1}, MliForm::series, NAN},
      {false, {-10, 1, C8(3, 1), 1, 1}, MliForm::series, NAN},
      // A negative sigma takes the series at x = 0, a large K the Gaussian.
      {true, {4, -1, C8(2, 1), 1, 1}, MliForm::series, NAN},
      {true, {4, -1, C8(16, 0), 1, 1}, MliForm::gauss, NAN},
      // Centric, T = 2, nu = 0: the Gaussian is centred on T, not on Sigma.
      {false, {2, -0.5, C8(16, 0), 0, 1}, MliForm::gauss, 0.5 * std::log(0.25 + 4.0)},
      // Centric without model error: E = 0 also with sigma > 0.
      {false, {100, 10, C8(8, 0), 1, 0}, MliForm::gauss, 8.782585092994047},
  };
  for (const auto& c : cases) {
    const std::string at = "Io " + std::to_string(c.a.io) + " si " + std::to_string(c.a.si) + " acentric " +
                           std::to_string(c.acentric);
    EXPECT_EQ(mli_form(c.acentric, 1.0, c.a), c.form) << at;
    const R8 v = mli_target(c.acentric, 1.0, c.a);
    EXPECT_TRUE(std::isfinite(v)) << at;
    if (!std::isnan(c.value)) {
      EXPECT_NEAR(v, c.value, 1e-14 * std::fabs(c.value)) << at;
    }
  }
  EXPECT_EQ(mli_gradient(true, 1.0, {5, 0, C8(), 1, 1}), C8());
}

// The series from anarg below x = 0 and from aparg above it describe one
// function of x; so do cnarg and cparg.
TEST(Mli, SeriesMeetAtTheSeam) {
  const struct {
    bool acentric;
    R8 re, d, sd;
  } cases[] = {{true, 3, 1, 1}, {true, 0.5, 0.8, 2}, {true, 9, 1, 1.5}, {false, 3, 1, 1}, {false, 1, 1.2, 0.7}};
  for (const auto& c : cases) {
    const R8 t = (c.acentric ? 1.0 : 2.0) * c.sd * c.sd, si = 2.0;
    // x = si/t - Io/si = -+1e-9
    const R8 below = mli_target(c.acentric, 1.0, {si * (si / t + 1e-9), si, C8(c.re, 0), c.d, c.sd});
    const R8 above = mli_target(c.acentric, 1.0, {si * (si / t - 1e-9), si, C8(c.re, 0), c.d, c.sd});
    EXPECT_EQ(mli_form(c.acentric, 1.0, {si * (si / t - 1e-9), si, C8(c.re, 0), c.d, c.sd}), MliForm::series);
    EXPECT_NEAR(below, above, 1e-9 * std::fabs(above)) << c.re << " acentric " << c.acentric;
  }
}

TEST(Mli, GradientMatchesCentralDifferences) {
  const struct {
    bool acentric;
    MliArgs a;
  } cases[] = {
      {true, {10, 1, C8(3, 1), 1, 1}},      {true, {-10, 1, C8(3, -1), 0.9, 1.2}}, {false, {10, 1, C8(2, 1), 1, 1}},
      {false, {-4, 2, C8(1, -2), 1.1, 1}},  {true, {4, -1, C8(2, 1), 1, 1}},       {true, {9, 0, C8(2, 1), 1, 1.5}},
      {false, {9, 0, C8(2, 1), 1, 1.5}},    {true, {100, 10, C8(8, 3), 1, 0}},     {true, {10, 1, C8(16, 2), 1, 1}},
      {false, {5, -0.5, C8(15, 9), 0.8, 1}}, {false, {30, 1, C8(20, 1), 1, 1}},
  };
  for (const auto& c : cases) {
    const C8 g = mli_gradient(c.acentric, 1.0, c.a);
    const R8 h = 1e-6;
    auto t = [&](C8 z) {
      MliArgs a = c.a;
      a.fc = z;
      return mli_target(c.acentric, 1.0, a);
    };
    const R8 gre = (t(c.a.fc + C8(h, 0)) - t(c.a.fc - C8(h, 0))) / (2 * h);
    const R8 gim = (t(c.a.fc + C8(0, h)) - t(c.a.fc - C8(0, h))) / (2 * h);
    const int form = static_cast<int>(mli_form(c.acentric, 1.0, c.a));
    EXPECT_NEAR(g.real(), gre, 1e-6 * (1 + std::fabs(gre))) << c.a.io << " form " << form << " ac " << c.acentric;
    EXPECT_NEAR(g.imag(), gim, 1e-6 * (1 + std::fabs(gim))) << c.a.io << " form " << form << " ac " << c.acentric;
  }
}

TEST(Mli, StackEntriesUseTheStatisticalWeightAndDropFourLevels) {
  // nsym 4, multiplicity 2, Hermitian: the acentric eps is 4, the centric 2.
  const I8 type[2] = {1, -1}, mult[2] = {2, 2}, list[2] = {1, 2};
  const XdoReflContext ctx{type, mult, 4, true, list};
  C8 v[10] = {5, 5, 0, 0, C8(), C8(), 1, 1, 1, 1};
  I8 sp = 5;
  xdomli(sp, 5, v, 2, ctx);
  EXPECT_EQ(sp, 1);
  EXPECT_NEAR(v[0].real(), 5.0 / 4.0 + std::log(INV_ROOT_TWO_PI * 4.0), 1e-14);
  EXPECT_EQ(v[0].imag(), 0.0);
  EXPECT_NEAR(v[1].real(), mli_target(false, 2.0, {5, 0, C8(), 1, 1}), 1e-14);
  I8 empty = 7;
  C8 none[1];
  xdodmli(empty, 7, none, 0, ctx);
  EXPECT_EQ(empty, 3);
}

// A block sums its series two reflections of a kind at a time; each must
// keep the bits it has alone. The block mixes acentric and centric
// reflections below x = 0, from 0 to 4 and above, without coupling, series
// that fail and other forms, so that partners wait across all of them and
// the last of a kind is left alone.
TEST(Mli, BlocksGiveEachReflectionItsOwnBits) {
  constexpr I8 n = 400;
  std::vector<I8> type(n), mult(n, 2), list(n);
  std::vector<C8> v(5 * n);
  for (I8 i = 0; i < n; ++i) {
    const R8 t = static_cast<R8>(i);
    type[i] = i % 3 == 0 ? -1 : 1;
    list[i] = i + 1;
    const C8 row[5] = {std::fmod(t * 7.3, 300.0) - 40.0, i % 17 == 0 ? 0.0 : 1.0 + std::fmod(t * 0.7, 9.0),
                       i % 11 == 0 ? C8() : std::polar(std::fmod(t * 1.3, 30.0), t), 0.9, 0.3 + std::fmod(t * 0.37, 3.0)};
    for (I8 j = 0; j < 5; ++j) v[j * n + i] = row[j];
  }
  const XdoReflContext ctx{type.data(), mult.data(), 2, true, list.data()};
  std::vector<C8> target = v, gradient = v;
  I8 sp = 5;
  xdomli(sp, 5, target.data(), n, ctx);
  sp = 5;
  xdodmli(sp, 5, gradient.data(), n, ctx);
  int forms[3] = {}, wrong = 0, sides[6] = {};  // series below x = 0, above 4, between; acentric and centric
  for (I8 i = 0; i < n; ++i) {
    const bool ac = type[i] > 0;
    const R8 eps = static_cast<R8>(xdo_epsilon(mult[i], type[i], true, 2));
    const MliArgs a{v[i].real(), v[n + i].real(), v[2 * n + i], v[3 * n + i].real(), v[4 * n + i].real()};
    const MliForm form = mli_form(ac, eps, a);
    ++forms[static_cast<int>(form)];
    const R8 t = (ac ? 1.0 : 2.0) * eps * a.sd * a.sd, x = a.si / t - a.io / a.si;
    if (form == MliForm::series) ++sides[(x <= 0.0 ? 0 : x > 4.0 ? 2 : 4) + (ac ? 0 : 1)];
    const C8 value(mli_target(ac, eps, a), 0.0), slope = mli_gradient(ac, eps, a);
    wrong += std::memcmp(&target[i], &value, sizeof value) != 0 || std::memcmp(&gradient[i], &slope, sizeof slope) != 0;
  }
  EXPECT_EQ(wrong, 0);
  for (int f = 0; f < 3; ++f) EXPECT_GT(forms[f], 0) << "form " << f;
  for (int k = 0; k < 6; ++k) EXPECT_GT(sides[k], 4) << "side and kind " << k;
}

// Far out on the positive side (x from 50 to 240) DMLI's h = D^2/Sigma - Q/P
// cancels to about 1e-5 of its terms, so that an error of the U values behind
// P and Q shows in it some 10^5 times larger. Against the series summed with
// 40 digits, the value and the gradient stay within the rounding of their
// inputs, one reflection at a time and in a block, whose series are summed
// two at a time with the same bits.
TEST(Mli, FarSeriesAgainstHighPrecision) {
  // MLI of 2.5 to 4 from a logarithm and a few terms: a few units in the last place.
  constexpr R8 VALUE_TOLERANCE = 5e-16;
  // The rounding of x alone, about 1e-16, moves h by about 1e-11.
  constexpr R8 GRADIENT_TOLERANCE = 3e-11;
  constexpr I8 n = std::size(FAR_INTENSITY);
  std::vector<I8> type(n, 1), mult(n, 1), list(n);
  std::vector<C8> v(5 * n);
  for (I8 i = 0; i < n; ++i) {
    const FarIntensity& r = FAR_INTENSITY[i];
    const C8 row[5] = {r.io, r.si, C8(r.re, r.im), FAR_D, FAR_SIGMA_DELTA};
    for (I8 j = 0; j < 5; ++j) v[j * n + i] = row[j];
    list[i] = i + 1;
  }
  const XdoReflContext ctx{type.data(), mult.data(), 1, false, list.data()};
  std::vector<C8> target = v, gradient = v;
  I8 sp = 5;
  xdomli(sp, 5, target.data(), n, ctx);
  sp = 5;
  xdodmli(sp, 5, gradient.data(), n, ctx);
  for (I8 i = 0; i < n; ++i) {
    const FarIntensity& r = FAR_INTENSITY[i];
    const MliArgs a{r.io, r.si, C8(r.re, r.im), FAR_D, FAR_SIGMA_DELTA};
    ASSERT_EQ(mli_form(true, 1.0, a), MliForm::series) << i;
    const C8 value(mli_target(true, 1.0, a), 0.0), slope = mli_gradient(true, 1.0, a);
    EXPECT_LT(std::fabs(value.real() - r.mli) / std::fabs(r.mli), VALUE_TOLERANCE) << i;
    const long double off = std::hypot(slope.real() - r.dmli_re, slope.imag() - r.dmli_im);
    EXPECT_LT(off / std::hypot(r.dmli_re, r.dmli_im), GRADIENT_TOLERANCE) << i;
    EXPECT_EQ(std::memcmp(&target[i], &value, sizeof value), 0) << i;
    EXPECT_EQ(std::memcmp(&gradient[i], &slope, sizeof slope), 0) << i;
  }
}

// The grid of the default step and of a coarse one.
struct Mlhl : testing::Test {
  PhaseTables fine{phase_step(C8())}, coarse{phase_step(C8(90, 0))};
};

TEST_F(Mlhl, ClosedFormsAndTheAbsentModelError) {
  // No phase information, Fo = 0: D^2 |Fc|^2 / V.
  EXPECT_DOUBLE_EQ(mlhl_target(fine, false, 1.0, {0, 0, 0, C8(3, 0), {}, 1, 1}), 9.0);
  // (Fo - D|Fc|)^2/V - ln(exp(-X) I0(X)), X = 2 Fo D |Fc| / V.
  const R8 var = 2.0 * 1.0 + 0.25, x = 2 * 7.0 * 0.9 * 5.0 / var;
  EXPECT_NEAR(mlhl_target(fine, false, 2.0, {7, 0.5, 40, C8(3, 4), {}, 0.9, 1}),
              (7 - 4.5) * (7 - 4.5) / var - std::log(besei0(x)), 1e-13);
  // A and B: the Bessel form with the model folded in; C beyond 1e-10 integrates instead.
  const MlhlArgs ab{7, 0.5, 40, C8(3, 4), {1.5, -0.5, 1e-11, 0}, 0.9, 1};
  const R8 ca = 1.5 + x * std::cos(40 * PHASE_DEGREE), cb = -0.5 + x * std::sin(40 * PHASE_DEGREE);
  const R8 model = (49 + 0.81 * 25) / var;
  EXPECT_NEAR(mlhl_target(coarse, false, 2.0, ab), model - logi0(std::hypot(ca, cb)), 1e-12);
  MlhlArgs integrated = ab;
  integrated.hl.c = 1e-9;
  EXPECT_NEAR(mlhl_target(coarse, false, 2.0, integrated),
              model - log_normalisation(coarse, {ca, cb, 1e-9, 0}), 1e-12);
  // A step above 720 degrees leaves no grid: the integrated value is +inf and
  // the gradient keeps only 2 D^2 |Fc| / V along Fc.
  const PhaseTables none(phase_step(C8(800, 0)));
  EXPECT_EQ(none.n, 0);
  EXPECT_EQ(mlhl_target(none, false, 2.0, integrated), INFINITY);
  const C8 pull = mlhl_gradient(none, false, 2.0, integrated);
  EXPECT_NEAR(std::abs(pull - 2 * 0.81 * C8(3, 4) / var), 0.0, 1e-14);
  // A model error below 1e-10 gives 0 in every form, also for the gradient.
  for (MlhlArgs a : {MlhlArgs{0, 0, 0, C8(3, 0), {}, 1, 1e-11}, ab, integrated}) {
    a.sd = 1e-11;
    for (const bool centric : {false, true}) {
      EXPECT_EQ(mlhl_target(fine, centric, 1.0, a), 0.0);
      EXPECT_EQ(mlhl_gradient(fine, centric, 1.0, a), C8());
    }
  }
}

// Multiples of 90 degrees and every negative phase take the two-point form.
TEST_F(Mlhl, CentricPhaseTest) {
  const struct {
    R8 phase;
    bool two_point;
  } cases[] = {{0, true},   {90, true},  {180, true}, {-90, true}, {-180, true},
               {-30, true}, {-45, true}, {30, false}, {45, false}};
  for (const auto& c : cases) {
    const R8 phi = c.phase * PHASE_DEGREE;
    const C8 fc = std::polar(4.0, phi);
    const MlhlArgs a{6, 0.5, c.phase, fc, {1.2, 0.7, 0, 0}, 0.9, 1.5};
    const R8 var = 2.25 + 0.25, fdv = 6 * 0.9 * 4 / var;
    const R8 y = 1.2 * std::cos(phi) + 0.7 * std::sin(phi) + fdv, th = std::tanh(y);
    const R8 centric_value = (0.81 * 16 + 36) / (2 * var) - std::log(std::cosh(y));
    const R8 gf = (0.81 * 4 - 6 * 0.9 * th) / var, gphi = th * (1.2 * std::sin(phi) - 0.7 * std::cos(phi));
    const C8 centric_gradient((fc.real() * gf - fc.imag() * gphi / 4) / 4, (fc.imag() * gf + fc.real() * gphi / 4) / 4);
    const R8 v = mlhl_target(fine, true, 1.0, a);
    const C8 g = mlhl_gradient(fine, true, 1.0, a);
    if (c.two_point) {
      EXPECT_NEAR(v, centric_value, 1e-12) << c.phase;
      EXPECT_NEAR(std::abs(g - centric_gradient), 0.0, 1e-12) << c.phase;
    } else {
      EXPECT_NEAR(v, mlhl_target(fine, false, 1.0, a), 1e-14) << c.phase;
      EXPECT_EQ(g, mlhl_gradient(fine, false, 1.0, a)) << c.phase;
      EXPECT_GT(std::fabs(v - centric_value), 1e-3) << c.phase;
    }
  }
}

// The gradient against central differences of the target, the phase
// argument following the phase of Fc.
TEST_F(Mlhl, GradientMatchesCentralDifferences) {
  const struct {
    bool centric;
    R8 fo, so, re, im;
    HlCoefficients hl;
    R8 d, sd;
  } cases[] = {
      {false, 7, 0.5, 3, 4, {}, 0.9, 1},              {false, 2, 0.3, -1, 2, {1.5, -0.5, 0, 0}, 1.1, 1.3},
      {false, 5, 0.4, 2, -3, {0.5, 1, 0.8, -0.3}, 1, 1}, {false, 9, 1, 30, 12, {2, 1, -1, 0.5}, 1, 2},
      {true, 6, 0.5, 3, -2, {1.2, 0.7, 0, 0}, 0.9, 1.5}, {true, 3, 0.2, -2, -1, {0.2, 2.5, 0, 0}, 1, 0.8},
  };
  for (const auto& c : cases) {
    const R8 h = 1e-6;
    auto args = [&](C8 z) {
      return MlhlArgs{c.fo, c.so, std::arg(z) / PHASE_DEGREE, z, c.hl, c.d, c.sd};
    };
    auto t = [&](C8 z) { return mlhl_target(fine, c.centric, 1.0, args(z)); };
    const C8 fc(c.re, c.im);
    const C8 g = mlhl_gradient(fine, c.centric, 1.0, args(fc));
    const R8 gre = (t(fc + C8(h, 0)) - t(fc - C8(h, 0))) / (2 * h);
    const R8 gim = (t(fc + C8(0, h)) - t(fc - C8(0, h))) / (2 * h);
    EXPECT_NEAR(g.real(), gre, 1e-6 * (1 + std::fabs(gre))) << c.re << " " << c.im << " centric " << c.centric;
    EXPECT_NEAR(g.imag(), gim, 1e-6 * (1 + std::fabs(gim))) << c.re << " " << c.im << " centric " << c.centric;
  }
}

TEST_F(Mlhl, StatisticalWeightAndStackEntries) {
  // Acentric Hermitian data take 2 nsym / mu in floating point; the rest integer division.
  EXPECT_EQ(ml_hl_epsilon(false, 4, true, 3), 1.5);
  EXPECT_EQ(ml_hl_epsilon(false, 4, false, 3), 0.0);
  EXPECT_EQ(ml_hl_epsilon(true, 2, true, 3), 1.0);
  EXPECT_EQ(ml_hl_epsilon(false, 2, false, 4), 2.0);
  // One acentric reflection, no phase information, Fo = 0: D^2 |Fc|^2 / V with V = 1.5.
  const I8 type[1] = {1}, mult[1] = {4}, list[1] = {1};
  const XdoReflContext ctx{type, mult, 3, true, list};
  const C8 option[4] = {C8(90, 0)};
  C8 v[10] = {0, 0, 0, C8(3, 0), 0, 0, 0, 0, 1, 1};
  I8 sp = 10;
  xdomlhl(sp, 10, v, 1, option, ctx);
  EXPECT_EQ(sp, 1);
  EXPECT_DOUBLE_EQ(v[0].real(), 9.0 / 1.5);
  // The option's step reaches the integrated form: 4 points at 90 degrees.
  C8 w[10] = {7, 0.5, 40, C8(3, 4), 1, 0, 0.5, 0, 1, 1};
  sp = 10;
  xdomlhl(sp, 10, w, 1, option, ctx);
  EXPECT_NEAR(w[0].real(), mlhl_target(coarse, false, 1.5, {7, 0.5, 40, C8(3, 4), {1, 0, 0.5, 0}, 1, 1}), 1e-13);
  EXPECT_GT(std::fabs(w[0].real() - mlhl_target(fine, false, 1.5, {7, 0.5, 40, C8(3, 4), {1, 0, 0.5, 0}, 1, 1})),
            1e-3);
  I8 empty = 12;
  C8 none[1];
  xdodmlhl(empty, 12, none, 0, option, ctx);
  EXPECT_EQ(empty, 3);
}

}  // namespace
}  // namespace qvx
