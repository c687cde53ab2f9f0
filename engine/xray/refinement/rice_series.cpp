#include "engine/xray/refinement/rice_series.hpp"

#include <cmath>

#include "engine/xray/refinement/special.hpp"
#include "engine/xray/refinement/tricomi.hpp"

namespace qvx {

namespace {

constexpr R8 ROOT_HALF_PI = 1.2533141373155017;
constexpr R8 ROOT_HALF = 0.7071067811865475;
constexpr R8 QUARTER_ROOT_HALF = 0.8408964152537146;  // 2^-1/4
constexpr I8 TOP = 250;                               // the order where the x <= 4 recurrence starts

// Sums P = sum_k c^k/k! F(k) and Q = sum_k k T_k / b from the order-0 value
// F(0); next(k) gives F(k) for k >= 1. scale multiplies the final P and Q
// (also a failure's -1); positive: a negative term is a failure too.
template <class Next>
void sum_series(R8 f0, R8 c, R8 b, I8 cap, R8 scale, bool positive, Next next, R8& P, R8& Q) {
  P = f0;
  Q = 0.0;
  R8 coef = 1.0, last = 0.0;
  for (I8 k = 1; k <= cap; ++k) {
    coef *= c / static_cast<R8>(k);
    const R8 t = coef * next(k);
    if (t > 1e295 || (positive && t < 0.0) || (k == cap && k > 1 && t > last)) {
      P = -scale;
      return;
    }
    P += t;
    Q += static_cast<R8>(k) * t / b;
    if (k > 10 && t < 1e-25 && t <= last) break;
    last = t;
  }
  P *= scale;
  Q *= scale;
}

using Pair = R8 __attribute__((vector_size(16)));

// sum_series for two arguments side by side in the lanes of the compiler's
// vector extension, each lane with the operations, so the bits, of
// sum_series: the two chains of dependent steps overlap instead of waiting
// on themselves. next(k, done0, done1) gives both lanes' F(k) (a lane that
// has ended may get anything finite); an ended lane's coefficient is
// multiplied by 0, the other's by 1, which leaves it as it is. Lanes are read
// by constant index only, which keeps the vectors in registers.
template <class Next>
void sum_series_pair(const R8 f0[2], const R8 c[2], const R8 b[2], I8 cap, R8 scale, bool positive, Next next,
                     R8 P[2], R8 Q[2]) {
  const Pair cs = {c[0], c[1]}, bs = {b[0], b[1]};
  Pair p = {f0[0], f0[1]}, q = {0.0, 0.0}, coef = {1.0, 1.0}, last = q;
  bool done0 = false, done1 = false;
  const auto failed = [&](R8 t, R8 before_t, I8 k) {
    return t > 1e295 || (positive && t < 0.0) || (k == cap && k > 1 && t > before_t);
  };
  const auto converged = [](R8 t, R8 before_t, I8 k) { return k > 10 && t < 1e-25 && t <= before_t; };
  for (I8 k = 1; k <= cap && !(done0 && done1); ++k) {
    const R8 rk = static_cast<R8>(k);
    coef *= cs / Pair{rk, rk};
    const Pair t = coef * next(k, done0, done1);
    const bool fail0 = !done0 && failed(t[0], last[0], k), fail1 = !done1 && failed(t[1], last[1], k);
    if (fail0) P[0] = -scale, Q[0] = q[0];
    if (fail1) P[1] = -scale, Q[1] = q[1];
    p += t;
    q += Pair{rk, rk} * t / bs;
    const bool end0 = fail0 || (!done0 && converged(t[0], last[0], k));
    const bool end1 = fail1 || (!done1 && converged(t[1], last[1], k));
    if (end0 && !fail0) P[0] = p[0] * scale, Q[0] = q[0] * scale;
    if (end1 && !fail1) P[1] = p[1] * scale, Q[1] = q[1] * scale;
    last = t;
    if (end0 || end1) {
      done0 = done0 || end0, done1 = done1 || end1;
      coef *= Pair{done0 ? 0.0 : 1.0, done1 ? 0.0 : 1.0};
    }
  }
  if (!done0) P[0] = p[0] * scale, Q[0] = q[0] * scale;
  if (!done1) P[1] = p[1] * scale, Q[1] = q[1] * scale;
}

// Kummer's M from table j inside its interval, else from the asymptotic series.
R8 kummer(I8 j, R8 a, R8 bb, R8 z, bool inside) {
  return inside ? cheval(chebyshev.iche[j - 1], chebyshev.rche[j - 1], che_table(j), z) : mfunc(a, bb, z);
}

// F(0..TOP) by the backward recurrence from F(TOP) and F(TOP - 1); shift is
// 1 (acentric) or 3/4 (centric).
void backward(R8 x, R8 top, R8 below, R8 shift, R8* f) {
  f[TOP] = top;
  f[TOP - 1] = below;
  for (I8 k = TOP - 2; k >= 0; --k) f[k] = x * ROOT_HALF * f[k + 1] + (static_cast<R8>(k) / 2.0 + shift) * f[k + 2];
}
// backward for two arguments in the lanes of f.
void backward_pair(const R8 x[2], const R8 top[2], const R8 below[2], R8 shift, Pair* f) {
  const Pair xs = {x[0], x[1]};
  f[TOP] = Pair{top[0], top[1]};
  f[TOP - 1] = Pair{below[0], below[1]};
  for (I8 k = TOP - 2; k >= 0; --k) {
    const R8 w = static_cast<R8>(k) / 2.0 + shift;
    f[k] = xs * ROOT_HALF * f[k + 1] + Pair{w, w} * f[k + 2];
  }
}

}  // namespace

R8 chu(R8 a, R8, R8 x) {
  const R8 s = std::sqrt(a), c = a / 2.0 + 0.75, h = x / 2.0, e = 1.0 / (2.0 * s);
  const R8 q = 2.0 * h * h * h * h, p = -(2.0 / 3.0) * h * h * h, m = -h * h, r = 1.0 / c;
  const R8 e2 = e * e, e3 = e2 * e, e4 = e3 * e, e5 = e4 * e, e6 = e5 * e, e7 = e6 * e;
  const R8 lc = std::log(c);
  const R8 big = 0.5 * lc + x * x / 4.0 + m * e2 + p * e + q * e4 + h * e3 * (q / 5.0 - 1.0) - (s * x + c * (lc - 1.0)) +
                 e7 * (e * (e * p * ((0.9545454545454546 * q - 90.0) * q + 287.5) + (4.0 * q - 42.0) * q) +
                       h * (9.5 - (13.0 - 0.2777777777777778 * q) * q)) +
                 e5 * p * (0.42857142857142855 * q - 8.0) + e6 * m * (2.6666666666666665 * q - 9.0);
  const R8 g = 1.0 + r * (1.0 / 12.0 + r * (1.0 / 288.0 + r * (-139.0 / 51840.0 + r * (-571.0 / 2488320.0 +
               r * (163879.0 / 209018880.0 + r * (5246819.0 / 75246796800.0 + r * (-534703531.0 / 902961561600.0 +
               r * (-4483131259.0 / 86684309913600.0))))))));
  return std::exp(big) / (std::sqrt(2.0) * g);
}

namespace {

// The first two orders of anarg (K_0, K_1) and of cnarg (V_0, V_1).
void anarg_start(R8 x, R8& k0, R8& k1) {
  k0 = ROOT_HALF_PI * derfc(x * ROOT_HALF);
  k1 = std::exp(-x * x / 2.0) - x * k0;
}
void cnarg_start(R8 x, R8& v0, R8& v1) {
  const R8 z = -x * x / 2.0;
  const bool inside = z > chebyshev.rche[4];
  v0 = 1.490450089429092 * (kummer(5, 0.25, 0.5, z, inside) * 0.8160489390982634 -
                            x * 0.3900622510894068 * kummer(7, 0.75, 1.5, z, inside));
  v1 = 1.0539073652554072 * (kummer(6, -0.25, 0.5, z, inside) * 1.1032626513208372 -
                             x * 1.15406747723294 * kummer(8, 0.25, 1.5, z, inside));
}

// The divisor of the step to order k (k >= 2) of anarg's and cnarg's
// recurrences (objects of their own types, so that each series inlines its own).
constexpr auto anarg_divisor = [](I8 k) { return static_cast<R8>(k); };
constexpr auto cnarg_divisor = [](I8 k) { return static_cast<R8>(k - 1) + 0.5; };

// The negative-side series from its first two orders, F(k) = (F(k-2) - x F(k-1)) / divisor(k).
template <class Divisor>
void negative_series(R8 x, R8 f0, R8 f1, R8 c, R8 b, I8 cap, Divisor divisor, R8& P, R8& Q) {
  R8 before = f0, now = f1;
  sum_series(f0, c, b, cap, 1.0, false, [&](I8 k) {
    if (k == 1) return now;
    const R8 next = (before - x * now) / divisor(k);
    before = now;
    now = next;
    return now;
  }, P, Q);
}

// negative_series for two arguments at once; an ended lane's recurrence is
// set to zeros, which its further steps keep.
template <class Divisor>
void negative_series_pair(const R8 x[2], const R8 f0[2], const R8 f1[2], const R8 c[2], const R8 b[2], I8 cap,
                          Divisor divisor, R8 P[2], R8 Q[2]) {
  const Pair xs = {x[0], x[1]};
  Pair before = {f0[0], f0[1]}, now = {f1[0], f1[1]};
  bool zeroed0 = false, zeroed1 = false;
  sum_series_pair(f0, c, b, cap, 1.0, false, [&](I8 k, bool done0, bool done1) {
    if (done0 != zeroed0 || done1 != zeroed1) {
      zeroed0 = done0, zeroed1 = done1;
      const Pair live = {done0 ? 0.0 : 1.0, done1 ? 0.0 : 1.0};
      before *= live, now *= live;
    }
    if (k == 1) return now;
    const R8 d = divisor(k);
    const Pair next = (before - xs * now) / Pair{d, d};
    before = now;
    now = next;
    return now;
  }, P, Q);
}

}  // namespace

void anarg(R8 x, R8 a, R8 b, R8& P, R8& Q) {
  R8 k0, k1;
  anarg_start(x, k0, k1);
  if (a == 0.0 || b == 0.0) {
    P = k0;
    Q = a * k1;
    return;
  }
  negative_series(x, k0, k1, a * b, b, 625, anarg_divisor, P, Q);
}

void cnarg(R8 x, R8 a, R8 b, R8& P, R8& Q) {
  R8 v0, v1;
  cnarg_start(x, v0, v1);
  if (a == 0.0 || b == 0.0) {
    P = v0;
    Q = a * v1 / 2.0;
    return;
  }
  negative_series(x, v0, v1, a * b / 2.0, b, 521, cnarg_divisor, P, Q);
}

void anarg_pair(const R8 x[2], const R8 a[2], const R8 b[2], R8 P[2], R8 Q[2]) {
  R8 k0[2], k1[2];
  for (int l = 0; l < 2; ++l) anarg_start(x[l], k0[l], k1[l]);
  const R8 c[2] = {a[0] * b[0], a[1] * b[1]};
  negative_series_pair(x, k0, k1, c, b, 625, anarg_divisor, P, Q);
}

void cnarg_pair(const R8 x[2], const R8 a[2], const R8 b[2], R8 P[2], R8 Q[2]) {
  R8 v0[2], v1[2];
  for (int l = 0; l < 2; ++l) cnarg_start(x[l], v0[l], v1[l]);
  const R8 c[2] = {a[0] * b[0] / 2.0, a[1] * b[1] / 2.0};
  negative_series_pair(x, v0, v1, c, b, 521, cnarg_divisor, P, Q);
}

namespace {

// aparg and cparg: order k's value is U(k/2 + lift, 1/2, x^2/2) times scale
// above 4, else the backward recurrence from chu at orders 250 and 249; half
// is 1 (acentric) or 1/2 (centric) in the series' argument a*b*half.
void positive_side(R8 x, R8 c, R8 b, R8 lift, R8 scale, R8 shift, R8 chu_lift, R8 half, R8& P, R8& Q) {
  if (x > 4.0) {
    const R8 z = x * x / 2.0;
    const R8 f0 = chus(lift, 0.5, z);
    if (c == 0.0 || b == 0.0) {
      P = scale * f0;
      Q = scale * c * half * chus(0.5 + lift, 0.5, z);
      return;
    }
    sum_series(f0, c * b * half, b, TOP, scale, true,
               [&](I8 k) { return chus(static_cast<R8>(k) / 2.0 + lift, 0.5, z); }, P, Q);
    return;
  }
  R8 f[TOP + 1];
  backward(x, scale * chu(TOP + chu_lift, 0.5, x), scale * chu(TOP - 1 + chu_lift, 0.5, x), shift, f);
  if (c == 0.0 || b == 0.0) {
    P = f[0];
    Q = c * half * f[1];
    return;
  }
  sum_series(f[0], c * b * half, b, TOP, 1.0, false, [&](I8 k) { return f[k]; }, P, Q);
}

// positive_side for two arguments at once, both above x = 4 or both at or
// below it, each lane with its bits: above 4 the U values of both lanes come
// from chus_pair while both go on, then from chus for the one left.
void positive_pair(const R8 x[2], const R8 c[2], const R8 b[2], R8 lift, R8 scale, R8 shift, R8 chu_lift, R8 half,
                   R8 P[2], R8 Q[2]) {
  const R8 cb[2] = {c[0] * b[0] * half, c[1] * b[1] * half};
  if (x[0] > 4.0) {
    const R8 z[2] = {x[0] * x[0] / 2.0, x[1] * x[1] / 2.0};
    R8 f0[2];
    chus_pair(lift, 0.5, z, f0);
    sum_series_pair(f0, cb, b, TOP, scale, true, [&](I8 k, bool done0, bool done1) {
      const R8 a = static_cast<R8>(k) / 2.0 + lift;
      R8 u[2] = {0.0, 0.0};
      if (!done0 && !done1) chus_pair(a, 0.5, z, u);
      else if (!done0) u[0] = chus(a, 0.5, z[0]);
      else u[1] = chus(a, 0.5, z[1]);
      return Pair{u[0], u[1]};
    }, P, Q);
    return;
  }
  Pair f[TOP + 1];
  R8 top[2], below[2];
  for (int l = 0; l < 2; ++l) {
    top[l] = scale * chu(TOP + chu_lift, 0.5, x[l]);
    below[l] = scale * chu(TOP - 1 + chu_lift, 0.5, x[l]);
  }
  backward_pair(x, top, below, shift, f);
  const R8 f0[2] = {f[0][0], f[0][1]};
  sum_series_pair(f0, cb, b, TOP, 1.0, false, [&](I8 k, bool, bool) { return f[k]; }, P, Q);
}

}  // namespace

void aparg(R8 x, R8 a, R8 b, R8& P, R8& Q) { positive_side(x, a, b, 0.5, ROOT_HALF, 1.0, 0.5, 1.0, P, Q); }

void cparg(R8 x, R8 a, R8 b, R8& P, R8& Q) {
  positive_side(x, a, b, 0.25, QUARTER_ROOT_HALF, 0.75, 0.0, 0.5, P, Q);
}

void aparg_pair(const R8 x[2], const R8 a[2], const R8 b[2], R8 P[2], R8 Q[2]) {
  positive_pair(x, a, b, 0.5, ROOT_HALF, 1.0, 0.5, 1.0, P, Q);
}

void cparg_pair(const R8 x[2], const R8 a[2], const R8 b[2], R8 P[2], R8 Q[2]) {
  positive_pair(x, a, b, 0.25, QUARTER_ROOT_HALF, 0.75, 0.0, 0.5, P, Q);
}

}  // namespace qvx
