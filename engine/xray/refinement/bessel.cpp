#include "engine/xray/refinement/bessel.hpp"

#include <cmath>

namespace qvx {

namespace {

// Cody's rational Chebyshev approximations of I0 (ACM Algorithm 715, routine
// CALCI0, exponentially scaled form). P in x^2 below 15, Q monic in x^2 - 225.
constexpr R8 P[15] = {
    -5.2487866627945699800e-18, -1.5982226675653184646e-14, -2.6843448573468483278e-11,
    -3.0517226450451067446e-08, -2.5172644670688975051e-05, -1.5453977791786851041e-02,
    -7.0935347449210549190e+00, -2.4125195876041896775e+03, -5.9545626019847898221e+05,
    -1.0313066708737980747e+08, -1.1912746104985237192e+10, -8.4925101247114157499e+11,
    -3.2940087627407749166e+13, -5.5050369673018427753e+14, -2.2335582639474375249e+15,
};
constexpr R8 Q[5] = {
    -3.7277560179962773046e+03, 6.5158506418655165707e+06, -6.5626560740833869295e+09,
    3.7604188704092954661e+12,  -9.7087946179594019126e+14,
};
// Above 15, in v = 1/|x| - 1/15.
constexpr R8 PP[8] = {
    -3.9843750000000000000e-01, 2.9205384596336793945e+00,  -2.4708469169133954315e+00,
    4.7914889422856814203e-01,  -3.7384991926068969150e-03, -2.6801520353328635310e-03,
    9.9168777670983678974e-05,  -2.1877128189032726730e-06,
};
constexpr R8 QQ[7] = {
    -3.1446690275135491500e+01, 8.5539563258012929600e+01,  -6.0228002066743340583e+01,
    1.3982595353892851542e+01,  -1.1151759188741312645e+00, 3.2547697594819615062e-02,
    -5.5194330231005480228e-04,
};
constexpr R8 XSMALL = 5.55e-17;
constexpr R8 CONST = 0.3984375;
constexpr R8 FIFTEEN = 15.0;
constexpr R8 FORM = 1.0 / 15.0;

// I0(x) itself for 0 <= x < 15. The likelihood targets call this once per
// reflection and evaluation; unrolled, the Horner steps no longer share their
// time with the loop's counting.
R8 i0_below_15(R8 x) {
  const R8 xx = x * x;
  R8 sp = P[0];
#pragma GCC unroll 16
  for (int i = 1; i < 15; ++i) sp = sp * xx + P[i];
  const R8 z = xx - 225.0;
  R8 sq = z + Q[0];
#pragma GCC unroll 8
  for (int i = 1; i < 5; ++i) sq = sq * z + Q[i];
  return sp / sq;
}

// sqrt(x) * exp(-x) * I0(x) - CONST for x >= 15.
R8 scaled_above_15(R8 x) {
  const R8 v = 1.0 / x - FORM;
  R8 sp = PP[0];
  for (int i = 1; i < 8; ++i) sp = sp * v + PP[i];
  R8 sq = v + QQ[0];
  for (int i = 1; i < 7; ++i) sq = sq * v + QQ[i];
  return sp / sq;
}

}  // namespace

R8 besei0(R8 x) {
  const R8 ax = std::fabs(x);
  if (ax < XSMALL) return 1.0;
  if (ax < FIFTEEN) return i0_below_15(ax) * std::exp(-ax);
  return (scaled_above_15(ax) + CONST) / std::sqrt(ax);
}

R8 logi0(R8 x) {
  const R8 ax = std::fabs(x);
  return ax + std::log(besei0(ax));
}

R8 logch(R8 x) {
  const R8 ax = std::fabs(x);
  return ax < 10.0 ? std::log(std::cosh(x)) : ax - std::log(2.0);
}

}  // namespace qvx
