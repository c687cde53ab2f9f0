#include "engine/xray/core/cos_sin.hpp"

#include <cmath>

// g++ on x86-64 can clone the loop for AVX2; without fused multiply-add (the
// file is built with -ffp-contract=off) both copies give the same bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define COS_SIN_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define COS_SIN_CLONES
#endif

namespace qvx {

namespace {

// x = q pi/2 + r with q the nearest integer to x 2/pi. pi/2 is taken in three
// parts whose first two have 33 significant bits, so that q times either is
// exact for |q| < 2^20 and r keeps its precision near a multiple of pi/2.
constexpr R8 TWO_OVER_PI = 0x1.45f306dc9c883p-1;
constexpr R8 PIO2_1 = 0x1.921fb544p+0;
constexpr R8 PIO2_2 = 0x1.0b4611a6p-34;
constexpr R8 PIO2_3 = 0x1.3198a2e037073p-69;
// Angles reduced here: |q| stays below 2^20.
constexpr R8 REDUCED_LIMIT = 0x1p19;
// Adding and taking away 1.5 2^52 rounds a double below 2^51 to an integer.
constexpr R8 ROUNDER = 0x1.8p52;

// 1/n!; n! is exact in a double up to 18!.
constexpr R8 inverse_factorial(int n) {
  R8 f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return 1.0 / f;
}

// Taylor series on |r| <= pi/4: the first terms left out, r^19/19! of sin and
// r^18/18! of cos, are below 0.03 units in the last place.
constexpr R8 S3 = -inverse_factorial(3), S5 = inverse_factorial(5), S7 = -inverse_factorial(7),
             S9 = inverse_factorial(9), S11 = -inverse_factorial(11), S13 = inverse_factorial(13),
             S15 = -inverse_factorial(15), S17 = inverse_factorial(17);
constexpr R8 C4 = inverse_factorial(4), C6 = -inverse_factorial(6), C8 = inverse_factorial(8),
             C10 = -inverse_factorial(10), C12 = inverse_factorial(12), C14 = -inverse_factorial(14),
             C16 = inverse_factorial(16);

// Returns the number of angles beyond the reduced range (or not finite).
COS_SIN_CLONES I8 reduced_cos_sin(const R8* __restrict x, R8* __restrict c, R8* __restrict s, I8 n) {
  I8 beyond = 0;
  for (I8 e = 0; e < n; ++e) {
    beyond += !(std::fabs(x[e]) <= REDUCED_LIMIT);
    const R8 q = (x[e] * TWO_OVER_PI + ROUNDER) - ROUNDER;
    // r = rh + rl: x - q PIO2_1 is exact, and so is the rounding error of
    // taking away q PIO2_2, which joins the third part in rl
    const R8 y = x[e] - q * PIO2_1, w2 = q * PIO2_2;
    const R8 rh = y - w2;
    const R8 rl = ((y - rh) - w2) - q * PIO2_3;
    const R8 z = rh * rh, hz = 0.5 * z;
    // sin(rh + rl) = sin rh + rl cos rh, to the last place
    const R8 sr = rh + (rh * z * (S3 + z * (S5 + z * (S7 + z * (S9 + z * (S11 + z * (S13 + z * (S15 + z * S17))))))) +
                        (rl - rl * hz));
    // cos(rh + rl) = cos rh - rl sin rh, with the rounding error of 1 - z/2
    // carried into the small terms
    const R8 w = 1.0 - hz;
    const R8 cr = w + (((1.0 - w) - hz) +
                       (z * z * (C4 + z * (C6 + z * (C8 + z * (C10 + z * (C12 + z * (C14 + z * C16)))))) - rh * rl));
    // the quadrant, q mod 4 as -2..2: sin x = sin r, cos r, -sin r, -cos r in quadrants 0..3
    const R8 m = q - 4.0 * ((q * 0.25 + ROUNDER) - ROUNDER);
    const bool odd = m == 1.0 || m == -1.0;
    const R8 sv = odd ? cr : sr, cv = odd ? sr : cr;
    s[e] = m < -0.5 || m > 1.5 ? -sv : sv;
    c[e] = m > 0.5 || m < -1.5 ? -cv : cv;
  }
  return beyond;
}

}  // namespace

void cos_sin(const R8* x, R8* c, R8* s, I8 n) {
  if (reduced_cos_sin(x, c, s, n) == 0) return;
  for (I8 e = 0; e < n; ++e)
    if (!(std::fabs(x[e]) <= REDUCED_LIMIT)) {
      c[e] = std::cos(x[e]);
      s[e] = std::sin(x[e]);
    }
}

}  // namespace qvx
