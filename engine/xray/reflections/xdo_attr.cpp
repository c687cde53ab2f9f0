// Reflection attributes, comparisons, logic, MIN, MAX, COMBINE, COMPLEX and MOD.
#include "engine/xray/reflections/xdo_attr.hpp"

#include <algorithm>
#include <cmath>

#include "engine/xray/reflections/xdo_math.hpp"

namespace qvx {

namespace {

constexpr R8 TOLERANCE = 1e-8;
constexpr R8 DEG2RAD = 0.017453292519943334;
constexpr R8 D_AT_ORIGIN = 5000000000.0;

bool inside(I8 l, I8 depth) { return l >= 1 && l <= depth; }
template <class T>
T* level(T* s, I8 n, I8 l) {
  return s + (l - 1) * n;
}

// A new top level from f(i), i the position in the list.
template <class T, class F>
void push(I8& sp, I8 depth, T* s, I8 n, F f) {
  ++sp;
  if (!inside(sp, depth)) return;
  T* a = level(s, n, sp);
  for (I8 i = 0; i < n; ++i) a[i] = f(i);
}

// Level sp-1 and sp into sp-1 of the value or the logical stack.
template <class F>
void compare(I8& sp, I8 depth, const C8* v, L8* lg, I8 n, F f) {
  xdo_pairwise(sp, depth, v, lg, n, [&](C8 a, C8 b) { return static_cast<L8>(f(a, b)); });
}
template <class F>
void logic2(I8& sp, I8 depth, L8* lg, I8 n, F f) {
  xdo_pairwise(sp, depth, lg, lg, n, [&](L8 a, L8 b) { return static_cast<L8>(f(a != 0, b != 0)); });
}
template <class F>
void value2(I8& sp, I8 depth, C8* v, I8 n, F f) {
  xdo_pairwise(sp, depth, v, v, n, f);
}

template <bool Max>
void extremum(I8& sp, I8 depth, C8* v, I8 n, I8 k) {
  if (k < 2) return;
  const I8 first = sp - k + 1;
  if (inside(first, depth) && sp <= depth) {
    C8* a = level(v, n, first);
    for (I8 i = 0; i < n; ++i) {
      R8 r = a[i].real();
      for (I8 lv = sp; lv > first; --lv) {
        const R8 x = level(v, n, lv)[i].real();
        r = Max ? std::max(r, x) : std::min(r, x);
      }
      a[i] = C8(r, 0.0);
    }
  }
  sp = std::max<I8>(first, 0);
}

}  // namespace

R8 s_squared(I8 r, const I8* h, const I8* k, const I8* l, const R8* f) {
  const R8 x = static_cast<R8>(h[r - 1]), y = static_cast<R8>(k[r - 1]), z = static_cast<R8>(l[r - 1]);
  R8 s2 = 0.0;
  for (int j = 0; j < 3; ++j) {
    const R8 s = x * f[3 * j] + y * f[3 * j + 1] + z * f[3 * j + 2];
    s2 += s * s;
  }
  return s2;
}

I8 xdo_epsilon(I8 mult, I8 type, bool hermitian, I8 nsym) {
  return (type > 0 && hermitian ? 2 * nsym : nsym) / std::max<I8>(mult, 1);
}

void xdod(I8& sp, I8 depth, C8* v, I8 n, const I8* h, const I8* k, const I8* l, const I8* list, const R8* f) {
  push(sp, depth, v, n, [&](I8 i) {
    const R8 s2 = s_squared(list[i], h, k, l, f);
    return C8(s2 < 1e-20 ? D_AT_ORIGIN : 1.0 / std::sqrt(s2), 0.0);
  });
}

void xdos(I8& sp, I8 depth, C8* v, I8 n, const I8* h, const I8* k, const I8* l, const I8* list, const R8* f) {
  push(sp, depth, v, n, [&](I8 i) { return C8(std::sqrt(s_squared(list[i], h, k, l, f)), 0.0); });
}

void xdodimu(I8& sp, I8 depth, C8* v, I8 n, const I8* mult, const I8* list, I8 nsym, const I8 (*op)[3][4]) {
  I8 c = 0;
  for (I8 j = 0; j < nsym; ++j) {
    bool same = true;
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) same = same && op[j][r][col] == op[0][r][col];
    c += same ? 1 : 0;
  }
  c = std::max<I8>(c, 1);
  push(sp, depth, v, n, [&](I8 i) { return C8(static_cast<R8>(mult[list[i] - 1] / c), 0.0); });
}

void xdodeps(I8& sp, I8 depth, C8* v, I8 n, const I8* mult, const I8* type, bool hermitian, I8 nsym,
             const I8* list) {
  push(sp, depth, v, n, [&](I8 i) {
    const I8 r = list[i] - 1;
    return C8(static_cast<R8>(xdo_epsilon(mult[r], type[r], hermitian, nsym)), 0.0);
  });
}

void xdodic(I8& sp, I8 depth, L8* lg, I8 n, const I8* type, I8 g, const I8* list) {
  push(sp, depth, lg, n, [&](I8 i) {
    const I8 t = type[list[i] - 1];
    return static_cast<L8>(g <= 0 ? g >= t : t >= g);
  });
}

void xdo_push_index(I8& sp, I8 depth, C8* v, I8 n, const I8* a, const I8* list) {
  push(sp, depth, v, n, [&](I8 i) { return C8(static_cast<R8>(a[list[i] - 1]), 0.0); });
}

void xdolt(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) {
  compare(sp, depth, v, lg, n, [](C8 a, C8 b) { return b.real() - a.real() > TOLERANCE; });
}
void xdole(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) {
  compare(sp, depth, v, lg, n, [](C8 a, C8 b) { return b.real() - a.real() >= -TOLERANCE; });
}
void xdogt(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) {
  compare(sp, depth, v, lg, n, [](C8 a, C8 b) { return a.real() - b.real() > TOLERANCE; });
}
void xdoge(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) {
  compare(sp, depth, v, lg, n, [](C8 a, C8 b) { return a.real() - b.real() >= -TOLERANCE; });
}

namespace {
bool equal(C8 a, C8 b) {
  return std::fabs(a.real() - b.real()) <= TOLERANCE && std::fabs(a.imag() - b.imag()) <= TOLERANCE;
}
}  // namespace

void xdoeq(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) { compare(sp, depth, v, lg, n, equal); }
void xdone(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) {
  compare(sp, depth, v, lg, n, [](C8 a, C8 b) { return !equal(a, b); });
}

void xdoand(I8& sp, I8 depth, L8* lg, I8 n) {
  logic2(sp, depth, lg, n, [](bool a, bool b) { return a && b; });
}
void xdoor(I8& sp, I8 depth, L8* lg, I8 n) {
  logic2(sp, depth, lg, n, [](bool a, bool b) { return a || b; });
}
void xdonot(I8& sp, I8 depth, L8* lg, I8 n) {
  if (!inside(sp, depth)) return;
  L8* a = level(lg, n, sp);
  for (I8 i = 0; i < n; ++i) a[i] = a[i] != 0 ? 0 : 1;
}
void xdolcon(I8& sp, I8 depth, L8* lg, I8 n, bool value) {
  push(sp, depth, lg, n, [&](I8) { return static_cast<L8>(value); });
}

void xdomin(I8& sp, I8 depth, C8* v, I8 n, I8 k) { extremum<false>(sp, depth, v, n, k); }
void xdomax(I8& sp, I8 depth, C8* v, I8 n, I8 k) { extremum<true>(sp, depth, v, n, k); }

void xdocomb(I8& sp, I8 depth, C8* v, I8 n) {
  value2(sp, depth, v, n, [](C8 a, C8 b) {
    const R8 phi = b.real() * DEG2RAD;
    return C8(a.real() * std::cos(phi), a.real() * std::sin(phi));
  });
}
void xdocomp(I8& sp, I8 depth, C8* v, I8 n) {
  value2(sp, depth, v, n, [](C8 a, C8 b) { return C8(a.real(), b.real()); });
}
void xdomod(I8& sp, I8 depth, C8* v, I8 n) {
  // fmod gives the remainder of the truncated quotient, and NaN for 0.
  value2(sp, depth, v, n, [](C8 a, C8 b) { return C8(std::fmod(a.real(), b.real()), 0.0); });
}

bool xdo_logic(const RpnItem& it, I8& sp, I8 depth, C8* v, L8* lg, I8 n) {
  using Cmp = void (*)(I8&, I8, const C8*, L8*, I8);
  struct CmpRow {
    std::string_view word;
    Cmp op;
  };
  static constexpr CmpRow CMP[] = {{"<", xdolt}, {"<=", xdole}, {">", xdogt},
                                   {">=", xdoge}, {"=", xdoeq},  {"#", xdone}};
  using Val = void (*)(I8&, I8, C8*, I8);
  struct ValRow {
    std::string_view word;
    Val op;
  };
  static constexpr ValRow VAL[] = {{"COMBINE", xdocomb}, {"COMPLEX", xdocomp}, {"MOD", xdomod}};
  const std::string_view w = it.rpn[0];
  for (const CmpRow& r : CMP)
    if (w == r.word) return r.op(sp, depth, v, lg, n), true;
  for (const ValRow& r : VAL)
    if (w == r.word) return r.op(sp, depth, v, n), true;
  if (w == "AND") return xdoand(sp, depth, lg, n), true;
  if (w == "OR") return xdoor(sp, depth, lg, n), true;
  if (w == "NOT") return xdonot(sp, depth, lg, n), true;
  if (w == "TRUE" || w == "FALSE") return xdolcon(sp, depth, lg, n, w == "TRUE"), true;
  if (w == "MIN") return xdomin(sp, depth, v, n, it.rpnmlt), true;
  if (w == "MAX") return xdomax(sp, depth, v, n, it.rpnmlt), true;
  return false;
}

}  // namespace qvx
