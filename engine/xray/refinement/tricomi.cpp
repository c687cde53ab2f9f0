#include "engine/xray/refinement/tricomi.hpp"

#include <algorithm>
#include <cmath>

namespace qvx {

namespace {

constexpr I8 MAX_ORDER = 1003;  // the first run's cap 502 and 501 further orders
constexpr R8 TINY = 1e-200;

// One backward run from order nu: fills U(f + k, b, x) for k = m..top into
// out[0..top-m] and returns U(f + m, b, x). The run's values are proportional
// to (f)_k U(f + k); they are rescaled as they shrink, since only ratios count.
R8 miller(R8 f, R8 b, R8 x, I8 nu, I8 m, I8 top, R8* out) {
  static thread_local R8 y[MAX_ORDER + 1];
  y[nu] = 1.0;
  R8 z = -2.0 * static_cast<R8>(nu) / (std::sqrt((4.0 * static_cast<R8>(nu) + x) * x) + x);
  for (I8 k = nu - 1; k >= 0; --k) {
    const R8 rk = static_cast<R8>(k);
    y[k] = ((rk + f - b + 1.0 + x) * y[k + 1] - x * z) / (rk + f);
    z -= y[k + 1];
    if (std::fabs(y[k]) < TINY && y[k] != 0.0) {
      for (I8 j = k; j <= nu; ++j) y[j] /= TINY;
      z /= TINY;
    }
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
  return out[0];
}

}  // namespace

// The start order grows until two runs agree to 1e-15 in every value asked
// for, or until the cap.
void uabx(R8& a, R8 b, R8 x, I8& n, R8* Y) {
  I8 m = static_cast<I8>(std::floor(a));
  if (static_cast<R8>(m) == a) --m;
  const R8 f = a - static_cast<R8>(m);
  a = f;
  const I8 top = n + m;
  n = top;
  I8 nu = std::min<I8>(top + 1, 502);
  const I8 cap = nu + 501;
  R8 prev[2] = {miller(f, b, x, nu, m, top, Y), Y[top - m]};
  while (nu < cap) {
    nu = std::min<I8>(cap, nu + std::max<I8>(8, nu / 2));
    const R8 first = miller(f, b, x, nu, m, top, Y), last = Y[top - m];
    const bool done = std::fabs(first - prev[0]) <= 1e-15 * std::fabs(first) &&
                      std::fabs(last - prev[1]) <= 1e-15 * std::fabs(last);
    prev[0] = first, prev[1] = last;
    if (done) break;
  }
}

R8 chus(R8 a, R8 b, R8 z) {
  R8 f = a, y[1];
  I8 n = 0;
  uabx(f, b, z, n, y);
  return y[0] > 0.0 ? y[0] : 0.0;
}

}  // namespace qvx
