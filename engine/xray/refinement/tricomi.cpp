#include "engine/xray/refinement/tricomi.hpp"

#include <algorithm>
#include <cmath>

namespace qvx {

namespace {

constexpr I8 FIRST_CAP = 502, MORE_ORDERS = 501;
constexpr I8 MAX_ORDER = FIRST_CAP + MORE_ORDERS;
constexpr R8 TOLERANCE = 1e-15;
constexpr R8 TINY = 1e-200;
// The forward solution grows without bound; it is brought back below BIG by
// exact powers of two, so that only its ratios are ever read, and products
// of two of its values stay finite for any growth per step below 2^250.
constexpr R8 BIG = 0x1p256, SHRINK = 0x1p-256;

// 1/j for the weights' steps, exact as divisions at compile time.
struct Reciprocals {
  R8 of[MAX_ORDER + 3];
  constexpr Reciprocals() : of{} {
    for (I8 j = 1; j < MAX_ORDER + 3; ++j) of[j] = 1.0 / static_cast<R8>(j);
  }
};
constexpr Reciprocals RECIPROCAL;

// The start order of the backward run. y_k = (f)_k U(f + k, b, x) solves
//   c_k y_(k-1) - p_k y_k + q_k y_(k+1) = 0,
//   c_k = f + k - 1, q_k = f + k - b + 1, p_k = c_k + q_k + x,
// as its minimal solution; u, from u_s = 0 and u_(s+1) = 1 (s the last order
// where q may still vanish), is a dominant one. With S_k = prod c_i / q_i and
// g_k = S_k / (u_k u_(k+1)), y_k / u_k is proportional to G_k = sum_(j>=k) g_j,
// so a run from order nu misses by G_(nu+1) / G_N at the top order N and by
// G_(nu+1) sum_j w_j u_j in the normalising sum (weights w_j = (f - b + 1)_j / j!).
// G_(nu+1) is taken as g_(nu+1) / (1 - rho), rho = g_(nu+1) / g_nu. The
// estimate leaves out the start value z of the run, which only makes it safer.
I8 start_order(R8 f, R8 b, R8 x, I8 top) {
  const I8 first = std::min<I8>(top + 1, FIRST_CAP), last = first + MORE_ORDERS;
  const I8 s = std::max<I8>(0, static_cast<I8>(std::floor(b - f - 1.0)));
  // Where G_N starts; for N = 0 there is no such part (the run is exact at
  // order 0 but for the normalising sum): g stays 0 over a sum of 1.
  const I8 from = top > 0 ? std::max(top, s + 1) : MAX_ORDER + 2;
  R8 w = 1.0;
  for (I8 j = 1; j <= s + 1; ++j) w *= (f - b + static_cast<R8>(j)) * RECIPROCAL.of[j];
  // u_(k-1), u_k, S_k and sum_(j<=k) |w_j| u_j, all but S_k scaled alike.
  R8 before = 0.0, now = 1.0, cas = 1.0, sum = std::fabs(w);
  I8 k = s + 1;
  R8 c = 0.0, q = 0.0, ratio = 0.0, next = 0.0;
  const auto to_next = [&] {  // u_(k+1) and S_k
    const R8 rk = static_cast<R8>(k);
    c = f + rk - 1.0, q = f + rk - b + 1.0;
    const R8 inv = 1.0 / q;
    ratio = c * inv;
    next = ((c + q + x) * now - c * before) * inv;
    cas *= ratio;
  };
  const auto shift = [&] {  // to order k + 1
    w *= q * RECIPROCAL.of[k + 1];
    sum += std::fabs(w) * next;
    before = now;
    now = next;
    if (now > BIG) before *= SHRINK, now *= SHRINK, cas *= SHRINK, sum *= SHRINK;
    ++k;
  };
  // Up to the first order either part is read at, the recurrence alone.
  for (; k < from && k - 1 < first; shift()) to_next();
  R8 g = 0.0, g_sum = top > 0 ? 0.0 : 1.0;  // g_k and sum_(N<=j<k) g_j, over g_N
  for (;; shift()) {
    to_next();
    const R8 rho = k > s + 1 ? ratio * before / next : 0.0;  // g_k / g_(k-1)
    g = k == from ? 1.0 : g * rho;
    if (k - 1 >= first) {
      // (G_N part + sum part) < TOLERANCE (1 - rho), multiplied out so that
      // no step needs a division.
      const R8 uu = now * next;
      if ((rho < 1.0 && g * uu + cas * sum * g_sum < TOLERANCE * (1.0 - rho) * g_sum * uu) || k - 1 == last)
        return k - 1;
    }
    if (k >= from) g_sum += g;
  }
}

// The backward run from order nu: fills U(f + k, b, x) for k = m..top into
// out[0..top-m]. The run's values are proportional to (f)_k U(f + k); they
// are rescaled as they shrink, since only ratios count.
void miller(R8 f, R8 b, R8 x, I8 nu, I8 m, I8 top, R8* out) {
  static thread_local R8 y[MAX_ORDER + 1];
  y[nu] = 1.0;
  R8 z = -2.0 * static_cast<R8>(nu) / (std::sqrt((4.0 * static_cast<R8>(nu) + x) * x) + x);
  R8 above = 1.0;  // y_(k+1), held apart from the array so the next step need not read it back
  for (I8 k = nu - 1; k >= 0; --k) {
    const R8 rk = static_cast<R8>(k);
    R8 yk = ((rk + f - b + 1.0 + x) * above - x * z) / (rk + f);
    z -= above;
    y[k] = yk;
    if (std::fabs(yk) < TINY && yk != 0.0) {
      for (I8 j = k; j <= nu; ++j) y[j] /= TINY;
      z /= TINY;
      yk = y[k];
    }
    above = yk;
  }
  R8 omega = 0.0, w = 1.0;
  for (I8 j = 0; j <= nu; ++j) {
    omega += w * y[j];
    w *= (f - b + static_cast<R8>(j) + 1.0) / static_cast<R8>(j + 1);
  }
  const R8 scale = std::pow(x, -f) / omega;
  R8 poch = 1.0;  // (f)_k
  for (I8 k = 0; k <= top; ++k) {
    if (k >= m) out[k - m] = scale * y[k] / poch;
    poch *= f + static_cast<R8>(k);
  }
}

}  // namespace

void uabx(R8& a, R8 b, R8 x, I8& n, R8* Y) {
  I8 m = static_cast<I8>(std::floor(a));
  if (static_cast<R8>(m) == a) --m;
  const R8 f = a - static_cast<R8>(m);
  a = f;
  const I8 top = n + m;
  n = top;
  miller(f, b, x, start_order(f, b, x, top), m, top, Y);
}

R8 chus(R8 a, R8 b, R8 z) {
  R8 f = a, y[1];
  I8 n = 0;
  uabx(f, b, z, n, y);
  return y[0] > 0.0 ? y[0] : 0.0;
}

}  // namespace qvx
