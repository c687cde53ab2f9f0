// Sizes derived from input: products and sums that leave the integer range,
// the heap's limit, and how a count too large for an integer is reported.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/core/sizes.hpp"

namespace {

using qvx::I8;
using qvx::R8;

// Tests the guards for computed sizes: checked_mul and checked_add signal overflow by returning
// false, heap_can_hold weighs a count times an element size against heap_limit_bytes, and
// count_text turns a real count into digits or a short exponent form.
constexpr I8 kMax = std::numeric_limits<I8>::max();
constexpr I8 kMin = std::numeric_limits<I8>::min();

TEST(Sizes, CheckedArithmeticRefusesWhatLeavesTheRange) {
  const struct {
    I8 a, b;
    bool mul_ok, add_ok;
  } cases[] = {
      {3037000499, 3037000499, true, true},    // the largest square that fits
      {3037000500, 3037000500, false, true},
      {kMax, 1, true, false},
      {kMin, -1, false, false},
      {-4, kMax / 4, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    I8 p = 7, s = 7;
    EXPECT_EQ(qvx::checked_mul(c.a, c.b, p), c.mul_ok);
    EXPECT_EQ(qvx::checked_add(c.a, c.b, s), c.add_ok);
    // The product is computed only where it fits, since signed overflow is undefined behaviour in
    // the test as well.
    EXPECT_EQ(p, c.mul_ok ? c.a * c.b : 7) << "untouched on failure";
    if (c.add_ok) EXPECT_EQ(s, c.a + c.b);
    else EXPECT_EQ(s, 7);
  }
}

TEST(Sizes, TheHeapHoldsWhatTheMachineCanBack) {
  const I8 limit = qvx::heap_limit_bytes();
  EXPECT_GT(limit, I8{1} << 20);
  EXPECT_TRUE(qvx::heap_can_hold(0, 8));
  EXPECT_TRUE(qvx::heap_can_hold(limit / 8, 8));
  // Division rounds down, so one more element always passes the limit: with 100 bytes, 12 elements
  // take 96 and 13 would take 104.
  EXPECT_FALSE(qvx::heap_can_hold(limit / 8 + 1, 8));
  EXPECT_FALSE(qvx::heap_can_hold(kMax / 4, 8)) << "the product overflows";
  EXPECT_FALSE(qvx::heap_can_hold(-1, 8));
}

TEST(Sizes, CountsAreWrittenWholeWhileARealHoldsThem) {
  // From 2^53 on a double can't hold every integer, so three significant digits are written
  // instead. Infinity appears as the largest finite double, rounded.
  const struct {
    R8 n;
    const char* text;
  } cases[] = {
      {8003600540027.0, "8003600540027"},
      {9007199254740991.0, "9007199254740991"},  // 2^53 - 1
      {9007199254740992.0, "9.01E+15"},
      {2.963e17, "2.96E+17"},
      {6.0e38, "6.00E+38"},
      {2.96e113, "2.96E+113"},
      {std::numeric_limits<R8>::infinity(), "1.80E+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(qvx::count_text(c.n), c.text) << c.n;
}

}  // namespace
