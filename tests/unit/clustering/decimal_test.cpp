/*
 * Checks four text-to-number readers against tables of inputs and expected values. Two read the
 * longest decimal prefix and fall back to 0. The other two also return whether the text is
 * acceptable: one refuses non-finite values, the other any text that is not wholly one finite
 * number.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "clustering/common/decimal.hpp"

namespace vorlane::clustering {
namespace {

// Leading blanks and one sign are allowed, and reading stops at the first other character, so
// "0x1A" gives 0. Values out of range are clamped to the 32-bit limits.
TEST(DecimalNumbers, IntegersReadTheirDecimalPrefix) {
  const struct {
    const char* text;
    std::int32_t want;
  } cases[] = {
      {"42", 42},          {"  \t-17", -17},      {"+8", 8},        {"12abc", 12},
      {"abc", 0},          {"", 0},               {"-", 0},         {"0x1A", 0},
      {"3.9", 3},          {"99999999999", 2147483647}, {"-99999999999", -2147483648},
      {"2147483648", 2147483647}, {"-2147483648", -2147483648},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal_int(c.text), c.want) << c.text;
}

// An exponent without digits is left unread, so "1e" is 1. The words nan and inf count as no
// number, but an overflowing number does give infinity.
TEST(DecimalNumbers, RealsReadTheirDecimalPrefix) {
  const struct {
    const char* text;
    double want;
  } cases[] = {
      {"5.0", 5.0},   {"  -1.25", -1.25}, {"+.5", 0.5},      {"7.", 7.0},     {".", 0.0},
      {"1e2", 100.0}, {"1E-2", 0.01},     {"1e", 1.0},       {"2e+", 2.0},    {"3.5x", 3.5},
      {"abc", 0.0},   {"nan", 0.0},       {"inf", 0.0},      {"-infinity", 0.0},
      {"0x10", 0.0},  {"1e-400", 0.0},    {"100.5", 100.5},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal_real(c.text), c.want) << c.text;
  EXPECT_EQ(parse_decimal_real("1e400"), INFINITY);
  EXPECT_EQ(parse_decimal_real("-1e400"), -INFINITY);
  // -0.0 == 0.0 holds, so the sign bit has to be tested itself.
  EXPECT_TRUE(std::signbit(parse_decimal_real("-0.0")));
}

// Text without a number is still accepted as 0; a refusal needs a complete nan or inf word, or an
// overflow.
TEST(DecimalNumbers, FiniteRealsRefuseInfinityNotANumberAndOverflow) {
  const struct {
    const char* text;
    bool ok;
    double want;
  } cases[] = {
      {"nan", false, 0},     {"  -NaN", false, 0},   {"nan(1)", false, 0}, {"inf", false, 0},
      {"+Infinity", false, 0}, {"iNF", false, 0},    {"1e400", false, 0},  {"-1e309", false, 0},
      {"1.7e308", true, 1.7e308}, {"-2.5", true, -2.5}, {"1e-400", true, 0}, {"abc", true, 0},
      {"", true, 0},         {"in", true, 0},        {"na", true, 0},      {"12.5x", true, 12.5},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(parse_finite_real(c.text, v), c.ok) << c.text;
    // After a refusal the output value is left unchecked, so callers should not count on it.
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.text;
    }
  }
}

// A command-line value is a number only when nothing else is written.
TEST(DecimalNumbers, WholeRealsRefuseAnyRest) {
  // Blanks around the number are allowed, but "4 5" and "1e" leave something over. Underflow to 0
  // is accepted, overflow is not.
  const struct {
    const char* text;
    bool ok;
    double want;
  } cases[] = {
      {"4", true, 4},        {" 4.5 ", true, 4.5},  {"\t-1e1\n", true, -10}, {"+.5", true, 0.5},
      {"7.", true, 7},       {"1e-400", true, 0},   {"1e", false, 0},       {"4abc", false, 0},
      {"four", false, 0},    {"", false, 0},        {"  ", false, 0},       {".", false, 0},
      {"-", false, 0},       {"0x4", false, 0},     {"nan", false, 0},      {"inf", false, 0},
      {"1e400", false, 0},   {"4 5", false, 0},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(parse_whole_decimal_real(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace vorlane::clustering
