#include "engine/xray/refinement/tricomi.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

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

// One argument x, or two side by side in the lanes of the compiler's vector
// extension: the routines below are written once for both, so that each
// lane of a pair takes exactly the operations of one argument alone and
// keeps its bits, while the two chains of dependent steps overlap. Lanes are
// read and written by constant index only, which keeps them in registers.
using Pair = R8 __attribute__((vector_size(16)));
template <class V>
constexpr int LANES = 1;
template <>
constexpr int LANES<Pair> = 2;

template <int L, class F>
void each_lane(F f) {
  [&]<int... I>(std::integer_sequence<int, I...>) { (f(std::integral_constant<int, I>{}), ...); }(
      std::make_integer_sequence<int, L>{});
}
R8 get(R8 v, int) { return v; }
R8 get(Pair v, int l) { return v[l]; }
template <class V>
V splat(R8 x) {
  if constexpr (LANES<V> == 1) return x;
  else return V{x, x};
}
template <class V>
V load(const R8* x) {
  if constexpr (LANES<V> == 1) return x[0];
  else return V{x[0], x[1]};
}
// The vector whose lane l is at[l]() ? yes : no.
template <class V, class F>
V choose(F at, R8 yes, R8 no) {
  R8 v[LANES<V>];
  each_lane<LANES<V>>([&](auto l) { v[l] = at(l) ? yes : no; });
  return load<V>(v);
}

// The backward run from order nu starts from z_nu = -2 nu / e, e the value
// here: -sum_(k>nu) y_k / y_nu for large nu.
R8 start_divisor(R8 n, R8 x) { return std::sqrt((4.0 * n + x) * x) + x; }

// Whether miss, the miss of a run from order nu as if it started from
// y_(nu+1) = 0, stays below bound also times the start factor of z_nu (see
// start_orders). z_nu sets y_(nu+1) / y_nu to t = lead / (d e) with
// lead = (nu + f) e - 2 nu x and d = nu + f - b + 1; multiplied by d e, the
// factor is |lead u_nu - d e u_(nu+1) rho| / (rho |d e u_(nu+1) - lead u_nu|).
bool start_holds(I8 nu, R8 f, R8 b, R8 x, R8 u_nu, R8 u_up, R8 rho, R8 miss, R8 bound) {
  const R8 n = static_cast<R8>(nu), e = start_divisor(n, x);
  const R8 lead = (n + f) * e - 2.0 * n * x, de = (n + f - b + 1.0) * e;
  return miss * std::fabs(lead * u_nu - de * u_up * rho) < bound * rho * std::fabs(de * u_up - lead * u_nu);
}

// Whether a lane of v is above t; the vector of yes where it is, else no.
bool any_above(R8 v, R8 t) { return v > t; }
bool any_above(Pair v, R8 t) { return v[0] > t || v[1] > t; }
R8 above_choose(R8 v, R8 t, R8 yes, R8 no) { return v > t ? yes : no; }
Pair above_choose(Pair v, R8 t, R8 yes, R8 no) { return Pair{v[0] > t ? yes : no, v[1] > t ? yes : no}; }

// The start order of the backward run. y_k = (f)_k U(f + k, b, x) solves
//   c_k y_(k-1) - p_k y_k + q_k y_(k+1) = 0,
//   c_k = f + k - 1, q_k = f + k - b + 1, p_k = c_k + q_k + x,
// as its minimal solution; u, from u_s = 0 and u_(s+1) = 1 (s the last order
// where q may still vanish), is a dominant one. With S_k = prod c_i / q_i and
// g_k = S_k / (u_k u_(k+1)), y_k / u_k is proportional to G_k = sum_(j>=k) g_j,
// so a run from order nu misses by G_(nu+1) / G_N at the top order N and by
// G_(nu+1) sum_j w_j u_j in the normalising sum (weights w_j = (f - b + 1)_j / j!).
// G_(nu+1) is taken as g_(nu+1) / (1 - rho), rho = g_(nu+1) / g_nu. These
// are the misses of a run from y_(nu+1) = 0. The run starts from z_nu
// instead, which sets y_(nu+1) / y_nu to some t where the true ratio is
// r = R rho (R = u_(nu+1) / u_nu), and so scales the misses by
// |t - r| / (r |1 - t / R|). Where z_nu is close that factor is small, but
// far out (x large against nu^2 / f) t stays near f / nu while r sinks to
// about (nu + f) / x, and the factor grows to about f x / nu^2: the misses
// count with the factor where it exceeds 1. The orders where each lane's x
// stops go into nu.
template <class V>
void start_orders(R8 f, R8 b, const R8* xs, I8 top, I8* nu) {
  constexpr int L = LANES<V>;
  const V x = load<V>(xs);
  const I8 first = std::min<I8>(top + 1, FIRST_CAP), last = first + MORE_ORDERS;
  const I8 s = std::max<I8>(0, static_cast<I8>(std::floor(b - f - 1.0)));
  // Where G_N starts; for N = 0 there is no such part (the run is exact at
  // order 0 but for the normalising sum): g stays 0 over a sum of 1.
  const I8 from = top > 0 ? std::max(top, s + 1) : MAX_ORDER + 2;
  R8 w = 1.0;
  for (I8 j = 1; j <= s + 1; ++j) w *= (f - b + static_cast<R8>(j)) * RECIPROCAL.of[j];
  // u_(k-1), u_k, S_k and sum_(j<=k) |w_j| u_j, all but S_k scaled alike.
  V before = splat<V>(0.0), now = splat<V>(1.0), cas = splat<V>(1.0), sum = splat<V>(std::fabs(w)), next = before;
  I8 k = s + 1;
  R8 c = 0.0, q = 0.0, ratio = 0.0;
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
    if (any_above(now, BIG)) {
      const V shrink = above_choose(now, BIG, SHRINK, 1.0);
      before *= shrink, now *= shrink, cas *= shrink, sum *= shrink;
    }
    ++k;
  };
  // Up to the first order either part is read at, the recurrence alone.
  while (k < from && k - 1 < first) {
    to_next();
    shift();
  }
  V g = splat<V>(0.0), g_sum = splat<V>(top > 0 ? 0.0 : 1.0);  // g_k and sum_(N<=j<k) g_j, over g_N
  bool found[L] = {};
  int left = L;
  for (;; shift()) {
    to_next();
    const V rho = k > s + 1 ? ratio * before / next : splat<V>(0.0);  // g_k / g_(k-1)
    g = k == from ? splat<V>(1.0) : g * rho;
    if (k - 1 >= first) {
      // (G_N part + sum part) < TOLERANCE (1 - rho), multiplied out so that
      // no step needs a division; the start factor only where that holds.
      const V uu = now * next, miss = g * uu + cas * sum * g_sum, bound = TOLERANCE * (1.0 - rho) * g_sum * uu;
      each_lane<L>([&](auto l) {
        if (found[l]) return;
        const R8 r = get(rho, l), m = get(miss, l), most = get(bound, l);
        const bool close =
            r < 1.0 && m < most && start_holds(k - 1, f, b, xs[l], get(before, l), get(now, l), r, m, most);
        if (!close && k - 1 != last) return;
        found[l] = true;
        nu[l] = k - 1;
        --left;
      });
      if (left == 0) return;
    }
    if (k >= from) g_sum += g;
  }
}

// One step of the backward run to order k from y_(k+1) = above.
template <class V>
V backward_step(R8 rk, R8 f, R8 b, V x, V above, V z) {
  return ((rk + f - b + 1.0 + x) * above - x * z) / (rk + f);
}

// The backward runs from the orders nu: out[l][0..top-m] = U(f + k, b, x_l)
// for k = m..top. A lane that starts higher runs alone down to the other's
// start. The runs' values are proportional to (f)_k U(f + k); they are
// rescaled as they shrink, since only ratios count.
thread_local R8 y[2][MAX_ORDER + 1];  // the runs' values, one row per lane

template <class V>
void millers(R8 f, R8 b, const R8* xs, const I8* nu, I8 m, I8 top, R8* const* out) {
  constexpr int L = LANES<V>;
  I8 low = nu[0];
  each_lane<L>([&](auto l) { low = std::min(low, nu[l]); });
  R8 z0[L], above0[L];
  each_lane<L>([&](auto l) {
    const R8 n = static_cast<R8>(nu[l]), x = xs[l];
    R8 z = -2.0 * n / start_divisor(n, x), above = 1.0;
    y[l][nu[l]] = 1.0;
    for (I8 k = nu[l] - 1; k >= low; --k) {
      R8 yk = backward_step(static_cast<R8>(k), f, b, x, above, z);
      z -= above;
      y[l][k] = yk;
      if (std::fabs(yk) < TINY && yk != 0.0) {
        for (I8 j = k; j <= nu[l]; ++j) y[l][j] /= TINY;
        z /= TINY;
        yk = y[l][k];
      }
      above = yk;
    }
    z0[l] = z, above0[l] = above;
  });
  const V x = load<V>(xs);
  V z = load<V>(z0), above = load<V>(above0);
  for (I8 k = low - 1; k >= 0; --k) {
    V yk = backward_step(static_cast<R8>(k), f, b, x, above, z);
    z -= above;
    bool tiny = false;
    each_lane<L>([&](auto l) {
      y[l][k] = get(yk, l);
      tiny = tiny || (std::fabs(get(yk, l)) < TINY && get(yk, l) != 0.0);
    });
    if (tiny) {
      const auto small = [&](auto l) { return std::fabs(get(yk, l)) < TINY && get(yk, l) != 0.0; };
      each_lane<L>([&](auto l) {
        if (small(l))
          for (I8 j = k; j <= nu[l]; ++j) y[l][j] /= TINY;
      });
      z = z / choose<V>(small, TINY, 1.0);
      R8 v[L];
      each_lane<L>([&](auto l) { v[l] = y[l][k]; });
      yk = load<V>(v);
    }
    above = yk;
  }
  // The normalising sums, side by side up to the lower start, then each alone.
  V omega = splat<V>(0.0);
  R8 w = 1.0;
  for (I8 j = 0; j <= low; ++j) {
    R8 v[L];
    each_lane<L>([&](auto l) { v[l] = y[l][j]; });
    omega += w * load<V>(v);
    w *= (f - b + static_cast<R8>(j) + 1.0) / static_cast<R8>(j + 1);
  }
  each_lane<L>([&](auto l) {
    R8 sum = get(omega, l), wl = w;
    for (I8 j = low + 1; j <= nu[l]; ++j) {
      sum += wl * y[l][j];
      wl *= (f - b + static_cast<R8>(j) + 1.0) / static_cast<R8>(j + 1);
    }
    const R8 scale = std::pow(xs[l], -f) / sum;
    R8 poch = 1.0;  // (f)_k
    for (I8 k = 0; k <= top; ++k) {
      if (k >= m) out[l][k - m] = scale * y[l][k] / poch;
      poch *= f + static_cast<R8>(k);
    }
  });
}

// a split into its fractional part f in (0, 1] and the integer m.
void split(R8 a, R8& f, I8& m) {
  m = static_cast<I8>(std::floor(a));
  if (static_cast<R8>(m) == a) --m;
  f = a - static_cast<R8>(m);
}

}  // namespace

void uabx(R8& a, R8 b, R8 x, I8& n, R8* Y) {
  R8 f;
  I8 m;
  split(a, f, m);
  a = f;
  const I8 top = n + m;
  n = top;
  I8 nu;
  start_orders<R8>(f, b, &x, top, &nu);
  millers<R8>(f, b, &x, &nu, m, top, &Y);
}

R8 chus(R8 a, R8 b, R8 z) {
  R8 f = a, y[1];
  I8 n = 0;
  uabx(f, b, z, n, y);
  return y[0] > 0.0 ? y[0] : 0.0;
}

void chus_pair(R8 a, R8 b, const R8 z[2], R8 u[2]) {
  R8 f;
  I8 m, nu[2];
  split(a, f, m);
  start_orders<Pair>(f, b, z, m, nu);
  R8* const out[2] = {u, u + 1};
  millers<Pair>(f, b, z, nu, m, m, out);
  for (int l = 0; l < 2; ++l) u[l] = u[l] > 0.0 ? u[l] : 0.0;
}

}  // namespace qvx
