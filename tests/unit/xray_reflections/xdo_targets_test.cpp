// The residual, vector and correlation targets: their values on small sets,
// their derivatives against central differences, and their use in DO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_function.hpp"
#include "tests/unit/xray_core/xray_block.hpp"
#include "tests/unit/xray_reflections/object_value.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;

std::string xray(const std::string& block) { return qvx_test::xray_block(block); }

// n reflections of a 10 A cube in P1, all with h >= 1 so that none are mates,
// in four resolution shells.
void reflections(I8 n) {
  std::string b = "A=10 B=10 C=10 REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n";
  b += "DECLare NAME=W DOMAin=RECI TYPE=REAL END DECLare NAME=V DOMAin=RECI TYPE=REAL END\n";
  for (I8 i = 0; i < n; ++i)
    b += "INDE " + std::to_string(1 + i % 10) + " " + std::to_string(i / 10 % 5) + " " + std::to_string(i / 50) +
         " FOBS " + std::to_string(10 + i % 7) + " 0 W " + std::to_string(1 + i % 3) + "\n";
  xray(b + "END\nEND");
  // Unequal multiplicities, so that the MULT option shows.
  for (I8 i = 0; i < n; ++i) qvx::hp<I8>(qvx::ixcryst.refl_mult_heap)[i] = 1 + i % 2;
  qvx::ixcryst.bin_count = 4;
  qvx::dxcryst.binres_low = 1.0;
  qvx::dxcryst.binres_high = 1.0;
  const R8 limits[] = {1.3, 0.5, 0.2, 0.08, 0.005};
  std::copy(std::begin(limits), std::end(limits), qvx::dxcryst.bin_shell);
}

// One call of a target over the levels of args (each of n values); returns the
// result level and leaves the stack level in sp.
std::vector<C8> call(const char* word, R8 option, const std::vector<std::vector<C8>>& args, I8* sp = nullptr) {
  qvx::RpnItem it;
  it.rpn[0] = word;
  it.rpndb[0] = C8(option, 0.0);
  const I8 n = static_cast<I8>(args[0].size()), depth = static_cast<I8>(args.size());
  std::vector<C8> v;
  for (const auto& a : args) v.insert(v.end(), a.begin(), a.end());
  std::vector<I8> list(static_cast<std::size_t>(n));
  for (I8 i = 0; i < n; ++i) list[i] = i + 1;
  I8 level = depth;
  const qvx::XdoReflContext ctx{nullptr, nullptr, 0, false, list.data()};
  EXPECT_TRUE(qvx::xdo_reflection_function(it, level, depth, v.data(), n, ctx)) << word;
  if (sp != nullptr) *sp = level;
  return {v.begin(), v.begin() + n};
}

R8 total(const std::vector<C8>& r) {
  R8 t = 0;
  for (const C8& c : r) t += c.real();
  return t;
}

struct XdoTargets : qvx_test::XrayBlockTest {};

// Each derivative is the central difference of its value function with respect
// to the real and imaginary parts of every calculated factor.
TEST_F(XdoTargets, DerivativesMatchCentralDifferences) {
  constexpr I8 N = 200;
  reflections(N);
  std::mt19937 gen(7);
  std::uniform_real_distribution<R8> u(-1.0, 1.0);
  std::vector<C8> a(N), b(N), w(N);
  for (I8 i = 0; i < N; ++i) {
    a[i] = C8(3.0 + 2.0 * u(gen), u(gen));
    b[i] = C8(2.0 * u(gen), 2.0 * u(gen)) + 0.5 * a[i];
    w[i] = C8(1.5 + u(gen), 0.0);
  }
  const struct {
    const char *deriv, *value;
    R8 option;
    bool weighted;
  } cases[] = {
      {"DRESI", "RESI", 1.7, true},     {"DVECTOR", "VECTOR", 0.0, true}, {"DVECTOR", "VECTOR", 1.3, true},
      {"DF1F1", "F1F1", 0.0, false},    {"DF1F1", "F1F1", 1.0, false},    {"DF2F2", "F2F2", 0.0, false},
      {"DE1E1", "E1E1", 0.0, false},    {"DE2E2", "E2E2", 0.0, false},
  };
  for (const auto& c : cases) {
    auto args = [&](const std::vector<C8>& calc) {
      return c.weighted ? std::vector<std::vector<C8>>{a, calc, w} : std::vector<std::vector<C8>>{a, calc};
    };
    const std::vector<C8> d = call(c.deriv, c.option, args(b));
    R8 scale = 0;
    for (const C8& x : d) scale = std::max(scale, std::abs(x));
    ASSERT_GT(scale, 0.0) << c.deriv;
    const R8 h = 1e-6;
    R8 worst = 0;
    for (I8 i = 0; i < N; ++i) {
      for (const C8 step : {C8(h, 0.0), C8(0.0, h)}) {
        std::vector<C8> up = b, down = b;
        up[i] += step, down[i] -= step;
        const R8 fd = (total(call(c.value, c.option, args(up))) - total(call(c.value, c.option, args(down)))) / (2 * h);
        const R8 an = step.real() != 0.0 ? d[i].real() : d[i].imag();
        worst = std::max(worst, std::abs(fd - an));
      }
    }
    EXPECT_LT(worst, 1e-6 * scale) << c.deriv << " option " << c.option;
  }
}

// DRESI's derivative takes four elements at a time. With parts of every kind
// each element's is the formula for it alone, bit for bit (a NaN part as any
// NaN), and one whose |b|^2 is at most 1e-20 is 0.
TEST_F(XdoTargets, ResidualDerivativeOfEveryKind) {
  constexpr R8 INF = std::numeric_limits<R8>::infinity(), QNAN = std::numeric_limits<R8>::quiet_NaN();
  const R8 parts[] = {0.0, -0.0, 1e-11, 1.0, -2.5, 1e300, INF, QNAN};
  std::vector<C8> a, b, w;
  for (R8 x : parts)
    for (R8 y : parts)
      for (R8 z : parts) a.emplace_back(3.0 - x, 0.0), b.emplace_back(y, z), w.emplace_back(x == 0.0 ? 1.5 : x, 0.0);
  a.emplace_back(1, 0), b.emplace_back(2, 3), w.emplace_back(1, 0);  // a tail past the last four
  // Without NaN and infinity among the observed values, so that the norm is a number.
  for (C8& x : a)
    if (!std::isfinite(x.real())) x = C8(4.0, 0.0);
  const R8 k = 1.7;
  R8 norm = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) norm += w[i].real() * a[i].real() * a[i].real();
  const R8 q = norm > 1e-10 ? 1.0 / norm : 1.0;
  const std::vector<C8> d = call("DRESI", k, {a, b, w});
  const auto same = [](R8 x, R8 y) { return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)); };
  I8 differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const R8 c2 = std::norm(b[i]), c = std::sqrt(c2);
    const C8 want = c2 <= 1e-20 ? C8() : (-2.0 * k * q * w[i].real() * (a[i].real() - k * c) / c) * b[i];
    differ += !same(d[i].real(), want.real()) || !same(d[i].imag(), want.imag());
  }
  EXPECT_EQ(differ, 0);
}

// Values, scale choice and stack levels on four reflections.
TEST_F(XdoTargets, ValuesOnSmallSets) {
  reflections(4);
  const std::vector<C8> f = {C8(1, 0), C8(2, 0), C8(3, 0), C8(4, 0)}, twice = {C8(2, 0), C8(4, 0), C8(6, 0), C8(8, 0)},
                        anti = {C8(4, 0), C8(3, 0), C8(2, 0), C8(1, 0)}, ones = {C8(1, 0), C8(1, 0), C8(1, 0), C8(1, 0)},
                        zero(4), neg = {C8(-1, 0), C8(2, 0), C8(-3, 0), C8(4, 0)},
                        phased = {C8(0, 2), C8(-4, 0), C8(6, 6), C8(0, -8)}, half = {C8(0, 1), C8(-2, 0), C8(3, 3), C8(0, -4)};
  const struct {
    const char* word;
    R8 option;
    std::vector<std::vector<C8>> args;
    R8 want;
  } cases[] = {
      {"RESI", 0.0, {f, twice, ones}, 0.0},     // fitted k = 0.5
      {"RESI", 1e-11, {f, twice, ones}, 0.0},   // too small to be a given scale
      {"RESI", 2.5, {f, twice, ones}, 16.0},    // (F - 5F)^2 / F^2
      {"RESI", 2.5, {f, zero, ones}, 1.0},      // fixed scale, no calculated amplitude
      {"VECTOR", 0.0, {half, phased, ones}, 0.0},
      {"VECTOR", 1.0, {half, phased, ones}, 1.0},  // |A - 2A|^2 / |A|^2
      {"F1F1", 0.0, {f, twice}, 0.0},
      {"F1F1", 0.0, {f, anti}, 2.0},
      {"F1F1", 1.0, {f, anti}, 2.0},
      {"F2F2", 0.0, {neg, f}, 0.0},  // the observation's square, not its modulus
      {"F1F1", 0.0, {f, ones}, 0.0},  // no spread: V = 0
  };
  for (const auto& c : cases) {
    I8 sp = 0;
    const std::vector<C8> r = call(c.word, c.option, c.args, &sp);
    EXPECT_EQ(sp, 1) << c.word;
    EXPECT_NEAR(total(r), c.want, 1e-12) << c.word << " " << c.option;
    for (const C8& x : r) EXPECT_NEAR(x.real(), r[0].real(), 1e-15) << c.word;
  }
}

// A fitted scale without calculated amplitudes is reported and taken as 1;
// the correlation reports an all-zero argument and goes on.
TEST_F(XdoTargets, DegenerateInputsAreReported) {
  reflections(4);
  const std::vector<C8> f = {C8(1, 0), C8(2, 0), C8(3, 0), C8(4, 0)}, zero(4), ones(4, C8(1, 0));
  testing::internal::CaptureStdout();
  const R8 t = total(call("RESI", 0.0, {f, zero, ones}));
  const std::vector<C8> dr = call("DRESI", 0.0, {f, zero, ones});
  const std::vector<C8> c = call("F1F1", 0.0, {zero, f});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(t, 1.0, 1e-12);
  EXPECT_EQ(dr, zero);
  EXPECT_EQ(c, zero);
  for (const char* line : {" %XDORESI-error: sum over denominator is zero\n",
                           " %XDODRESI-error: sum over denominator is zero\n",
                           " %XDOF1F1-error: sum over first argument is zero\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

// Outside every shell an element takes no part in the E functions and gets 0;
// the others still sum to the target.
TEST_F(XdoTargets, ElementsOutsideTheShellsGetZero) {
  reflections(4);
  qvx::ixcryst.bin_count = 2;
  const R8 limits[] = {0.2, 0.08, 0.02};  // s^2 0.01 (1 0 0) lies outside
  std::copy(std::begin(limits), std::end(limits), qvx::dxcryst.bin_shell);
  const std::vector<C8> f = {C8(1, 0), C8(2, 0), C8(3, 0), C8(4, 0)}, anti = {C8(9, 0), C8(4, 0), C8(3, 0), C8(2, 0)};
  testing::internal::CaptureStdout();
  const std::vector<C8> r = call("E1E1", 0.0, {f, anti});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r[0], C8());
  EXPECT_GT(r[1].real(), 0.0);
  EXPECT_NEAR(r[1].real(), r[3].real(), 1e-15);
}

// DO reaches the targets through the evaluator.
TEST_F(XdoTargets, UsableInDo) {
  reflections(4);
  xray("DO (V = RESI[K=2](AMPLITUDE(FOBS), FOBS, W)) (ALL) END");
  R8 t = 0;
  for (I8 i = 0; i < 4; ++i) t += xray_test::value<R8>("V", i);
  EXPECT_NEAR(t, 1.0, 1e-12);  // (F - 2F)^2 / F^2
}

}  // namespace
