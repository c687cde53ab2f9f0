// Element-wise mathematics of the expression language over vectors of
// complex values.
#include "engine/xray/reflections/xdo_math.hpp"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/xray/reflections/xdo_lanes.hpp"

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

XDO_LANES_INLINE R8 magnitude(R8 x) { return std::fabs(x); }
XDO_LANES_INLINE R8x4 magnitude(R8x4 x) { return xdo_fabs4(x); }

// Complex division by scaling with the larger part of the divisor (a real
// divisor divides exactly), written with selects instead of branches; V is
// R8 or four lanes of R8x4.
template <class V>
XDO_LANES_INLINE void divide_parts(V ar, V ai, V br, V bi, V& re, V& im) {
  const auto re_big = magnitude(br) >= magnitude(bi);
  const V p = re_big ? br : bi, q = re_big ? bi : br;
  const V x = re_big ? ar : ai, y = re_big ? ai : ar;
  const V r = q / p, d = p + q * r;
  const V t = (y - x * r) / d;
  re = (x + y * r) / d;
  im = re_big ? t : -t;
}
C8 divide(C8 a, C8 b) {
  R8 re = 0.0, im = 0.0;
  divide_parts(a.real(), a.imag(), b.real(), b.imag(), re, im);
  return {re, im};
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

namespace {
// x + y as the processor forms it with x as its first operand: where both
// are NaN, x's (made quiet). The compiler may give the operands of a sum in
// either order, so that choice is made here.
constexpr I8 QUIET_NAN_BIT = 0x0008000000000000;
XDO_LANES_INLINE R8x4 sum(R8x4 x, R8x4 y) {
  const R8x4 quiet = reinterpret_cast<R8x4>(reinterpret_cast<Maskx4>(x) | QUIET_NAN_BIT);
  return x != x ? quiet : x + y;
}
XDO_LANES_INLINE R8 sum(R8 x, R8 y) {
  if (x == x) return x + y;
  I8 bits = 0;
  std::memcpy(&bits, &x, sizeof x);
  bits |= QUIET_NAN_BIT;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The sum and the difference of n elements, with the NaN of the first operand
// that the stack's sums have always given: a's, but b's for an odd n's last
// element (the four-wide pass over the parts as one run of reals leaves
// that element's two reals to a pass of its own, which reads b first).
template <bool Minus, class V>
XDO_LANES_INLINE V add(V x, V y) {
  if constexpr (Minus) return x - y;
  else return sum(x, y);
}
template <bool Minus, class V>
XDO_LANES_INLINE V add_at(V x, V y, I8 k, I8 n) {
  return !Minus && n % 2 == 1 && k == n - 1 ? sum(y, x) : add<Minus>(x, y);
}
// Complex values b are read as one run of reals, four at a time; the other
// operands as four elements at a time. out may be a or b.
template <bool Minus, class B>
XDO_LANES_INLINE void add_into(C8* out, const C8* a, B b, I8 n) {
  R8* z = reinterpret_cast<R8*>(out);
  const R8* x = reinterpret_cast<const R8*>(a);
  if constexpr (std::is_same_v<B, XdoValues>) {
    const R8* y = reinterpret_cast<const R8*>(b.z);
    const I8 pairs = n / 2;
    for (I8 i = 0; i < pairs; ++i) {
      R8x4 p, q;
      std::memcpy(&p, x + 4 * i, sizeof p);
      std::memcpy(&q, y + 4 * i, sizeof q);
      const R8x4 r = add<Minus>(p, q);
      std::memcpy(z + 4 * i, &r, sizeof r);
    }
    for (I8 j = 4 * pairs; j < 2 * n; ++j) z[j] = add_at<Minus>(x[j], y[j], n - 1, n);
  } else {
    const I8 quads = n / 4;
    for (I8 i = 0; i < quads; ++i) {
      R8x4 ar, ai, br, bi;
      xdo_load4(x + 8 * i, ar, ai);
      b.load4(i, br, bi);
      xdo_store4(z + 8 * i, add<Minus>(ar, br), add<Minus>(ai, bi));
    }
    for (I8 k = 4 * quads; k < n; ++k) {
      const C8 p = a[k], q = b.at(k);
      out[k] = C8(add_at<Minus>(p.real(), q.real(), k, n), add_at<Minus>(p.imag(), q.imag(), k, n));
    }
  }
}
// The real parts alone of the sum and the difference, as add_into forms them.
template <bool Minus, class B>
XDO_LANES_INLINE void add_real(R8* out, const C8* a, B b, I8 n) {
  const R8* x = reinterpret_cast<const R8*>(a);
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 ar, ai, br, bi;
    xdo_load4(x + 8 * i, ar, ai);
    b.load4(i, br, bi);
    const R8x4 r = add<Minus>(ar, br);
    std::memcpy(out + 4 * i, &r, sizeof r);
  }
  for (I8 k = 4 * quads; k < n; ++k) out[k] = add_at<Minus>(a[k].real(), b.at(k).real(), k, n);
}
// Each form below reads operand b through its reader, inside the form's
// copy for each processor (the reader's lambda forced inline).
XDO_LANE_CLONES void plus_into(C8* out, const C8* a, const XdoOperand& b, I8 n) {
  xdo_read(b, [&](auto reader) __attribute__((always_inline)) { add_into<false>(out, a, reader, n); });
}
XDO_LANE_CLONES void minus_into(C8* out, const C8* a, const XdoOperand& b, I8 n) {
  xdo_read(b, [&](auto reader) __attribute__((always_inline)) { add_into<true>(out, a, reader, n); });
}
XDO_LANE_CLONES void plus_real(R8* out, const C8* a, const XdoOperand& b, I8 n) {
  xdo_read(b, [&](auto reader) __attribute__((always_inline)) { add_real<false>(out, a, reader, n); });
}
XDO_LANE_CLONES void minus_real(R8* out, const C8* a, const XdoOperand& b, I8 n) {
  xdo_read(b, [&](auto reader) __attribute__((always_inline)) { add_real<true>(out, a, reader, n); });
}

// Level sp-1 op level sp into sp-1 through an operation that runs out of
// place; sp falls by one. (The operations of the stack are not cloned for
// other processors themselves, so that each has one address, by which
// xdo_into finds it.)
void pair_in_place(I8& sp, I8 depth, C8* v, I8 n, void (*into)(C8*, const C8*, const XdoOperand&, I8)) {
  if (sp - 1 >= 1 && sp <= depth) into(level(v, n, sp - 1), level(v, n, sp - 1), {.values = level(v, n, sp)}, n);
  sp = sp > 0 ? sp - 1 : 0;
}

// The complex product as the baseline copy forms it: kept out of line, away
// from the AVX2 copies, where the compiler forms complex products with a
// fused multiply-add and its own test for NaN whatever the options say.
__attribute__((noinline)) void library_product(C8& a, C8 b) { a *= b; }
C8 library_product_of(C8 a, C8 b) {
  library_product(a, b);
  return a;
}

// The product as the compiler forms it, (ar br - ai bi, ar bi + ai br), four
// at a time; where both parts come out NaN it calls the library, which looks
// for infinities in the operands, so those four go through the library. out
// may be a or b. With Real, out holds the real parts alone.
template <bool Real, class Out, class B>
XDO_LANES_INLINE void product(Out* out, const C8* a, B b, I8 n) {
  const R8* x = reinterpret_cast<const R8*>(a);
  const auto put = [&](I8 k, C8 z) {
    if constexpr (Real) out[k] = z.real();
    else out[k] = z;
  };
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 ar, ai, br, bi;
    xdo_load4(x + 8 * i, ar, ai);
    b.load4(i, br, bi);
    const R8x4 re = ar * br - ai * bi, im = ar * bi + ai * br;
    if (xdo_any4((re != re) & (im != im))) {
      for (I8 k = 4 * i; k < 4 * i + 4; ++k) put(k, library_product_of(a[k], b.at(k)));
      continue;
    }
    if constexpr (Real) std::memcpy(out + 4 * i, &re, sizeof re);
    else xdo_store4(reinterpret_cast<R8*>(out) + 8 * i, re, im);
  }
  for (I8 k = 4 * quads; k < n; ++k) put(k, library_product_of(a[k], b.at(k)));
}
XDO_LANE_CLONES void mult_into(C8* out, const C8* a, const XdoOperand& b, I8 n) {
  xdo_read(b, [&](auto reader) __attribute__((always_inline)) { product<false>(out, a, reader, n); });
}
XDO_LANE_CLONES void mult_real(R8* out, const C8* a, const XdoOperand& b, I8 n) {
  xdo_read(b, [&](auto reader) __attribute__((always_inline)) { product<true>(out, a, reader, n); });
}
}  // namespace

void xdoplus(I8& sp, I8 depth, C8* v, I8 n) { pair_in_place(sp, depth, v, n, plus_into); }
void xdominus(I8& sp, I8 depth, C8* v, I8 n) { pair_in_place(sp, depth, v, n, minus_into); }
void xdomult(I8& sp, I8 depth, C8* v, I8 n) { pair_in_place(sp, depth, v, n, mult_into); }

// Four at a time without branches on the divisor; a zero divisor divides
// by 1 and its element keeps its value.
namespace {
XDO_LANE_CLONES bool divide_pass(I8& sp, I8 depth, C8* v, I8 n) {
  bool failed = false;
  if (sp - 1 >= 1 && sp <= depth) {
    C8 *a = level(v, n, sp - 1), *b = level(v, n, sp);
    R8 *x = reinterpret_cast<R8*>(a), *y = reinterpret_cast<R8*>(b);
    const R8x4 one = R8x4{} + 1.0;
    Maskx4 zeros = {};
    const I8 quads = n / 4;
    for (I8 i = 0; i < quads; ++i) {
      R8x4 ar, ai, br, bi, re, im;
      xdo_load4(x + 8 * i, ar, ai);
      xdo_load4(y + 8 * i, br, bi);
      const Maskx4 zero = (br == 0.0) & (bi == 0.0);
      zeros |= zero;
      divide_parts(ar, ai, zero ? one : br, zero ? R8x4{} : bi, re, im);
      xdo_store4(x + 8 * i, zero ? ar : re, zero ? ai : im);
    }
    failed = xdo_any4(zeros);
    for (I8 k = 4 * quads; k < n; ++k) {
      const bool zero = is_zero(b[k]);
      failed |= zero;
      if (!zero) a[k] = divide(a[k], b[k]);
    }
  }
  sp = sp > 0 ? sp - 1 : 0;
  return failed;
}
void divide_report() { wrndie(-5, "XDODIVI", "Divide by zero attempted."); }
}  // namespace
void xdodivi(I8& sp, I8 depth, C8* v, I8 n) {
  if (divide_pass(sp, depth, v, n)) divide_report();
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

namespace {
// out = f of the parts of a, four elements at a time and the rest one by one,
// the same operations in each lane; out may be a.
template <class F>
XDO_LANES_INLINE void parts_into(C8* out, const C8* a, I8 n, F f) {
  const R8* x = reinterpret_cast<const R8*>(a);
  R8* z = reinterpret_cast<R8*>(out);
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 re, im;
    xdo_load4(x + 8 * i, re, im);
    f(re, im);
    xdo_store4(z + 8 * i, re, im);
  }
  for (I8 k = 4 * quads; k < n; ++k) {
    R8 re = a[k].real(), im = a[k].imag();
    f(re, im);
    out[k] = C8(re, im);
  }
}
// A real result has +0 as its imaginary part (V{} in every lane).
struct Negated {
  template <class V>
  XDO_LANES_INLINE void operator()(V& re, V& im) const {
    re = -re, im = -im;
  }
};
struct RealPart {
  template <class V>
  XDO_LANES_INLINE void operator()(V&, V& im) const {
    im = V{};
  }
};
struct ImagPart {
  template <class V>
  XDO_LANES_INLINE void operator()(V& re, V& im) const {
    re = im, im = V{};
  }
};
struct Conjugate {
  template <class V>
  XDO_LANES_INLINE void operator()(V&, V& im) const {
    im = -im;
  }
};
// The real part alone of f of the parts of a.
template <class F>
XDO_LANES_INLINE void parts_real(R8* out, const C8* a, I8 n, F f) {
  const R8* x = reinterpret_cast<const R8*>(a);
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 re, im;
    xdo_load4(x + 8 * i, re, im);
    f(re, im);
    std::memcpy(out + 4 * i, &re, sizeof re);
  }
  for (I8 k = 4 * quads; k < n; ++k) {
    R8 re = a[k].real(), im = a[k].imag();
    f(re, im);
    out[k] = re;
  }
}
XDO_LANE_CLONES void negated_into(C8* out, const C8* a, I8 n) { parts_into(out, a, n, Negated{}); }
XDO_LANE_CLONES void negated_real(R8* out, const C8* a, I8 n) { parts_real(out, a, n, Negated{}); }
XDO_LANE_CLONES void real_real(R8* out, const C8* a, I8 n) { parts_real(out, a, n, RealPart{}); }
XDO_LANE_CLONES void imag_real(R8* out, const C8* a, I8 n) { parts_real(out, a, n, ImagPart{}); }
XDO_LANE_CLONES void conj_real(R8* out, const C8* a, I8 n) { parts_real(out, a, n, Conjugate{}); }
XDO_LANE_CLONES void real_into(C8* out, const C8* a, I8 n) { parts_into(out, a, n, RealPart{}); }
XDO_LANE_CLONES void imag_into(C8* out, const C8* a, I8 n) { parts_into(out, a, n, ImagPart{}); }
XDO_LANE_CLONES void conj_into(C8* out, const C8* a, I8 n) { parts_into(out, a, n, Conjugate{}); }

// The top level in place through an operation that runs out of place.
void top_in_place(I8 sp, I8 depth, C8* v, I8 n, void (*into)(C8*, const C8*, I8)) {
  if (inside(sp, depth)) into(level(v, n, sp), level(v, n, sp), n);
}
}  // namespace

void xdosign(I8& sp, I8 depth, C8* v, I8 n) { top_in_place(sp, depth, v, n, negated_into); }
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
namespace {
bool log_pass(I8& sp, I8 depth, C8* v, I8 n) {
  return checked(sp, depth, v, n, [](C8 z) { return !is_zero(z); }, complex_log);
}
void log_report() { wrndie(-5, "XDOLOG", "Log(0) undefined."); }
}  // namespace
void xdolog(I8& sp, I8 depth, C8* v, I8 n) {
  if (log_pass(sp, depth, v, n)) log_report();
}
namespace {
bool log10_pass(I8& sp, I8 depth, C8* v, I8 n) {
  return checked(sp, depth, v, n, [](C8 z) { return !is_zero(z); }, [](C8 z) { return complex_log(z) * INVLN10; });
}
void log10_report() { wrndie(-5, "XDOLOG", "Log10(0) undefined."); }
}  // namespace
void xdolog10(I8& sp, I8 depth, C8* v, I8 n) {
  if (log10_pass(sp, depth, v, n)) log10_report();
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

namespace {
bool asin_pass(I8& sp, I8 depth, C8* v, I8 n) {
  return checked(sp, depth, v, n, in_unit_range, [](C8 z) { return C8(std::asin(z.real()) * RAD2DEG, 0.0); });
}
void asin_report() { wrndie(-5, "XDOASIN", "Argument for ASIN outside -1,..+1 range."); }
}  // namespace
void xdoasin(I8& sp, I8 depth, C8* v, I8 n) {
  if (asin_pass(sp, depth, v, n)) asin_report();
}
namespace {
bool acos_pass(I8& sp, I8 depth, C8* v, I8 n) {
  return checked(sp, depth, v, n, in_unit_range, [](C8 z) { return C8(std::acos(z.real()) * RAD2DEG, 0.0); });
}
void acos_report() { wrndie(-5, "XDOACOS", "Argument for ACOS outside -1,..+1 range."); }
}  // namespace
void xdoacos(I8& sp, I8 depth, C8* v, I8 n) {
  if (acos_pass(sp, depth, v, n)) acos_report();
}

const XdoRefusing* xdo_refusing(void (*op)(I8& sp, I8 depth, C8* v, I8 n)) {
  static constexpr XdoRefusing REFUSING[] = {{xdodivi, divide_pass, divide_report},
                                             {xdolog, log_pass, log_report},
                                             {xdolog10, log10_pass, log10_report},
                                             {xdoasin, asin_pass, asin_report},
                                             {xdoacos, acos_pass, acos_report}};
  for (const XdoRefusing& r : REFUSING)
    if (r.op == op) return &r;
  return nullptr;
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
void xdoreal(I8& sp, I8 depth, C8* v, I8 n) { top_in_place(sp, depth, v, n, real_into); }
void xdoimag(I8& sp, I8 depth, C8* v, I8 n) { top_in_place(sp, depth, v, n, imag_into); }
// As xdo_modulus, in two passes: the first takes the elements four at a time
// without a branch or a call, and leaves those that are not ordinary (each
// with a nonzero or NaN part) as they are; the library computes them after
// it. out may be a.
namespace {
XDO_LANE_CLONES void abs_into(C8* out, const C8* a, I8 n) {
  const R8* w = reinterpret_cast<const R8*>(a);
  R8* z = reinterpret_cast<R8*>(out);
  const R8x4 lo = R8x4{} + XDO_ORDINARY_MIN, hi = R8x4{} + XDO_ORDINARY_MAX;
  Maskx4 rest = {};
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 re, im;
    xdo_load4(w + 8 * i, re, im);
    const R8x4 x = xdo_fabs4(re), y = xdo_fabs4(im);
    const Maskx4 swap = x < y;
    const R8x4 ax = swap ? y : x, ay = swap ? x : y;
    const Maskx4 real = (y == 0.0) & (x == x), done = real | ((ay >= lo) & (ax <= hi));
    const R8x4 r = real ? x : xdo_modulus_kernel(ax, ay, XdoSqrt4{});
    rest |= ~done;
    xdo_store4(z + 8 * i, done ? r : re, done ? R8x4{} : im);
  }
  for (I8 i = 4 * quads; i < n; ++i) out[i] = C8(xdo_modulus(a[i]), 0.0);
  if (!xdo_any4(rest)) return;
  for (I8 i = 0; i < 4 * quads; ++i)
    if (out[i].imag() != 0.0 || std::isnan(out[i].imag()) || std::isnan(out[i].real()))
      out[i] = C8(std::hypot(out[i].real(), out[i].imag()), 0.0);
}
}  // namespace
void xdoabs(I8& sp, I8 depth, C8* v, I8 n) { top_in_place(sp, depth, v, n, abs_into); }
namespace {
void abs_real(R8* out, const C8* a, I8 n) { xdo_moduli(a, n, out); }
}  // namespace
// Four that are not all ordinary go through xdo_modulus one by one.
XDO_LANE_CLONES void xdo_moduli(const C8* z, I8 n, R8* out) {
  const R8* parts = reinterpret_cast<const R8*>(z);
  const R8x4 lo = R8x4{} + XDO_ORDINARY_MIN, hi = R8x4{} + XDO_ORDINARY_MAX;
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 re, im;
    xdo_load4(parts + 8 * i, re, im);
    const R8x4 x = xdo_fabs4(re), y = xdo_fabs4(im);
    const Maskx4 swap = x < y;
    const R8x4 ax = swap ? y : x, ay = swap ? x : y;
    const Maskx4 real = (y == 0.0) & (x == x), done = real | ((ay >= lo) & (ax <= hi));
    if (xdo_any4(~done)) {
      for (I8 k = 4 * i; k < 4 * i + 4; ++k) out[k] = xdo_modulus(z[k]);
      continue;
    }
    const R8x4 r = real ? x : xdo_modulus_kernel(ax, ay, XdoSqrt4{});
    std::memcpy(out + 4 * i, &r, sizeof r);
  }
  for (I8 k = 4 * quads; k < n; ++k) out[k] = xdo_modulus(z[k]);
}

void xdophas(I8& sp, I8 depth, C8* v, I8 n) {
  unary(sp, depth, v, n, [](C8 z) { return C8(phase_degrees(z), 0.0); });
}
void xdoconj(I8& sp, I8 depth, C8* v, I8 n) { top_in_place(sp, depth, v, n, conj_into); }

const XdoInto* xdo_into(void (*op)(I8& sp, I8 depth, C8* v, I8 n)) {
  static constexpr XdoInto INTO[] = {
      {xdoplus, nullptr, plus_into, nullptr, plus_real},
      {xdominus, nullptr, minus_into, nullptr, minus_real},
      {xdomult, nullptr, mult_into, nullptr, mult_real},
      {xdosign, negated_into, nullptr, negated_real},
      {xdoreal, real_into, nullptr, real_real},
      {xdoimag, imag_into, nullptr, imag_real},
      {xdoconj, conj_into, nullptr, conj_real},
      {xdoabs, abs_into, nullptr, abs_real},
  };
  for (const XdoInto& r : INTO)
    if (r.op == op) return &r;
  return nullptr;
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

// As "*" with the constant (re, im) in place of the top level's operand.
XDO_LANE_CLONES void xdomull(I8& sp, I8 depth, C8* v, I8 n, R8 re, R8 im) {
  if (!inside(sp, depth)) return;
  C8* a = level(v, n, sp);
  R8* x = reinterpret_cast<R8*>(a);
  const C8 f(re, im);
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 ar, ai;
    xdo_load4(x + 8 * i, ar, ai);
    const R8x4 pr = ar * re - ai * im, pi = ar * im + ai * re;
    if (xdo_any4((pr != pr) & (pi != pi))) {
      for (I8 k = 4 * i; k < 4 * i + 4; ++k) library_product(a[k], f);
      continue;
    }
    xdo_store4(x + 8 * i, pr, pi);
  }
  for (I8 k = 4 * quads; k < n; ++k) library_product(a[k], f);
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
