// Element-wise mathematics of the expression language over vectors of
// complex values.
#include "engine/xray/reflections/xdo_math.hpp"

#include <cmath>
#include <complex>
#include <limits>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"

namespace qvx {

namespace {

// Degrees from PI = 3.1415926535898, as every angle of the language.
constexpr R8 DEG2RAD = 0.017453292519943334;
constexpr R8 RAD2DEG = 57.295779513082195;
constexpr R8 INVLN10 = 0.43429448190325176;
constexpr R8 SEED_SCALE = 4.656612736467923e-10;

C8* level(C8* v, I8 n, I8 l) { return v + (l - 1) * n; }
bool inside(I8 l, I8 depth) { return l >= 1 && l <= depth; }

// The top level in place.
template <class F>
void unary(I8 sp, I8 depth, C8* v, I8 n, F f) {
  if (!inside(sp, depth)) return;
  C8* a = level(v, n, sp);
  for (I8 i = 0; i < n; ++i) a[i] = f(a[i]);
}

// A real function of the real part.
template <class F>
void real_of_real(I8 sp, I8 depth, C8* v, I8 n, F f) {
  unary(sp, depth, v, n, [&](C8 z) { return C8(f(z.real()), 0.0); });
}

// Level sp-1 op level sp into sp-1; sp falls by one.
template <class F>
void binary(I8& sp, I8 depth, C8* v, I8 n, F f) {
  xdo_pairwise(sp, depth, v, v, n, f);
}

// An operation that refuses some elements: they keep their value; one
// report follows for the whole pass.
template <class Ok, class F>
bool checked(I8 sp, I8 depth, C8* v, I8 n, Ok ok, F f) {
  if (!inside(sp, depth)) return false;
  C8* a = level(v, n, sp);
  bool failed = false;
  for (I8 i = 0; i < n; ++i) {
    if (ok(a[i])) {
      a[i] = f(a[i]);
    } else {
      failed = true;
    }
  }
  return failed;
}

bool is_zero(C8 z) { return z.real() == 0.0 && z.imag() == 0.0; }
bool in_unit_range(C8 z) { return z.real() >= -1.0 && z.real() <= 1.0; }

// Complex division by scaling with the larger part of the divisor (a real
// divisor divides exactly), written with selects instead of branches.
C8 divide(C8 a, C8 b) {
  const bool re_big = std::fabs(b.real()) >= std::fabs(b.imag());
  const R8 p = re_big ? b.real() : b.imag(), q = re_big ? b.imag() : b.real();
  const R8 x = re_big ? a.real() : a.imag(), y = re_big ? a.imag() : a.real();
  const R8 r = q / p, d = p + q * r;
  const R8 im = (y - x * r) / d;
  return {(x + y * r) / d, re_big ? im : -im};
}

// Start of RANDOM and GAUSSIAN: a seed below 1 restarts the sequence.
void seed_start() {
  if (ccseed.seed < 1.0) ccseed.seed = 314564.0;
}

// The Bessel polynomials in t^2 (t = x/3.75) and in u = 3.75/|x|.
R8 p_i0_small(R8 t2) {
  return 1.0 + t2 * (3.5156229 + t2 * (3.0899424 + t2 * (1.2067492 + t2 * (0.2659732 + t2 * (0.0360768 +
                                                                                           t2 * 0.0045813)))));
}
R8 p_i1_small(R8 t2) {
  return 0.5 + t2 * (0.87890594 + t2 * (0.51498869 + t2 * (0.15084934 + t2 * (0.02658733 + t2 * (0.00301532 +
                                                                                                t2 * 0.00032411)))));
}
R8 p_i0_large(R8 u) {
  return 0.39894228 +
         u * (0.01328592 +
              u * (0.00225319 +
                   u * (-0.00157565 +
                        u * (0.00916281 +
                             u * (-0.02057706 + u * (0.02635537 + u * (-0.01647633 + u * 0.00392377)))))));
}
R8 p_i1_large(R8 u) {
  return 0.39894228 +
         u * (-0.03988024 +
              u * (-0.00362018 +
                   u * (0.00163801 +
                        u * (-0.01031555 +
                             u * (0.02282967 + u * (-0.02895312 + u * (0.01787654 + u * -0.00420059)))))));
}
constexpr R8 BESSEL_BREAK = 3.75;
R8 t_squared(R8 x) {
  const R8 t = x * 0.26666666666666666;
  return t * t;
}

// Below this the complex exponential of a real is the real one; above it
// the library rescales against overflow.
constexpr R8 UNSCALED_EXP = 700.0;

// Positive reals whose complex logarithm the library forms as the real
// logarithm of the modulus: neither near 1 (where it works from the distance
// to 1) nor near the ends of the range (where it rescales).
bool plain_log(R8 x) { return (x >= 2.0 && x <= 1e300) || (x >= 1e-300 && x < 0.5); }

R8 phase_degrees(C8 z) {
  const R8 re = z.real(), im = z.imag();
  R8 angle;
  if (std::fabs(re) < 1e-10 && std::fabs(im) < 1e-10) {
    angle = 1e-10;
  } else if (re == 0.0) {
    angle = im > 0.0 ? 1.5707963268949001 : 4.7123889804847;
  } else {
    angle = std::atan2(im, re) + 6.2831853072796005;
  }
  // angle lies in [0, 2 TWOPI), where angle - TWOPI is exact: the remainder
  // fmod would give, without its call.
  constexpr R8 TWOPI = 6.2831853071796;
  return (angle >= TWOPI ? angle - TWOPI : angle) * RAD2DEG;
}

}  // namespace

void xdocons(I8& sp, I8 depth, C8* v, I8 n, R8 re, R8 im) {
  ++sp;
  if (!inside(sp, depth)) return;
  C8* a = level(v, n, sp);
  for (I8 i = 0; i < n; ++i) a[i] = C8(re, im);
}

void xdoplus(I8& sp, I8 depth, C8* v, I8 n) {
  binary(sp, depth, v, n, [](C8 a, C8 b) { return a + b; });
}
void xdominus(I8& sp, I8 depth, C8* v, I8 n) {
  binary(sp, depth, v, n, [](C8 a, C8 b) { return a - b; });
}
void xdomult(I8& sp, I8 depth, C8* v, I8 n) {
  binary(sp, depth, v, n, [](C8 a, C8 b) { return a * b; });
}

// Without branches on the divisor, so that the pass vectorises.
void xdodivi(I8& sp, I8 depth, C8* v, I8 n) {
  bool failed = false;
  binary(sp, depth, v, n, [&failed](C8 a, C8 b) {
    const bool zero = is_zero(b);
    failed |= zero;
    const C8 q = divide(a, zero ? C8(1.0, 0.0) : b);
    return zero ? a : q;
  });
  if (failed) wrndie(-5, "XDODIVI", "Divide by zero attempted.");
}

// A real power of a positive real whose logarithm is plain (see plain_log)
// is exp(b log a) formed as the complex power forms it, the product's zero
// imaginary part with its sign; the library's complex power for the rest.
void xdoexpo(I8& sp, I8 depth, C8* v, I8 n) {
  binary(sp, depth, v, n, [](C8 a, C8 b) {
    if (is_zero(a)) return C8(0.0, 0.0);
    if (a.imag() != 0.0 || b.imag() != 0.0 || !plain_log(a.real())) return std::pow(a, b);
    const R8 log_a = std::log(a.real());
    const R8 t = b.real() * log_a - b.imag() * a.imag(), s = b.real() * a.imag() + b.imag() * log_a;
    if (!(t <= UNSCALED_EXP)) return std::pow(a, b);
    const R8 e = std::exp(t);
    return C8(e, e * s);
  });
}

void xdosign(I8& sp, I8 depth, C8* v, I8 n) {
  unary(sp, depth, v, n, [](C8 z) { return C8(-z.real(), -z.imag()); });
}
// A real argument takes the real exponential (what the complex one computes
// for it below UNSCALED_EXP), every other one the complex exponential.
void xdoexp(I8& sp, I8 depth, C8* v, I8 n) {
  unary(sp, depth, v, n, [](C8 z) {
    if (z.imag() != 0.0 || !(z.real() <= UNSCALED_EXP)) return std::exp(z);
    const R8 e = std::exp(z.real());
    return C8(e, e * z.imag());
  });
}

// The complex logarithm of a real that plain_log admits is the real one,
// with the sign of the zero imaginary part kept.
C8 complex_log(C8 z) {
  if (z.imag() != 0.0 || !plain_log(z.real())) return std::log(z);
  return C8(std::log(z.real()), z.imag());
}
void xdolog(I8& sp, I8 depth, C8* v, I8 n) {
  if (checked(sp, depth, v, n, [](C8 z) { return !is_zero(z); }, complex_log))
    wrndie(-5, "XDOLOG", "Log(0) undefined.");
}
void xdolog10(I8& sp, I8 depth, C8* v, I8 n) {
  if (checked(sp, depth, v, n, [](C8 z) { return !is_zero(z); }, [](C8 z) { return complex_log(z) * INVLN10; }))
    wrndie(-5, "XDOLOG", "Log10(0) undefined.");
}

// The complex square root of a positive real is the real one, with the
// sign of the zero imaginary part kept.
void xdosqrt(I8& sp, I8 depth, C8* v, I8 n) {
  unary(sp, depth, v, n, [](C8 z) {
    if (z.imag() != 0.0 || !(z.real() > 0.0)) return std::sqrt(z);
    return C8(std::sqrt(z.real()), z.imag());
  });
}
void xdosin(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) { return std::sin(x * DEG2RAD); });
}
void xdocos(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) { return std::cos(x * DEG2RAD); });
}
void xdotan(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) { return std::tan(x * DEG2RAD); });
}
void xdotanh(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) { return std::tanh(x); });
}

void xdoasin(I8& sp, I8 depth, C8* v, I8 n) {
  if (checked(sp, depth, v, n, in_unit_range, [](C8 z) { return C8(std::asin(z.real()) * RAD2DEG, 0.0); }))
    wrndie(-5, "XDOASIN", "Argument for ASIN outside -1,..+1 range.");
}
void xdoacos(I8& sp, I8 depth, C8* v, I8 n) {
  if (checked(sp, depth, v, n, in_unit_range, [](C8 z) { return C8(std::acos(z.real()) * RAD2DEG, 0.0); }))
    wrndie(-5, "XDOACOS", "Argument for ACOS outside -1,..+1 range.");
}

void xdoatan(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) { return std::atan(x) * RAD2DEG; });
}
void xdoi0(I8& sp, I8 depth, C8* v, I8 n) { real_of_real(sp, depth, v, n, xdo_i0); }
void xdoi1(I8& sp, I8 depth, C8* v, I8 n) { real_of_real(sp, depth, v, n, xdo_i1); }
void xdoi1i0(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) {
    R8 r = 0.0;
    xsim(x, r);
    return r;
  });
}
void xdoi1i0inv(I8& sp, I8 depth, C8* v, I8 n) {
  R8 rmax = 0.0;
  xsim(1000.0, rmax);
  real_of_real(sp, depth, v, n, [rmax](R8 x) { return xdo_i1i0inv(x, rmax); });
}

void xdosignf(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) { return x < 0.0 ? -1.0 : 1.0; });
}
void xdostep(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) { return x > 0.0 ? 1.0 : 0.0; });
}
void xdoint(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) { return static_cast<R8>(xdo_truncate(x)); });
}
void xdoreal(I8& sp, I8 depth, C8* v, I8 n) {
  real_of_real(sp, depth, v, n, [](R8 x) { return x; });
}
void xdoimag(I8& sp, I8 depth, C8* v, I8 n) {
  unary(sp, depth, v, n, [](C8 z) { return C8(z.imag(), 0.0); });
}
// Two reals, and the lane masks of comparing them (GCC's vector extension:
// each operation applies to both lanes as to a single real).
using R8x2 = R8 __attribute__((vector_size(16)));
using Maskx2 = I8 __attribute__((vector_size(16)));

// As xdo_modulus, in two passes: the first takes the elements two at a time
// without a branch or a call, and leaves those that are not ordinary (each
// with a nonzero or NaN part); the library computes them after it.
void xdoabs(I8& sp, I8 depth, C8* v, I8 n) {
  if (!inside(sp, depth)) return;
  R8* z = reinterpret_cast<R8*>(level(v, n, sp));
  const auto root = [](R8x2 s) { return R8x2{std::sqrt(s[0]), std::sqrt(s[1])}; };
  const R8x2 lo = {XDO_ORDINARY_MIN, XDO_ORDINARY_MIN}, hi = {XDO_ORDINARY_MAX, XDO_ORDINARY_MAX};
  Maskx2 rest = {0, 0};
  const I8 pairs = n / 2;
  for (I8 i = 0; i < pairs; ++i) {
    R8* e = z + 4 * i;
    const R8x2 re = {e[0], e[2]}, im = {e[1], e[3]};
    const R8x2 x = {std::fabs(re[0]), std::fabs(re[1])}, y = {std::fabs(im[0]), std::fabs(im[1])};
    const Maskx2 swap = x < y;
    const R8x2 ax = swap ? y : x, ay = swap ? x : y;
    const Maskx2 real = (y == 0.0) & (x == x), done = real | ((ay >= lo) & (ax <= hi));
    const R8x2 r = real ? x : xdo_modulus_kernel(ax, ay, root);
    const R8x2 out_re = done ? r : re, out_im = done ? R8x2{0.0, 0.0} : im;
    rest |= ~done;
    e[0] = out_re[0], e[1] = out_im[0], e[2] = out_re[1], e[3] = out_im[1];
  }
  C8* a = level(v, n, sp);
  if (n % 2 != 0) a[n - 1] = C8(xdo_modulus(a[n - 1]), 0.0);
  if (rest[0] == 0 && rest[1] == 0) return;
  for (I8 i = 0; i < 2 * pairs; ++i)
    if (a[i].imag() != 0.0 || std::isnan(a[i].imag()) || std::isnan(a[i].real()))
      a[i] = C8(std::hypot(a[i].real(), a[i].imag()), 0.0);
}
void xdophas(I8& sp, I8 depth, C8* v, I8 n) {
  unary(sp, depth, v, n, [](C8 z) { return C8(phase_degrees(z), 0.0); });
}
void xdoconj(I8& sp, I8 depth, C8* v, I8 n) {
  unary(sp, depth, v, n, [](C8 z) { return C8(z.real(), -z.imag()); });
}

void xdorand(I8& sp, I8 depth, C8* v, I8 n) {
  seed_start();
  ++sp;
  if (!inside(sp, depth)) return;
  C8* a = level(v, n, sp);
  for (I8 i = 0; i < n; ++i) a[i] = C8(ggubfs(), 0.0);
}

// Twelve uniform deviates less 6: close to a normal deviate of variance 1.
void xdogaus(I8& sp, I8 depth, C8* v, I8 n) {
  seed_start();
  unary(sp, depth, v, n, [](C8 z) {
    R8 sum = 0.0;
    for (int k = 0; k < 12; ++k) {
      ggubfs();
      sum += ccseed.seed;
    }
    return C8(z.real() * (sum * SEED_SCALE - 6.0), 0.0);
  });
}

void xdomull(I8& sp, I8 depth, C8* v, I8 n, R8 re, R8 im) {
  const C8 f(re, im);
  unary(sp, depth, v, n, [f](C8 z) { return z * f; });
}

void xdoimax(I8& sp, I8 depth, C8* v, I8 n, R8 value) {
  if (inside(sp - 2, depth) && sp <= depth) {
    const C8* cur = level(v, n, sp);
    C8* best = level(v, n, sp - 1);
    C8* at = level(v, n, sp - 2);
    for (I8 i = 0; i < n; ++i) {
      if (cur[i].real() <= best[i].real()) continue;
      best[i] = C8(cur[i].real(), 0.0);
      at[i] = C8(value, 0.0);
    }
  }
  sp = sp > 0 ? sp - 1 : 0;
}

// ---- Bessel functions ------------------------------------------------------------------

R8 xdo_i0(R8 x) {
  const R8 ax = std::fabs(x);
  if (ax <= BESSEL_BREAK) return p_i0_small(t_squared(x));
  return std::exp(ax) / std::sqrt(ax) * p_i0_large(BESSEL_BREAK / ax);
}

R8 xdo_i1(R8 x) {
  const R8 ax = std::fabs(x);
  if (ax <= BESSEL_BREAK) return x * p_i1_small(t_squared(x));
  const R8 r = std::exp(ax) / std::sqrt(ax) * p_i1_large(BESSEL_BREAK / ax);
  return x < 0.0 ? -r : r;
}

// Above the break the common factor exp|x|/sqrt|x| cancels, so no overflow.
void xsim(R8 x, R8& r) {
  const R8 ax = std::fabs(x);
  if (ax <= BESSEL_BREAK) {
    const R8 t2 = t_squared(x);
    r = x * p_i1_small(t2) / p_i0_small(t2);
    return;
  }
  const R8 u = BESSEL_BREAK / ax;
  r = p_i1_large(u) / p_i0_large(u);
  if (x < 0.0) r = -r;
}

// Bisection on [0, 1000] until the ratio at the probe lies within 1e-6 of
// the target, then linear interpolation in the last bracket. The pass count
// is bounded: a NaN target, or one that falls into the small step of the
// approximations at 3.75, would otherwise never meet the test.
R8 xdo_i1i0inv(R8 x, R8 rmax) {
  if (x >= rmax) return 1000.0;
  if (x <= 0.0) return 0.0;
  R8 low = 0.0, rlow = 0.0, high = 1000.0, rhigh = rmax;
  for (int pass = 0; pass < 200; ++pass) {
    const R8 y = (low + high) * 0.5;
    R8 r = 0.0;
    xsim(y, r);
    if (x > r) {
      low = y;
      rlow = r;
    } else {
      high = y;
      rhigh = r;
    }
    if (std::fabs(r - x) <= 1e-6) break;
  }
  return low + (x - rlow) * (high - low) / (rhigh - rlow);
}

I8 xdo_truncate(R8 x) {
  constexpr R8 RANGE = 9223372036854775808.0;  // 2^63: every real inside converts exactly
  if (x > -RANGE && x < RANGE) return static_cast<I8>(x);
  if (std::isnan(x)) return 0;
  return x > 0.0 ? std::numeric_limits<I8>::max() : std::numeric_limits<I8>::min();
}

}  // namespace qvx
