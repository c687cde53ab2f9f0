#pragma once
// Small routines the crystallographic statements share: object look-up by
// name and type, echoes, Miller-index order and hemispheres, grid indices,
// 3x3 transforms, a least-squares line from running sums, map statistics, a
// parenthesised integer list, element access to heap arrays, and the
// reciprocal-vector length, phase and amplitude helpers. None keeps state.
#include <array>
#include <complex>
#include <span>
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

using C4 = std::complex<float>;

// The engine's angle constants in crystallography (not full precision).
inline constexpr R8 XPI = 3.1415926535898;
inline constexpr R8 XTWOPI = 6.2831853071796;

// ---- objects ---------------------------------------------------------------------------
// Reads the next word (a lone "=" skipped) as the name of one of the count
// declared objects and sets index to its number. "?" echoes the current
// object after the keyword and leaves index unchanged. A word not among the
// names gives, when list is not blank, -p for the word equal to character p
// of list ("HKL": H, K, L give -1, -2, -3); otherwise index 0 with the
// "not declared" line and a wrndie at level 0 under the routine name prompt.
void getiobj(I8& index, I8 count, const ObjName* names, std::string_view list, std::string_view keyword,
             std::string_view space, std::string_view prompt);
// Index 0 (with a report and a wrndie at level 5) when object index > 0 has
// not the required type word.
void chksftype(I8& index, const ObjName* names, const Word4* types, std::string_view required,
               std::string_view prompt);
// First of the count names equal to name (blank padded), 0 when none is.
I8 fndiobj(I8 count, const ObjName* names, std::string_view name);
// " " + label + the object's name, or "<undefined>" for index <= 0.
void echoobj(I8 index, const ObjName* names, std::string_view label);
// " " + label + "=true" or "=false".
void echological(std::string_view label, bool flag);

// ---- texts -------------------------------------------------------------------------------
// Position of the last character that is not a blank; 0 when there is none.
I8 lnblnk(std::string_view s);
// Upper case through the command parser's translation table.
void toupper(std::span<char> s);

// ---- reflections and grids ------------------------------------------------------------------
// (cos 2 pi x, sin 2 pi x).
void e2piix(R8 x, C8& z);
// Hemisphere of a Miller index: the sign of l, else of k, else of h. Inline,
// as cmphkl, for the reduction's loops over every operator at every index.
inline I8 rechem(I8 h, I8 k, I8 l) {
  for (I8 v : {l, k, h})
    if (v != 0) return v > 0 ? 1 : -1;
  return 0;
}
// cmphkl's ranking as a lexicographic key.
inline std::array<I8, 5> hkl_key(I8 h, I8 k, I8 l) { return {k >= 0 ? 1 : 0, k < 0 ? k : 0, h, -l, k}; }
// +1 when (h2, k2, l2) ranks above (h1, k1, l1), -1 below, 0 equal. The
// order: every k < 0 below every k >= 0; then, for k < 0, larger k, larger h,
// smaller l; for k >= 0, larger h, smaller l, larger k.
inline I8 cmphkl(I8 h1, I8 k1, I8 l1, I8 h2, I8 k2, I8 l2) {
  const auto a = hkl_key(h1, k1, l1), b = hkl_key(h2, k2, l2);
  return b > a ? 1 : b < a ? -1 : 0;
}
// 1-based linear index of the zero-based grid point i in a grid of dimensions
// n (the first index fastest), and its inverse. No bounds are checked.
I8 f3dix(const I8 i[3], const I8 n[3]);
void f3di(I8 idx, const I8 n[3], I8 i[3]);
// i mod m in 0..m-1; i itself when m <= 0.
I8 imodpositive(I8 i, I8 m);
// Within 1e-6 of an integer (a whole-cell translation).
bool isutr(R8 x);

// ---- 3x3 transforms (column-major matrices); outputs may be the inputs ------------------------
void trcoor(const R8* m, R8 x, R8 y, R8 z, R8& xo, R8& yo, R8& zo);
void trvec3(const R8* m, const R8 v[3], R8 w[3]);

// ---- statistics ------------------------------------------------------------------------------
// The least-squares line y = a + b x and correlation r of n points from their
// ranges and sums; degenerate data give zeros or the constant line.
void sum2bmc(I8 n, R8 xmin, R8 xmax, R8 ymin, R8 ymax, R8 sx, R8 sxx, R8 sy, R8 syy, R8 sxy, R8& a, R8& b,
             R8& r);
// Minimum and maximum of map[0..n-1], with full also average and sigma, one
// line each (" " + label + tag + G14.6); all 0 when n <= 0.
void mapstat(I8 n, const R4* map, std::string_view label, bool full);
// A parenthesised list of integers, "(1, 2, 3)" or "( 1 2 3 )", into
// vector[0..maxn-1] (zeroed first); count 0 for any syntax error, a
// non-integer value or more than maxn elements.
void ivecpa(std::string_view text, I8* vector, I8 maxn, I8& count);

// ---- element access to heap arrays (1-based i; no checks) ---------------------------------------
void fillc4(C4* a, I8 n, C4 z);
inline void seti4elem(I8* a, I8 i, I8 v) { a[i - 1] = v; }
inline void geti4elem(const I8* a, I8 i, I8& v) { v = a[i - 1]; }
inline void setc8elem(C8* a, I8 i, C8 z) { a[i - 1] = z; }
inline void addc8elem(C8* a, I8 i, C8 z) { a[i - 1] += z; }
inline void getc8elem(const C8* a, I8 i, C8& z) { z = a[i - 1]; }
// a(i..n-1) moved to a(i+1..n), so that position i can take a new element;
// nothing when i >= n.
void shupi4(I8* a, I8 i, I8 n);
void shupc8(C8* a, I8 i, I8 n);

// ---- reciprocal space -------------------------------------------------------------------------
// s^2 = |M^T (h, k, l)|^2: 1/d^2 when M is the fractionalisation matrix.
void xrssq(I8 h, I8 k, I8 l, R8& ssq, const R8* m);
// Amplitude and phase in [0, 2 pi) of f; an exact phase of 0 comes out as
// 1e-10, and a vanishing f has phase 1e-10.
void xphase(C8 f, R8& amplitude, R8& phase);
// amplitude (cos phase, sin phase).
void xab(C8& f, R8 amplitude, R8 phase);

// Least common multiple, never negative: a zero a counts as 1, a zero b gives
// |a| (or 1), so ilcm(0, 0) = 1.
I8 ilcm(I8 a, I8 b);

}  // namespace qvx
