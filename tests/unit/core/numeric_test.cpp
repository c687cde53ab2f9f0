// The sum of equal terms taken binade by binade against the loop that adds
// them one after the other.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "engine/core/numeric.hpp"

namespace {

using qvx::I8;
using qvx::R8;

std::uint64_t bits(R8 x) { return std::bit_cast<std::uint64_t>(x); }

void expect_loop(R8 sum, R8 x, I8 n) {
  EXPECT_EQ(bits(qvx::add_repeated(sum, x, n)), bits(qvx::add_repeated_loop(sum, x, n)))
      << std::hexfloat << sum << " + " << n << " x " << x;
}

// Terms lost beside the sum, terms halfway between two multiples of the
// sum's ulp (ties to even) in several binades, sums that cross many binades,
// the ends of the range, and the operands the loop serves (negative, zero,
// infinite, NaN, subnormal).
TEST(AddRepeated, EqualsTheLoop) {
  constexpr R8 inf = std::numeric_limits<R8>::infinity();
  const struct {
    R8 sum, x;
    I8 n;
  } cases[] = {
      {0.0, 0.1, 1000000},       {0.0, 1.0 / 3.0, 999999},  {0x1p53, 1.0, 10},       {0x1p53, 3.0, 1000},
      {0x1p52, 1.5, 5000},        {0x1p52 + 1.0, 2.5, 4096}, {1e16, 1.0, 1000},        {-0.0, 0x1p-900, 300},
      {0.0, 0x1p899, 8},          {0x1.fffffffffffffp899, 0x1p899, 3}, {0.0, 0x1p-1074, 100}, {1.0, -0.25, 100},
      {-5.0, 0.5, 100},           {0.0, 0.0, 10},            {0.0, inf, 3},            {0.0, std::nan(""), 3},
      {std::nan(""), 1.0, 3},     {0.0, 0.7, 0},             {0.0, 0x1.0000000000001p-3, 2000000},
  };
  for (const auto& c : cases) expect_loop(c.sum, c.x, c.n);
  std::mt19937_64 rng(17);
  std::uniform_int_distribution<int> exponent(-60, 60), odd(1, 63);
  std::uniform_real_distribution<R8> mantissa(1.0, 2.0);
  for (int t = 0; t < 400; ++t) {
    // Full mantissas, and small odd multiples of a power of two, whose
    // halfway cases come up in the binades the sum passes.
    const int e = exponent(rng);
    const R8 x = t % 2 == 0 ? std::ldexp(mantissa(rng), e) : std::ldexp(static_cast<R8>(odd(rng) | 1), e);
    const R8 start = t % 3 == 0 ? 0.0 : std::ldexp(mantissa(rng), e + exponent(rng) % 20);
    expect_loop(start, x, 1 + static_cast<I8>(rng() % 200000));
  }
}

// With a bound: the sum and the count left where a step would reach it, at
// bounds inside the run, at its end, before its start, infinite and NaN.
TEST(AddRepeated, BelowABoundEqualsTheBoundedLoop) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<R8> unit(0.0, 1.0);
  for (int t = 0; t < 300; ++t) {
    const R8 x = std::ldexp(1.0 + unit(rng), -8 + static_cast<int>(rng() % 16));
    const R8 start = t % 4 == 0 ? 0.0 : std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 40));
    const I8 n = 1 + static_cast<I8>(rng() % 300000);
    const R8 span = x * static_cast<R8>(n);
    const R8 bounds[] = {start + span * unit(rng), start + 2 * span, start, start + x,
                         std::numeric_limits<R8>::infinity(), std::nan("")};
    for (const R8 below : bounds) {
      I8 left = n, plain_left = n;
      R8 plain = start;
      for (; plain_left > 0 && plain + x < below; --plain_left) plain += x;
      EXPECT_EQ(bits(qvx::add_repeated_below(start, x, left, below)), bits(plain))
          << std::hexfloat << start << " + " << n << " x " << x << " below " << below;
      EXPECT_EQ(left, plain_left);
    }
  }
}

}  // namespace
