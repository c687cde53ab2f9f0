// Reflection attributes, comparisons, logic, MIN, MAX, COMBINE, COMPLEX and MOD.
#include "engine/xray/reflections/xdo_attr.hpp"

#include <algorithm>
#include <cmath>

#include "engine/xray/reflections/xdo_lanes.hpp"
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

// Level sp-1 and sp into sp-1 of the value stack.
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

namespace {

// A new top level of r(s2) for every listed reflection, four at a time; R
// takes an R8 or four lanes.
template <class R>
XDO_LANES_INLINE void push_of_s2(I8& sp, I8 depth, C8* v, I8 n, const I8* h, const I8* k, const I8* l,
                                 const I8* list, const R8* f, R r) {
  ++sp;
  if (!inside(sp, depth)) return;
  C8* a = level(v, n, sp);
  R8* z = reinterpret_cast<R8*>(a);
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) xdo_store4(z + 8 * i, r(xdo_s_squared4(list + 4 * i, h, k, l, f)), R8x4{});
  for (I8 i = 4 * quads; i < n; ++i) a[i] = C8(r(s_squared(list[i], h, k, l, f)), 0.0);
}

struct Spacing {
  XDO_LANES_INLINE R8 operator()(R8 s2) const { return s2 < 1e-20 ? D_AT_ORIGIN : 1.0 / std::sqrt(s2); }
  XDO_LANES_INLINE R8x4 operator()(R8x4 s2) const {
    return s2 < 1e-20 ? R8x4{} + D_AT_ORIGIN : 1.0 / XdoSqrt4{}(s2);
  }
};
struct Length {
  XDO_LANES_INLINE R8 operator()(R8 s2) const { return std::sqrt(s2); }
  XDO_LANES_INLINE R8x4 operator()(R8x4 s2) const { return XdoSqrt4{}(s2); }
};

}  // namespace

XDO_LANE_CLONES void xdod(I8& sp, I8 depth, C8* v, I8 n, const I8* h, const I8* k, const I8* l, const I8* list,
                          const R8* f) {
  push_of_s2(sp, depth, v, n, h, k, l, list, f, Spacing{});
}

XDO_LANE_CLONES void xdos(I8& sp, I8 depth, C8* v, I8 n, const I8* h, const I8* k, const I8* l, const I8* list,
                          const R8* f) {
  push_of_s2(sp, depth, v, n, h, k, l, list, f, Length{});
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

XDO_LANE_CLONES void xdo_push_index(I8& sp, I8 depth, C8* v, I8 n, const I8* a, const I8* list, I8 run) {
  if (run < 1) return push(sp, depth, v, n, [&](I8 i) { return C8(static_cast<R8>(a[list[i] - 1]), 0.0); });
  ++sp;
  if (!inside(sp, depth)) return;
  const I8* from = a + (run - 1);
  C8* to = level(v, n, sp);
  R8* z = reinterpret_cast<R8*>(to);
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 re;
    for (int j = 0; j < 4; ++j) re[j] = static_cast<R8>(from[4 * i + j]);
    xdo_store4(z + 8 * i, re, R8x4{});
  }
  for (I8 i = 4 * quads; i < n; ++i) to[i] = C8(static_cast<R8>(from[i]), 0.0);
}

namespace {

// The comparisons of a and b, real or four lanes at a time (each lane a mask
// of all ones where it holds); only = and # read the imaginary parts.
XDO_LANES_INLINE R8 magnitude(R8 x) { return std::fabs(x); }
XDO_LANES_INLINE R8x4 magnitude(R8x4 x) { return xdo_fabs4(x); }
struct Less {
  template <class V>
  XDO_LANES_INLINE auto operator()(V ar, V, V br, V) const {
    return br - ar > TOLERANCE;
  }
};
struct LessEqual {
  template <class V>
  XDO_LANES_INLINE auto operator()(V ar, V, V br, V) const {
    return br - ar >= -TOLERANCE;
  }
};
struct Greater {
  template <class V>
  XDO_LANES_INLINE auto operator()(V ar, V, V br, V) const {
    return ar - br > TOLERANCE;
  }
};
struct GreaterEqual {
  template <class V>
  XDO_LANES_INLINE auto operator()(V ar, V, V br, V) const {
    return ar - br >= -TOLERANCE;
  }
};
struct Equal {
  template <class V>
  XDO_LANES_INLINE auto operator()(V ar, V ai, V br, V bi) const {
    // Both parts are compared in every lane, so the two tests are joined
    // bitwise; named first, neither side is a call the join could skip.
    const auto real_equal = magnitude(ar - br) <= TOLERANCE;
    const auto imag_equal = magnitude(ai - bi) <= TOLERANCE;
    return real_equal & imag_equal;
  }
};
struct NotEqual {
  template <class V>
  XDO_LANES_INLINE auto operator()(V ar, V ai, V br, V bi) const {
    return !Equal{}(ar, ai, br, bi);
  }
};
template <>
XDO_LANES_INLINE auto NotEqual::operator()(R8x4 ar, R8x4 ai, R8x4 br, R8x4 bi) const {
  return ~Equal{}(ar, ai, br, bi);
}

// The flags of a comparison (all-ones lanes where it holds) joined to the
// flags already in out, as AND and OR join two levels: 0 or 1.
XDO_LANES_INLINE Maskx4 joined(XdoJoin j, Maskx4 held, const L8* out) {
  if (j == XdoJoin::none) return held & 1;
  Maskx4 before;
  std::memcpy(&before, out, sizeof before);
  const Maskx4 was = before != 0;
  return (j == XdoJoin::both ? was & held : was | held) & 1;
}
XDO_LANES_INLINE L8 joined(XdoJoin j, bool held, L8 out) {
  if (j == XdoJoin::none) return held ? 1 : 0;
  return (j == XdoJoin::both ? out != 0 && held : out != 0 || held) ? 1 : 0;
}

// Flags out = a cmp b over n elements, four at a time, joined to out by j;
// b is the constant c when b is null.
template <class F, class A>
XDO_LANES_INLINE void compare_into(L8* out, A a, const C8* b, C8 c, I8 n, F f, XdoJoin j = XdoJoin::none) {
  const R8* y = reinterpret_cast<const R8*>(b);
  const R8x4 cr = R8x4{} + c.real(), ci = R8x4{} + c.imag();
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 ar, ai, br = cr, bi = ci;
    a.load4(i, ar, ai);
    if (b != nullptr) xdo_load4(y + 8 * i, br, bi);
    const Maskx4 flags = joined(j, f(ar, ai, br, bi), out + 4 * i);
    std::memcpy(out + 4 * i, &flags, sizeof flags);
  }
  for (I8 k = 4 * quads; k < n; ++k) {
    const C8 x = a.at(k), z = b != nullptr ? b[k] : c;
    out[k] = joined(j, f(x.real(), x.imag(), z.real(), z.imag()), out[k]);
  }
}

template <class F>
XDO_LANE_CLONES void compare_levels(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) {
  if (sp - 1 >= 1 && sp <= depth)
    compare_into(level(lg, n, sp - 1), XdoValues{level(v, n, sp - 1)}, level(v, n, sp), C8(), n, F{});
  sp = sp > 0 ? sp - 1 : 0;
}
template <class F, class A>
XDO_LANE_CLONES void compare_constant(A a, C8 c, L8* out, I8 n, XdoJoin j) {
  compare_into(out, a, nullptr, c, n, F{}, j);
}

// Flags out = f(a != 0, b != 0) (b null: f of a alone), four at a time.
template <class F>
XDO_LANES_INLINE void flags_into(L8* out, const L8* a, const L8* b, I8 n, F f) {
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    Maskx4 p, q = {};
    std::memcpy(&p, a + 4 * i, sizeof p);
    if (b != nullptr) std::memcpy(&q, b + 4 * i, sizeof q);
    const Maskx4 r = f(p != 0, q != 0) & 1;
    std::memcpy(out + 4 * i, &r, sizeof r);
  }
  for (I8 k = 4 * quads; k < n; ++k) out[k] = f(a[k] != 0, b != nullptr && b[k] != 0) ? 1 : 0;
}
template <class F>
XDO_LANE_CLONES void flags2(I8& sp, I8 depth, L8* lg, I8 n) {
  if (sp - 1 >= 1 && sp <= depth) flags_into(level(lg, n, sp - 1), level(lg, n, sp - 1), level(lg, n, sp), n, F{});
  sp = sp > 0 ? sp - 1 : 0;
}
struct Both {
  template <class M>
  XDO_LANES_INLINE M operator()(M a, M b) const {
    return a & b;
  }
};
struct Either {
  template <class M>
  XDO_LANES_INLINE M operator()(M a, M b) const {
    return a | b;
  }
};
struct Neither {  // of a alone
  template <class M>
  XDO_LANES_INLINE M operator()(M a, M) const {
    return ~a;
  }
};
template <>
XDO_LANES_INLINE bool Neither::operator()(bool a, bool) const {
  return !a;
}

}  // namespace

void xdolt(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) { compare_levels<Less>(sp, depth, v, lg, n); }
void xdole(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) { compare_levels<LessEqual>(sp, depth, v, lg, n); }
void xdogt(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) { compare_levels<Greater>(sp, depth, v, lg, n); }
void xdoge(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) { compare_levels<GreaterEqual>(sp, depth, v, lg, n); }
void xdoeq(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) { compare_levels<Equal>(sp, depth, v, lg, n); }
void xdone(I8& sp, I8 depth, const C8* v, L8* lg, I8 n) { compare_levels<NotEqual>(sp, depth, v, lg, n); }

bool xdo_compare_of(std::string_view w, XdoCompare& c) {
  struct Row {
    std::string_view word;
    XdoCompare c;
  };
  static constexpr Row ROWS[] = {{"<", XdoCompare::lt}, {"<=", XdoCompare::le}, {">", XdoCompare::gt},
                                 {">=", XdoCompare::ge}, {"=", XdoCompare::eq},  {"#", XdoCompare::ne}};
  for (const Row& r : ROWS)
    if (r.word == w) return c = r.c, true;
  return false;
}

namespace {
template <class A>
void compare_with(XdoCompare c, XdoJoin j, A a, C8 b, L8* out, I8 n) {
  switch (c) {
    case XdoCompare::lt: return compare_constant<Less>(a, b, out, n, j);
    case XdoCompare::le: return compare_constant<LessEqual>(a, b, out, n, j);
    case XdoCompare::gt: return compare_constant<Greater>(a, b, out, n, j);
    case XdoCompare::ge: return compare_constant<GreaterEqual>(a, b, out, n, j);
    case XdoCompare::eq: return compare_constant<Equal>(a, b, out, n, j);
    case XdoCompare::ne: return compare_constant<NotEqual>(a, b, out, n, j);
  }
}
}  // namespace

void xdo_compare_constant(XdoCompare c, XdoJoin j, const XdoOperand& a, C8 b, L8* out, I8 n) {
  xdo_read(a, [&](auto reader) { compare_with(c, j, reader, b, out, n); });
}

void xdoand(I8& sp, I8 depth, L8* lg, I8 n) { flags2<Both>(sp, depth, lg, n); }
void xdoor(I8& sp, I8 depth, L8* lg, I8 n) { flags2<Either>(sp, depth, lg, n); }
XDO_LANE_CLONES void xdonot(I8& sp, I8 depth, L8* lg, I8 n) {
  if (inside(sp, depth)) flags_into(level(lg, n, sp), level(lg, n, sp), nullptr, n, Neither{});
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
namespace {
// Whole numbers below 2^52 in magnitude, whose products by a truncated
// quotient below 2^52 are exact.
constexpr R8 WHOLE_LIMIT = 0x1p52;
XDO_LANES_INLINE bool whole(R8 x) { return x == std::trunc(x) && std::fabs(x) < WHOLE_LIMIT; }
// fmod(x, y), the remainder of the truncated quotient (the sign of x, NaN for
// y = 0). It is exact, so for whole x and y (y not 0) it is formed here:
// |x| less the truncated rounded quotient times |y|, mended by one |y| where
// the quotient rounded up to the next whole number; the library's call is
// the larger part of a MOD.
XDO_LANES_INLINE R8 remainder_of(R8 x, R8 y) {
  if (!whole(x) || !whole(y) || y == 0.0) return std::fmod(x, y);
  const R8 ax = std::fabs(x), ay = std::fabs(y);
  R8 r = ax - std::trunc(ax / ay) * ay;
  if (r < 0.0) r += ay;
  return std::copysign(r, x);
}
}  // namespace

// Cloned for AVX2, whose copy truncates with one instruction.
XDO_LANE_CLONES void xdomod(I8& sp, I8 depth, C8* v, I8 n) {
  if (sp - 1 >= 1 && sp <= depth) {
    C8* a = level(v, n, sp - 1);
    const C8* b = level(v, n, sp);
    for (I8 i = 0; i < n; ++i) a[i] = C8(remainder_of(a[i].real(), b[i].real()), 0.0);
  }
  sp = sp > 0 ? sp - 1 : 0;
}

bool xdo_logic_op(const RpnItem& it, XdoLogicOp& o) {
  using Item = const RpnItem&;
  struct Row {
    std::string_view word;
    XdoLogicOp op;
  };
  // Comparisons read values and write flags; AND, OR and NOT work on flags.
  static constexpr Row ROWS[] = {
      {"<", {[](Item, I8& sp, I8 d, C8* v, L8* lg, I8 n) { xdolt(sp, d, v, lg, n); }, 2, 1, false, true}},
      {"<=", {[](Item, I8& sp, I8 d, C8* v, L8* lg, I8 n) { xdole(sp, d, v, lg, n); }, 2, 1, false, true}},
      {">", {[](Item, I8& sp, I8 d, C8* v, L8* lg, I8 n) { xdogt(sp, d, v, lg, n); }, 2, 1, false, true}},
      {">=", {[](Item, I8& sp, I8 d, C8* v, L8* lg, I8 n) { xdoge(sp, d, v, lg, n); }, 2, 1, false, true}},
      {"=", {[](Item, I8& sp, I8 d, C8* v, L8* lg, I8 n) { xdoeq(sp, d, v, lg, n); }, 2, 1, false, true}},
      {"#", {[](Item, I8& sp, I8 d, C8* v, L8* lg, I8 n) { xdone(sp, d, v, lg, n); }, 2, 1, false, true}},
      {"COMBINE", {[](Item, I8& sp, I8 d, C8* v, L8*, I8 n) { xdocomb(sp, d, v, n); }, 2, 1}},
      {"COMPLEX", {[](Item, I8& sp, I8 d, C8* v, L8*, I8 n) { xdocomp(sp, d, v, n); }, 2, 1}},
      {"MOD", {[](Item, I8& sp, I8 d, C8* v, L8*, I8 n) { xdomod(sp, d, v, n); }, 2, 1}},
      {"AND", {[](Item, I8& sp, I8 d, C8*, L8* lg, I8 n) { xdoand(sp, d, lg, n); }, 2, 1, true, true}},
      {"OR", {[](Item, I8& sp, I8 d, C8*, L8* lg, I8 n) { xdoor(sp, d, lg, n); }, 2, 1, true, true}},
      {"NOT", {[](Item, I8& sp, I8 d, C8*, L8* lg, I8 n) { xdonot(sp, d, lg, n); }, 1, 1, true, true}},
      {"TRUE", {[](Item, I8& sp, I8 d, C8*, L8* lg, I8 n) { xdolcon(sp, d, lg, n, true); }, 0, 1, false, true}},
      {"FALSE", {[](Item, I8& sp, I8 d, C8*, L8* lg, I8 n) { xdolcon(sp, d, lg, n, false); }, 0, 1, false, true}},
      {"MIN", {[](Item it, I8& sp, I8 d, C8* v, L8*, I8 n) { xdomin(sp, d, v, n, it.rpnmlt); }}},
      {"MAX", {[](Item it, I8& sp, I8 d, C8* v, L8*, I8 n) { xdomax(sp, d, v, n, it.rpnmlt); }}},
  };
  const std::string_view w = it.rpn[0];
  for (const Row& r : ROWS) {
    if (w != r.word) continue;
    o = r.op;
    // Fewer than two arguments leave the stack as it is.
    if (w == "MIN" || w == "MAX") o.operands = it.rpnmlt < 2 ? 0 : it.rpnmlt, o.results = it.rpnmlt < 2 ? 0 : 1;
    return true;
  }
  return false;
}

bool xdo_logic(const RpnItem& it, I8& sp, I8 depth, C8* v, L8* lg, I8 n) {
  XdoLogicOp o;
  if (!xdo_logic_op(it, o)) return false;
  o.run(it, sp, depth, v, lg, n);
  return true;
}

}  // namespace qvx
