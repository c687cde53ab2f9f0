// The element-wise operations through compiled programs over arrays: values
// at their edges, the error rule, the random streams and the Bessel ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "xdo_driver.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;
using qvx_test::count;
using xdo_test::Driver;
using xdo_test::Evaluated;

constexpr R8 PI = 3.141592653589793;
constexpr R8 OFFSET = 1e-10 * 57.295779513082195;  // every phase carries 1e-10 rad

class XdoMath : public ::testing::Test {
 protected:
  void SetUp() override { qvx::timer.bomlev = -6; }  // fatal reports return
  // The value of a one-element program.
  C8 value(const std::string& text) {
    const xdo_test::Compiled c = d_.compile(text);
    EXPECT_FALSE(c.error) << text << "\n" << c.out;
    const Evaluated e = d_.evaluate(c.prog, 1);
    EXPECT_EQ(e.sp, 1) << text << e.out;
    EXPECT_TRUE(e.unknown.empty()) << text << ": " << e.unknown;
    return e.top.empty() ? C8(NAN, NAN) : e.top[0];
  }
  Driver d_;
};

TEST_F(XdoMath, ValuesAtTheEdges) {
  R8 r500 = 0.0;
  qvx::xsim(500.0, r500);
  char near_r500[32];
  std::snprintf(near_r500, sizeof near_r500, "%.12f", r500 - 5e-7);  // within 1e-6: the first probe
  const struct {
    std::string text;
    C8 want;
    R8 tol;
  } cases[] = {
      {"PHASE(0)", {OFFSET, 0}, 1e-20},
      {"PHASE(1E-11 - 1E-11*I)", {OFFSET, 0}, 1e-20},
      {"PHASE(2*I)", {90 + OFFSET, 0}, 1e-12},
      {"PHASE(-2*I)", {270 + OFFSET, 0}, 1e-12},
      {"PHASE(1)", {OFFSET, 0}, 1e-15},
      {"PHASE(0-1)", {180 + OFFSET, 0}, 1e-12},
      {"PHASE(0.5 - 0.5*I)", {315 + OFFSET, 0}, 1e-12},
      {"SIGN(0) + 10*STEP(0)", {1, 0}, 0},
      {"INT(-2.7) + INT(2.7)", {0, 0}, 0},
      {"INT(-2.7)", {-2, 0}, 0},
      {"INT(1E30)", {9223372036854775807.0, 0}, 0},  // saturated, not undefined
      {"INT(-1E30)", {-9223372036854775808.0, 0}, 0},
      {"0 ^ 0 + 0 ^ (2 + I)", {0, 0}, 0},
      {"(0-8) ^ (1/3)", {1, std::sqrt(3.0)}, 1e-14},
      {"2 ^ 0.5", {std::sqrt(2.0), 0}, 1e-15},
      {"LOG(0-1)", {0, PI}, 1e-15},
      {"LOG(-1)", {0, -PI}, 1e-15},  // -1 is CHS of 1: a negative zero imaginary part
      {"SQRT(0-4)", {0, 2}, 1e-15},
      {"SQRT(-4)", {0, -2}, 1e-15},
      {"LOG10(100)", {2, 0}, 1e-15},
      {"ABS(3 + 4*I) + 10*IMAG(3 + 4*I)", {45, 0}, 1e-14},
      {"CONJUGATE(3 + 4*I)", {3, -4}, 0},
      {"REAL(3 + 4*I)", {3, 0}, 0},
      {"SIN(30) + COS(60) + TAN(45) + ATAN(1)", {47, 0}, 1e-12},
      {"ACOS(1) + ASIN(-1)", {-90, 0}, 1e-12},
      {"TANH(0.5)", {std::tanh(0.5), 0}, 1e-16},
      {"EXP(1 + 90*I)", {std::exp(1.0) * std::cos(90.0), std::exp(1.0) * std::sin(90.0)}, 1e-14},
      {"I0(0) + 10*I1(0)", {1, 0}, 0},
      {"I1(-2) + I1(2) + I1(-5) + I1(5)", {0, 0}, 0},
      {"I0(3.75)", {1 + 3.5156229 + 3.0899424 + 1.2067492 + 0.2659732 + 0.0360768 + 0.0045813, 0}, 1e-14},
      {"I1OVERI0INV(0) + I1OVERI0INV(-0.5)", {0, 0}, 0},
      {"I1OVERI0INV(0.99999)", {1000, 0}, 0},
      {"I1OVERI0INV(I1OVERI0(2.5))", {2.5, 0}, 1e-3},
      {std::string("I1OVERI0INV(") + near_r500 + ")", {500, 0}, 0.01},
  };
  for (const auto& k : cases) {
    const C8 v = value(k.text);
    EXPECT_NEAR(v.real(), k.want.real(), k.tol * std::max(1.0, std::abs(k.want))) << k.text;
    EXPECT_NEAR(v.imag(), k.want.imag(), k.tol * std::max(1.0, std::abs(k.want))) << k.text;
  }
  // A sign change flips a zero imaginary part too; a real result has +0.
  EXPECT_TRUE(std::signbit(value("-4").imag()));
  EXPECT_FALSE(std::signbit(value("ABS(-4)").imag()));
  EXPECT_FALSE(std::signbit(value("SIN(-4)").imag()));
}

TEST_F(XdoMath, IntegerOfNaNIsZero) {
  d_.object("W", "REAL", {C8(NAN, 0), C8(-0.5, 0), C8(1e19, 0)});
  const Evaluated e = d_.run("INT(W)", 3);
  ASSERT_EQ(e.top.size(), 3u);
  EXPECT_EQ(e.top[0], C8(0, 0));
  EXPECT_EQ(e.top[1], C8(0, 0));
  EXPECT_EQ(e.top[2], C8(9223372036854775807.0, 0));
  EXPECT_EQ(qvx::xdo_truncate(NAN), 0);
  EXPECT_EQ(qvx::xdo_truncate(-9.3e18), std::numeric_limits<I8>::min());
}

// A failing element keeps its value, the others get theirs, and the operation
// reports once.
TEST_F(XdoMath, FailingElementsAreKeptAndReportedOnce) {
  d_.object("A", "COMP", {C8(1, 1), C8(2, 0), C8(3, -1), C8(0, 0)})
      .object("B", "COMP", {C8(2, 0), C8(0, 0), C8(0, 0), C8(0, 2)})
      .object("X", "REAL", {C8(0.5, 0), C8(1.0000001, 0), C8(-1, 0), C8(-2, 0)});
  const struct {
    const char* text;
    const char* report;
    std::vector<C8> want;
  } cases[] = {
      {"A / B", " %XDODIVI error encountered: Divide by zero attempted.", {{0.5, 0.5}, {2, 0}, {3, -1}, {0, 0}}},
      {"LOG(A)", " %XDOLOG error encountered: Log(0) undefined.",
       {std::log(C8(1, 1)), std::log(C8(2, 0)), std::log(C8(3, -1)), {0, 0}}},
      {"LOG10(B)", " %XDOLOG error encountered: Log10(0) undefined.",
       {{std::log10(2.0), 0}, {0, 0}, {0, 0}, std::log(C8(0, 2)) * 0.43429448190325176}},
      {"ACOS(X)", " %XDOACOS error encountered: Argument for ACOS outside -1,..+1 range.",
       {{60, 0}, {1.0000001, 0}, {180, 0}, {-2, 0}}},
      {"ASIN(X)", " %XDOASIN error encountered: Argument for ASIN outside -1,..+1 range.",
       {{30, 0}, {1.0000001, 0}, {-90, 0}, {-2, 0}}},
  };
  for (const auto& k : cases) {
    const Evaluated e = d_.run(k.text, 4);
    EXPECT_EQ(count(e.out, k.report), 1) << k.text << "\n" << e.out;
    EXPECT_EQ(count(e.out, "error encountered"), 1) << k.text << "\n" << e.out;
    ASSERT_EQ(e.top.size(), 4u) << k.text;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(e.top[i].real(), k.want[i].real(), 1e-12) << k.text << " element " << i;
      EXPECT_NEAR(e.top[i].imag(), k.want[i].imag(), 1e-12) << k.text << " element " << i;
    }
  }
  EXPECT_EQ(d_.run("A / (B + 1)", 4).out, "") << "no report without a failing element";
}

// With no elements every item still moves the stack pointer.
TEST_F(XdoMath, StackEffectsWithoutElements) {
  d_.object("W", "REAL");
  EXPECT_EQ(d_.run("W + RANDOM", 0).sp, 1);
  EXPECT_EQ(d_.run("1.5", 0).sp, 1);
  I8 sp = 2;
  qvx::xdoplus(sp, 2, nullptr, 0);
  EXPECT_EQ(sp, 1);
  qvx::xdorand(sp, 2, nullptr, 0);
  EXPECT_EQ(sp, 2);
  // A stack short of operands (after a report that returned) is never read
  // or written outside its levels.
  C8 one[2] = {C8(1, 0), C8(2, 0)};
  sp = 1;
  qvx::xdodivi(sp, 1, one, 2);
  EXPECT_EQ(sp, 0);
  qvx::xdoexp(sp, 1, one, 2);
  qvx::xdoimax(sp, 1, one, 2, 1.0);
  EXPECT_EQ(one[0], C8(1, 0));
  EXPECT_EQ(one[1], C8(2, 0));
}

// RANDOM and GAUSSIAN draw the engine's generator in element order; a seed
// below 1 restarts it from 314564.
TEST_F(XdoMath, RandomStreamsFollowTheGenerator) {
  constexpr I8 N = 5;
  qvx::ccseed.seed = 0.0;
  const Evaluated uniform = d_.run("RANDOM", N);
  const R8 after_uniform = qvx::ccseed.seed;
  qvx::ccseed.seed = 314564.0;
  for (I8 i = 0; i < N; ++i) EXPECT_EQ(uniform.top[static_cast<std::size_t>(i)], C8(qvx::ggubfs(), 0)) << i;
  EXPECT_EQ(qvx::ccseed.seed, after_uniform);
  EXPECT_NEAR(uniform.top[0].real(), 0.462, 5e-4);

  d_.object("S", "REAL", {C8(1, 0), C8(2, 0), C8(0.5, 0), C8(3, 0), C8(-1, 0)});
  qvx::ccseed.seed = 271828.0;
  const Evaluated normal = d_.run("GAUSS(S)", N);
  qvx::ccseed.seed = 271828.0;
  const R8 scale[N] = {1, 2, 0.5, 3, -1};
  for (I8 i = 0; i < N; ++i) {
    R8 seeds = 0.0;
    for (int k = 0; k < 12; ++k) {
      qvx::ggubfs();
      seeds += qvx::ccseed.seed;
    }
    EXPECT_EQ(normal.top[static_cast<std::size_t>(i)], C8(scale[i] * (seeds * 4.656612736467923e-10 - 6.0), 0)) << i;
  }
}

TEST_F(XdoMath, ScalingAndTheRunningMaximum) {
  C8 v[6] = {C8(0, 0), C8(0, 0), C8(5, 0), C8(1, 0), C8(4, 1), C8(2, 0)};  // three levels of two
  I8 sp = 3;
  qvx::xdoimax(sp, 3, v, 2, 7.5);
  EXPECT_EQ(sp, 2);
  EXPECT_EQ(v[0], C8(0, 0)) << "4 does not beat 5";
  EXPECT_EQ(v[1], C8(7.5, 0));
  EXPECT_EQ(v[2], C8(5, 0));
  EXPECT_EQ(v[3], C8(2, 0));
  qvx::xdomull(sp, 3, v, 2, 0.0, 2.0);
  EXPECT_EQ(sp, 2);
  EXPECT_EQ(v[2], C8(0, 10));
  EXPECT_EQ(v[3], C8(0, 4));
}

// The map evaluator offers neither TANH nor the Bessel functions.
TEST_F(XdoMath, MapSpaceLacksTanhAndBessel) {
  C8 v[1] = {C8(0.5, 0)};
  for (const char* word : {"TANH", "I0", "I1", "I1OVERI0", "I1OVERI0INV", "SQRT"}) {
    qvx::RpnItem it;
    it.rpn[0] = word;
    I8 sp = 1;
    const bool offered = std::string(word) == "SQRT";
    EXPECT_EQ(qvx::xdo_elementwise(it, qvx::XdoSpace::map, sp, 1, v, 1), offered) << word;
    EXPECT_TRUE(qvx::xdo_elementwise(it, qvx::XdoSpace::reflections, sp, 1, v, 1)) << word;
  }
}

// The likelihood, phase-probability and sigmaA functions, SCALE and SHAPE
// over map points, and SDEV over reflections, compile but stop when evaluated.
TEST_F(XdoMath, FunctionsOfTheOtherSpaceAreNotAvailable) {
  d_.object("W", "REAL").object("F", "COMP");
  const struct {
    const char* text;
    qvx::XdoSpace space;
    const char* line;
  } cases[] = {
      {"MLF(W, W, F, W, W)", qvx::XdoSpace::map, " %MLF-ERR: MLF is not available in this build"},
      {"GET_DSAML(W, F, F, W, W, W, W, W, W)", qvx::XdoSpace::map,
       " %GET_-ERR: GET_DSAML is not available in this build"},
      {"SIGACV[SIGM=1](W, W)", qvx::XdoSpace::map, " %SIGA-ERR: SIGACV is not available in this build"},
      {"SCALE(F, F)", qvx::XdoSpace::map, " %SCAL-ERR: SCALE is not available in this build"},
      {"SHAPE(W, W)", qvx::XdoSpace::map, " %SHAP-ERR: SHAPE is not available in this build"},
      {"SDEV[RADI=2](W)", qvx::XdoSpace::reflections, " %SDEV-ERR: SDEV is not available in this build"},
  };
  for (const auto& k : cases) {
    const xdo_test::Compiled c = d_.compile(k.text);
    ASSERT_FALSE(c.error) << k.text << "\n" << c.out;
    qvx::lcomnd.interactive = true;  // report and go on instead of stopping the test
    const Evaluated e = d_.evaluate(c.prog, 2, k.space);
    EXPECT_TRUE(qvx_test::has_line(e.out, k.line)) << k.text << "\n" << e.out;
  }
}

// The ratio I1/I0 is continuous where the approximations change, and its
// inverse undoes it over the whole range.
TEST(XdoBessel, RatioAcrossTheBreakAndItsInverse) {
  R8 below = 0.0, above = 0.0;
  qvx::xsim(3.75, below);
  qvx::xsim(std::nextafter(3.75, 4.0), above);
  EXPECT_NEAR(below, above, 1e-6);
  EXPECT_NEAR(qvx::xdo_i1(3.75) / qvx::xdo_i0(3.75), below, 1e-15);
  R8 rmax = 0.0;
  qvx::xsim(1000.0, rmax);
  for (R8 y : {0.01, 0.5, 2.5, 3.7, 3.8, 10.0, 99.0, 700.0}) {
    R8 r = 0.0;
    qvx::xsim(y, r);
    EXPECT_NEAR(qvx::xdo_i1i0inv(r, rmax), y, 1e-3 + 3e-6 * y * y) << y;
  }
  // A NaN target ends (the bisection is bounded) and stays NaN.
  EXPECT_TRUE(std::isnan(qvx::xdo_i1i0inv(NAN, rmax)));
  // Large arguments never overflow.
  R8 big = 0.0;
  qvx::xsim(-1e300, big);
  EXPECT_NEAR(big, -1.0, 1e-7);
}

}  // namespace

namespace {

// The modulus with its shortcut for a zero imaginary part is the library's
// std::abs bit for bit, signs of zero and NaN included.
TEST(XdoModulus, EqualsTheLibraryModulusBitForBit) {
  constexpr R8 INF = std::numeric_limits<R8>::infinity(), DEN = std::numeric_limits<R8>::denorm_min(),
               BIG = std::numeric_limits<R8>::max(), QNAN = std::numeric_limits<R8>::quiet_NaN();
  const C8 cases[] = {
      {3.0, 4.0},   {-3.0, 0.0}, {3.0, -0.0},  {-0.0, 0.0},  {0.0, -2.5},   {-0.0, -0.0}, {DEN, 0.0},
      {DEN, DEN},   {BIG, 0.0},  {BIG, BIG},   {-BIG, 1.0},  {INF, 0.0},    {-INF, QNAN}, {QNAN, 0.0},
      {-QNAN, 0.0}, {QNAN, INF}, {1e-300, 0.0}, {1.0, 1e-300}, {0.1, 0.2}, {-7.25, 1e200},
  };
  const auto bits = [](R8 x) {
    std::uint64_t u = 0;
    std::memcpy(&u, &x, sizeof u);
    return u;
  };
  for (const C8& z : cases) EXPECT_EQ(bits(qvx::xdo_modulus(z)), bits(std::abs(z))) << z.real() << " " << z.imag();
}

// AMPLITUDE, EXP, SQRT, LOG, LOG10, "^" and PHASE take shortcuts past the
// library's complex functions (an inline modulus, the real functions of a
// real argument, a subtraction for fmod); over values of every size and kind
// the results are the library's bit for bit.
TEST(XdoModulus, ElementPassesGiveTheLibraryValues) {
  qvx::timer.bomlev = -6;  // the reports of LOG(0) return
  std::vector<C8> z = {{3, 4},     {-0.0, 0.0}, {2.5, -0.0}, {-2.5, 0.0},  {NAN, 0.0},   {-NAN, -0.0}, {0.0, NAN},
                       {INFINITY, 1}, {1, -INFINITY}, {0.0, 7.0}, {1e-310, 1e-310}, {1e300, 1e300}, {700.5, 0.0},
                       {709.5, 0.0}, {-745.5, 0.0}, {1.0, 1e-17}, {0x1p-500, 0x1p-500}, {0x1p500, 1.0}};
  std::mt19937_64 g(5);
  std::uniform_real_distribution<R8> u(-1.0, 1.0);
  std::uniform_int_distribution<int> e(-1074, 1023);
  for (int i = 0; i < 100000; ++i) {
    const int ex = i % 3 == 0 ? e(g) : i % 7 - 3;
    const R8 re = std::ldexp(u(g), ex), im = i % 5 == 0 ? 0.0 : std::ldexp(u(g), ex + i % 4 * 3);
    z.push_back({re, i % 11 == 0 ? std::round(im * 1000) / 1000 : im});
  }
  Driver d;
  d.object("Z", "COMP", z);
  const I8 n = static_cast<I8>(z.size());
  const auto bits = [](R8 x) {
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  const auto phase = [](C8 v) {  // the definition, with its library remainder
    R8 a = std::atan2(v.imag(), v.real()) + 6.2831853072796005;
    if (std::fabs(v.real()) < 1e-10 && std::fabs(v.imag()) < 1e-10) a = 1e-10;
    else if (v.real() == 0.0) a = v.imag() > 0.0 ? 1.5707963268949001 : 4.7123889804847;
    return C8(std::fmod(a, 6.2831853071796) * 57.295779513082195, 0.0);
  };
  const struct {
    const char* text;
    C8 (*want)(C8);
  } cases[] = {
      {"AMPLITUDE(Z)", [](C8 v) { return C8(std::abs(v), 0.0); }},
      {"EXP(Z)", [](C8 v) { return std::exp(v); }},
      {"SQRT(Z)", [](C8 v) { return std::sqrt(v); }},
      {"LOG(Z)", [](C8 v) { return v == C8() ? v : std::log(v); }},  // 0 is kept, with a report
      {"LOG10(Z)", [](C8 v) { return v == C8() ? v : std::log(v) * 0.43429448190325176; }},
      {"Z ^ 2", [](C8 v) { return v == C8() ? C8() : std::pow(v, C8(2.0, 0.0)); }},
      {"Z ^ (0 - 0.75)", [](C8 v) { return v == C8() ? C8() : std::pow(v, C8(-0.75, 0.0)); }},
  };
  for (const auto& c : cases) {
    const Evaluated r = d.run(c.text, n);
    ASSERT_EQ(r.top.size(), z.size()) << c.text;
    I8 differ = 0;
    for (std::size_t i = 0; i < z.size(); ++i) {
      const C8 w = c.want(z[i]);
      const bool same = bits(r.top[i].real()) == bits(w.real()) && bits(r.top[i].imag()) == bits(w.imag());
      const bool nans = std::isnan(w.real()) && std::isnan(r.top[i].real());
      if (!same && !nans && differ++ < 3) ADD_FAILURE() << c.text << " at " << z[i] << ": " << r.top[i] << " " << w;
    }
    EXPECT_EQ(differ, 0) << c.text;
  }
  const Evaluated r = d.run("PHASE(Z)", n);
  I8 differ = 0;
  for (std::size_t i = 0; i < z.size(); ++i)
    if (!std::isnan(z[i].real()) && !std::isnan(z[i].imag()))
      differ += bits(r.top[i].real()) != bits(phase(z[i]).real());
  EXPECT_EQ(differ, 0);
}

}  // namespace

namespace {

// "*", the constant factor of xdomull and "/" take their operands four at a
// time. Over every pair of parts of every kind the product is the library's
// complex product bit for bit (which turns to the operands' infinities where
// the plain formula gives NaN twice), and the quotient is the division scaled
// by the larger part of the divisor; a zero divisor keeps the dividend, with
// one report for the pass. A NaN part matches any NaN: the sign and payload
// come from whichever operand the compiled instruction names first.
TEST(XdoLanes, ProductsAndQuotientsOfEveryKind) {
  qvx::timer.bomlev = -6;  // the division-by-zero report returns
  constexpr R8 INF = std::numeric_limits<R8>::infinity(), QNAN = std::numeric_limits<R8>::quiet_NaN();
  const R8 parts[] = {0.0, -0.0, 1.0, -2.5, 1e-310, 1e300, -1e300, INF, -INF, QNAN};
  std::vector<C8> a, b;
  for (R8 ar : parts)
    for (R8 ai : parts)
      for (R8 br : parts)
        for (R8 bi : parts) a.emplace_back(ar, ai), b.emplace_back(br, bi);
  a.emplace_back(3, 4), b.emplace_back(5, 6);  // a tail past the last four
  const I8 n = static_cast<I8>(a.size());
  const auto same = [](R8 x, R8 y) { return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)); };
  const auto quotient = [](C8 x, C8 y) {
    if (y == C8()) return x;
    const bool re_big = std::fabs(y.real()) >= std::fabs(y.imag());
    const R8 p = re_big ? y.real() : y.imag(), q = re_big ? y.imag() : y.real();
    const R8 u = re_big ? x.real() : x.imag(), w = re_big ? x.imag() : x.real();
    const R8 r = q / p, d = p + q * r, im = (w - u * r) / d;
    return C8((u + w * r) / d, re_big ? im : -im);
  };
  const auto pass = [&](void (*op)(I8&, I8, C8*, I8), C8 (*want)(C8, C8)) {
    std::vector<C8> v(a);
    v.insert(v.end(), b.begin(), b.end());
    I8 sp = 2;
    op(sp, 2, v.data(), n);
    I8 differ = 0;
    for (I8 i = 0; i < n; ++i) {
      const C8 w = want(a[i], b[i]);
      differ += !same(v[i].real(), w.real()) || !same(v[i].imag(), w.imag());
    }
    return differ;
  };
  EXPECT_EQ(pass(qvx::xdomult, [](C8 x, C8 y) { return x * y; }), 0);
  for (const C8 f : {C8(2.0, 0.0), C8(-0.0, 1.0), C8(INF, 0.0), C8(QNAN, -2.5)}) {
    std::vector<C8> v(a);
    I8 sp = 1;
    qvx::xdomull(sp, 1, v.data(), n, f.real(), f.imag());
    I8 differ = 0;
    for (I8 i = 0; i < n; ++i) differ += !same(v[i].real(), (a[i] * f).real()) || !same(v[i].imag(), (a[i] * f).imag());
    EXPECT_EQ(differ, 0) << "times the constant " << f;
  }
  testing::internal::CaptureStdout();
  const I8 differ = pass(qvx::xdodivi, quotient);
  EXPECT_EQ(count(testing::internal::GetCapturedStdout(), "Divide by zero attempted."), 1);
  EXPECT_EQ(differ, 0);
}

}  // namespace

namespace {

std::uint64_t bits_of(R8 x) {
  std::uint64_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
R8 real_of_bits(std::uint64_t b) {
  R8 x = 0.0;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Operation op on a stack of the levels a and b (b left out for one operand).
std::vector<C8> on_stack(void (*op)(I8&, I8, C8*, I8), const std::vector<C8>& a, const std::vector<C8>& b, I8 n) {
  std::vector<C8> v(a.begin(), a.begin() + n);
  const bool pair = !b.empty();
  if (pair) v.insert(v.end(), b.begin(), b.begin() + n);
  I8 sp = pair ? 2 : 1;
  op(sp, sp, v.data(), n);
  v.resize(static_cast<std::size_t>(n));
  return v;
}

// The out-of-place forms of +, -, *, CHS, REAL, IMAG, CONJUGATE and ABS, into
// another array or over their first operand, with complex or real results
// and the right operand read from complex values or from a real or an
// integer array (as a stretch or through a list), give the bits of the
// operation on the stack, NaN signs and payloads included, for every count
// of elements that leaves a different tail.
TEST(XdoLanes, OutOfPlaceFormsGiveTheBitsOfTheStack) {
  constexpr R8 INF = std::numeric_limits<R8>::infinity(), QNAN = std::numeric_limits<R8>::quiet_NaN();
  const R8 parts[] = {0.0, -0.0, 1.0, -2.5, 1e-310, 1e300, -1e300, INF, -INF, QNAN, -QNAN};
  // First, NaNs of both signs against each other: the last elements of the
  // short counts below.
  std::vector<C8> a(8, C8(QNAN, -QNAN)), b(8, C8(-QNAN, QNAN));
  for (R8 ar : parts)
    for (R8 ai : parts)
      for (R8 br : parts)
        for (R8 bi : parts) a.emplace_back(ar, ai), b.emplace_back(br, bi);
  const I8 all = static_cast<I8>(a.size());
  std::vector<R8> reals;
  std::vector<I8> integers, list;
  for (I8 i = 0; i < all; ++i) {
    reals.push_back(b[static_cast<std::size_t>(i)].real());
    integers.push_back(i % 5 == 0 ? (I8{1} << 62) + i : i % 9 - 4);
    list.push_back(all - i);  // backwards
  }
  const auto as_level = [&](auto array, bool listed) {
    std::vector<C8> v;
    for (I8 i = 0; i < all; ++i) v.emplace_back(static_cast<R8>(array[listed ? list[i] - 1 : i]), 0.0);
    return v;
  };
  struct Right {
    qvx::XdoOperand operand;
    std::vector<C8> level;  // the same values as a level holds them
  };
  const Right rights[] = {
      {{.values = b.data()}, b},
      {{.reals = reals.data(), .run = 1}, as_level(reals.data(), false)},
      {{.reals = reals.data(), .list = list.data()}, as_level(reals.data(), true)},
      {{.integers = integers.data(), .run = 1}, as_level(integers.data(), false)},
      {{.integers = integers.data(), .list = list.data()}, as_level(integers.data(), true)},
  };
  const auto same = [](const std::vector<C8>& x, const std::vector<C8>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(C8)) == 0;
  };
  const auto same_reals = [](const std::vector<R8>& x, const std::vector<C8>& y) {
    for (std::size_t i = 0; i < x.size(); ++i)
      if (bits_of(x[i]) != bits_of(y[i].real())) return false;
    return true;
  };
  for (void (*op)(I8&, I8, C8*, I8) : {qvx::xdoplus, qvx::xdominus, qvx::xdomult, qvx::xdosign, qvx::xdoreal,
                                       qvx::xdoimag, qvx::xdoconj, qvx::xdoabs}) {
    const qvx::XdoInto* into = qvx::xdo_into(op);
    ASSERT_NE(into, nullptr);
    for (const I8 n : {all, I8{1}, I8{2}, I8{3}, I8{6}, I8{7}}) {
      const auto k = static_cast<std::size_t>(n);
      std::vector<C8> out(k), over(a.begin(), a.begin() + n);
      std::vector<R8> real(k);
      if (into->binary == nullptr) {
        const std::vector<C8> want = on_stack(op, a, {}, n);
        into->unary(out.data(), a.data(), n);
        into->unary(over.data(), over.data(), n);
        into->unary_real(real.data(), a.data(), n);
        EXPECT_TRUE(same(out, want) && same(over, want) && same_reals(real, want)) << "n " << n;
        continue;
      }
      for (const Right& r : rights) {
        const std::vector<C8> want = on_stack(op, a, r.level, n);
        out.assign(k, C8()), over.assign(a.begin(), a.begin() + n);
        into->binary(out.data(), a.data(), r.operand, n);
        into->binary(over.data(), over.data(), r.operand, n);
        into->binary_real(real.data(), a.data(), r.operand, n);
        EXPECT_TRUE(same(out, want) && same(over, want) && same_reals(real, want))
            << "n " << n << " right operand " << (&r - rights);
      }
    }
  }
}

// Where both parts of a sum are NaN, the stack's sums take the first
// operand's NaN, made quiet, except in the last element of an odd count,
// whose parts have always been added with the second operand first.
TEST(XdoLanes, SumsOfTwoNaNsTakeTheFirstOperandsButAnOddCountsLast) {
  const R8 first = real_of_bits(0x7ff8000000000123), second = real_of_bits(0xfff8000000000456);
  const R8 signalling = real_of_bits(0x7ff0000000000789);
  for (const I8 n : {I8{4}, I8{5}, I8{7}}) {
    std::vector<C8> v(static_cast<std::size_t>(2 * n));
    for (I8 i = 0; i < n; ++i) v[i] = C8(first, i == 2 ? signalling : first), v[n + i] = C8(second, second);
    I8 sp = 2;
    qvx::xdoplus(sp, 2, v.data(), n);
    for (I8 i = 0; i < n; ++i) {
      const bool last_of_odd = n % 2 == 1 && i == n - 1;
      EXPECT_EQ(bits_of(v[i].real()), last_of_odd ? 0xfff8000000000456 : 0x7ff8000000000123) << n << " " << i;
      EXPECT_EQ(bits_of(v[i].imag()), last_of_odd ? 0xfff8000000000456 : i == 2 ? 0x7ff8000000000789 : 0x7ff8000000000123)
          << n << " " << i;
    }
  }
}

// MOD forms the remainder of whole numbers itself: over whole numbers of
// every size and sign (zeros of both signs, quotients that round up to the
// next whole number, the edge of 2^52) and over the values it leaves to the
// library, the remainder is fmod's bit for bit.
TEST(XdoRemainder, WholeNumbersAndTheRestGiveTheLibrarysBits) {
  constexpr R8 INF = std::numeric_limits<R8>::infinity(), QNAN = std::numeric_limits<R8>::quiet_NaN();
  std::vector<C8> x, y;
  const R8 edges[] = {0.0, -0.0, 1.0, -1.0, 3.0, -7.0, 0x1p52 - 1, 0x1p52, -0x1p52, 0x1p53 + 2, 1e300,
                      2.5, -0.75, 1e-310, INF, -INF, QNAN};
  for (R8 p : edges)
    for (R8 q : edges) x.emplace_back(p, 0.0), y.emplace_back(q, 0.0);
  std::mt19937_64 g(23);
  for (int i = 0; i < 200000; ++i) {
    const auto whole = [&](int bits) {
      const R8 w = static_cast<R8>(g() >> (64 - bits));
      return g() % 2 == 0 ? w : -w;
    };
    x.emplace_back(whole(1 + i % 53), 0.0), y.emplace_back(whole(1 + (i / 53) % 53), 0.0);
  }
  const I8 n = static_cast<I8>(x.size());
  const std::vector<C8> r = on_stack(qvx::xdomod, x, y, n);
  I8 differ = 0;
  for (I8 i = 0; i < n; ++i) {
    const R8 want = std::fmod(x[i].real(), y[i].real());
    const bool same = bits_of(r[i].real()) == bits_of(want) || (std::isnan(want) && std::isnan(r[i].real()));
    if (!same && differ++ < 3) ADD_FAILURE() << "MOD(" << x[i].real() << ", " << y[i].real() << ") " << r[i].real();
    differ += r[i].imag() != 0.0 || std::signbit(r[i].imag());
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
