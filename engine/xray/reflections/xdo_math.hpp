#pragma once
// Element-wise operations of the expression evaluators. Each applies one
// operator or function to all n elements (reflections or map points) of the
// top level or levels of a value stack of complex vectors: level L (from 1)
// holds elements v[(L-1)*n .. L*n-1]. sp is the current top level (0: empty).
// Functions of one operand work on the top level in place; two-operand
// operators combine level sp-1 (left) with sp (right) into sp-1 and lower sp;
// xdocons and xdorand push a level. depth is the stack's size in levels.
//
// Angles are in degrees. A real result has +0 as its imaginary part.
// "/", LOG, LOG10, ASIN and ACOS leave a failing element as it was, compute
// the others and then make one report for the operation (wrndie, level -5).
#include <cmath>
#include <string_view>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_operand.hpp"

namespace qvx {

// The pass of every two-operand item: level sp-1 of dst becomes f of levels
// sp-1 and sp of src (dst may be src); sp falls by one. Levels outside
// 1..depth are never touched.
template <class S, class D, class F>
void xdo_pairwise(I8& sp, I8 depth, const S* src, D* dst, I8 n, F f) {
  if (sp - 1 >= 1 && sp <= depth) {
    const S *a = src + (sp - 2) * n, *b = src + (sp - 1) * n;
    D* r = dst + (sp - 2) * n;
    for (I8 i = 0; i < n; ++i) r[i] = f(a[i], b[i]);
  }
  sp = sp > 0 ? sp - 1 : 0;
}

// |z|, equal bit for bit to std::abs(z), which is the C library's hypot.
// For operands of ordinary size (the smaller part not below 2^-500, the
// larger not above 2^500) it is that library's own sequence, inline: the
// square root of the sum of squares corrected by one step on its rounding
// error, or the sum when the smaller part is lost beside the larger. The
// library serves every other operand; hypot(x, +-0) is |x| exactly (x not NaN).
constexpr R8 XDO_ORDINARY_MIN = 0x1p-500, XDO_ORDINARY_MAX = 0x1p+500;
inline bool xdo_ordinary(R8 ax, R8 ay) { return ay >= XDO_ORDINARY_MIN && ax <= XDO_ORDINARY_MAX; }
// The larger part ax and the smaller ay, both ordinary; V is R8, or a
// vector of reals whose every lane takes the same operations (root is the
// square root of V).
// It is forced inline, so that a copy of its caller built for other
// processors (xdo_lanes.hpp) holds its own copy.
template <class V, class Root>
__attribute__((always_inline)) inline V xdo_modulus_kernel(V ax, V ay, Root root) {
  constexpr R8 LOST = 0x1p-54;
  const V h = root(ax * ax + ay * ay);
  const auto close = h <= 2.0 * ay;
  const V d = close ? h - ay : h - ax;
  const V t1 = close ? ax * (2.0 * d - ax) : 2.0 * d * (ax - 2.0 * ay);
  const V t2 = close ? (d - 2.0 * (ax - ay)) * d : (4.0 * d - ay) * ay + d * d;
  return ay <= ax * LOST ? ax + ay : h - (t1 + t2) / (2.0 * h);
}
inline R8 xdo_modulus(C8 z) {
  const R8 x = std::fabs(z.real()), y = std::fabs(z.imag());
  if (y == 0.0 && x == x) return x;
  const R8 ax = x < y ? y : x, ay = x < y ? x : y;
  if (!xdo_ordinary(ax, ay)) return std::hypot(z.real(), z.imag());
  return xdo_modulus_kernel(ax, ay, [](R8 s) { return std::sqrt(s); });
}

// xdo_modulus of n values into out, four at a time.
void xdo_moduli(const C8* z, I8 n, R8* out);

void xdocons(I8& sp, I8 depth, C8* v, I8 n, R8 re, R8 im);
void xdoplus(I8& sp, I8 depth, C8* v, I8 n);
void xdominus(I8& sp, I8 depth, C8* v, I8 n);
void xdomult(I8& sp, I8 depth, C8* v, I8 n);
void xdodivi(I8& sp, I8 depth, C8* v, I8 n);
void xdoexpo(I8& sp, I8 depth, C8* v, I8 n);  // principal power; 0 where the base is 0
void xdosign(I8& sp, I8 depth, C8* v, I8 n);  // -z, both signs flipped
void xdoexp(I8& sp, I8 depth, C8* v, I8 n);
void xdolog(I8& sp, I8 depth, C8* v, I8 n);
void xdolog10(I8& sp, I8 depth, C8* v, I8 n);
void xdosqrt(I8& sp, I8 depth, C8* v, I8 n);
void xdosin(I8& sp, I8 depth, C8* v, I8 n);
void xdocos(I8& sp, I8 depth, C8* v, I8 n);
void xdotan(I8& sp, I8 depth, C8* v, I8 n);
void xdotanh(I8& sp, I8 depth, C8* v, I8 n);
void xdoasin(I8& sp, I8 depth, C8* v, I8 n);
void xdoacos(I8& sp, I8 depth, C8* v, I8 n);
void xdoatan(I8& sp, I8 depth, C8* v, I8 n);
void xdoi0(I8& sp, I8 depth, C8* v, I8 n);
void xdoi1(I8& sp, I8 depth, C8* v, I8 n);
void xdoi1i0(I8& sp, I8 depth, C8* v, I8 n);
void xdoi1i0inv(I8& sp, I8 depth, C8* v, I8 n);
void xdosignf(I8& sp, I8 depth, C8* v, I8 n);  // -1 below 0, else +1
void xdostep(I8& sp, I8 depth, C8* v, I8 n);   // 1 above 0, else 0
void xdoint(I8& sp, I8 depth, C8* v, I8 n);    // truncated toward zero
void xdoreal(I8& sp, I8 depth, C8* v, I8 n);
void xdoimag(I8& sp, I8 depth, C8* v, I8 n);
void xdoabs(I8& sp, I8 depth, C8* v, I8 n);
void xdophas(I8& sp, I8 depth, C8* v, I8 n);   // degrees in [0, 360)
void xdoconj(I8& sp, I8 depth, C8* v, I8 n);
void xdorand(I8& sp, I8 depth, C8* v, I8 n);   // uniform deviates, elements in order
void xdogaus(I8& sp, I8 depth, C8* v, I8 n);   // the real part times a normal deviate
// The top level times (re, im); sp does not move.
void xdomull(I8& sp, I8 depth, C8* v, I8 n, R8 re, R8 im);

// The operations that refuse elements ("/", LOG, LOG10, ASIN, ACOS) as their
// pass, which answers whether it refused an element, and the one report that
// follows it; each of xdodivi, xdolog, ... is its pass and then, when an
// element was refused, its report. An evaluator that runs a pass over a block
// in slices reports once after the last slice.
struct XdoRefusing {
  void (*op)(I8& sp, I8 depth, C8* v, I8 n);
  bool (*pass)(I8& sp, I8 depth, C8* v, I8 n);
  void (*report)();
};
// The entry of op, nullptr for an operation that refuses nothing.
const XdoRefusing* xdo_refusing(void (*op)(I8& sp, I8 depth, C8* v, I8 n));
// The operations that also run out of place, reading their operands where
// they lie (a level of a stack, or the values of an object) and writing out,
// which may be an operand: out = f(a) or f(a, b) over n elements, with the
// bits of the operation on the stack, which runs them in place.
// The real forms write the real parts of the results alone (n reals). The
// right operand of a two-operand form may be any operand (xdo_operand.hpp).
struct XdoInto {
  void (*op)(I8& sp, I8 depth, C8* v, I8 n);
  void (*unary)(C8* out, const C8* a, I8 n) = nullptr;
  void (*binary)(C8* out, const C8* a, const XdoOperand& b, I8 n) = nullptr;
  void (*unary_real)(R8* out, const C8* a, I8 n) = nullptr;
  void (*binary_real)(R8* out, const C8* a, const XdoOperand& b, I8 n) = nullptr;
};
// The entry of op (+, -, *, CHS, REAL, IMAG, CONJUGATE, ABS), nullptr for
// any other operation.
const XdoInto* xdo_into(void (*op)(I8& sp, I8 depth, C8* v, I8 n));
// The running maximum of a loop: where level sp exceeds level sp-1 (real
// parts), sp-1 takes that value and sp-2 the loop value; then sp falls by 1.
void xdoimax(I8& sp, I8 depth, C8* v, I8 n, R8 value);

// The modified Bessel functions I0, I1 and their ratio I1/I0 by the
// polynomial approximations that break at |x| = 3.75 (the ratio never
// overflows), and the inverse of the ratio on [0, 1000] (rmax = ratio at 1000).
R8 xdo_i0(R8 x);
R8 xdo_i1(R8 x);
void xsim(R8 x, R8& r);
R8 xdo_i1i0inv(R8 x, R8 rmax);

// A real truncated toward zero to an 8-byte integer; beyond the range it
// saturates and NaN gives 0 (for INTEGER and for storing into integer objects).
I8 xdo_truncate(R8 x);

}  // namespace qvx
