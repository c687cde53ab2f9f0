#pragma once
// Four reals side by side for the evaluators' element passes (GCC's vector
// extension: each operation applies to every lane as it would to a single
// real, so a lane's bits are those of the scalar code). The passes that use
// them are cloned for AVX2; the files are built without fused multiply-add,
// so both copies give the same bits. Without AVX2 the compiler splits a lane
// vector in halves. Everything that takes or gives lane vectors is forced
// inline (XDO_LANES_INLINE): a function left out of line would be built once,
// for the baseline processor, and pass its vectors differently from the AVX2
// copy that calls it.
#include <cmath>
#include <cstring>

#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_operand.hpp"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define XDO_LANE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define XDO_LANE_CLONES
#endif
#define XDO_LANES_INLINE __attribute__((always_inline)) inline

namespace qvx {

using R8x4 = R8 __attribute__((vector_size(32)));
using Maskx4 = I8 __attribute__((vector_size(32)));

// The real and imaginary parts of four complex values at z (8 reals), and back.
XDO_LANES_INLINE void xdo_load4(const R8* z, R8x4& re, R8x4& im) {
  R8x4 lo, hi;
  std::memcpy(&lo, z, sizeof lo);
  std::memcpy(&hi, z + 4, sizeof hi);
  re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
  im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
}
XDO_LANES_INLINE void xdo_store4(R8* z, R8x4 re, R8x4 im) {
  const R8x4 lo = __builtin_shufflevector(re, im, 0, 4, 1, 5), hi = __builtin_shufflevector(re, im, 2, 6, 3, 7);
  std::memcpy(z, &lo, sizeof lo);
  std::memcpy(z + 4, &hi, sizeof hi);
}

// |x| by clearing the sign bit, as fabs does.
XDO_LANES_INLINE R8x4 xdo_fabs4(R8x4 x) {
  constexpr I8 MAGNITUDE = 0x7fffffffffffffff;
  return reinterpret_cast<R8x4>(reinterpret_cast<Maskx4>(x) & MAGNITUDE);
}
struct XdoSqrt4 {
  XDO_LANES_INLINE R8x4 operator()(R8x4 s) const {
    return R8x4{std::sqrt(s[0]), std::sqrt(s[1]), std::sqrt(s[2]), std::sqrt(s[3])};
  }
};
XDO_LANES_INLINE bool xdo_any4(Maskx4 m) {
  const Maskx4 t = m | __builtin_shufflevector(m, m, 2, 3, 0, 1);
  return (t[0] | t[1]) != 0;
}

// The squared reciprocal lengths of the four reflections list[0..3] (from 1),
// each summed as s_squared sums it (xdo_attr.hpp).
XDO_LANES_INLINE R8x4 xdo_s_squared4(const I8* list, const I8* h, const I8* k, const I8* l, const R8* f) {
  R8x4 x, y, z;
  for (int j = 0; j < 4; ++j) {
    const I8 r = list[j] - 1;
    x[j] = static_cast<R8>(h[r]), y[j] = static_cast<R8>(k[r]), z[j] = static_cast<R8>(l[r]);
  }
  R8x4 s2 = R8x4{};
  for (int j = 0; j < 3; ++j) {
    const R8x4 s = x * f[3 * j] + y * f[3 * j + 1] + z * f[3 * j + 2];
    s2 += s * s;
  }
  return s2;
}

// The readers of an operand's kinds: element k, and four elements from 4i
// as the lanes of their parts.
struct XdoValues {
  const C8* z;
  XDO_LANES_INLINE void load4(I8 i, R8x4& re, R8x4& im) const {
    xdo_load4(reinterpret_cast<const R8*>(z) + 8 * i, re, im);
  }
  XDO_LANES_INLINE C8 at(I8 k) const { return z[k]; }
};
template <class T>
struct XdoStretch {
  const T* a;  // from the stretch's first element
  XDO_LANES_INLINE void load4(I8 i, R8x4& re, R8x4& im) const {
    for (int j = 0; j < 4; ++j) re[j] = static_cast<R8>(a[4 * i + j]);
    im = R8x4{};
  }
  XDO_LANES_INLINE C8 at(I8 k) const { return C8(static_cast<R8>(a[k]), 0.0); }
};
template <class T>
struct XdoListed {
  const T* a;
  const I8* list;
  XDO_LANES_INLINE void load4(I8 i, R8x4& re, R8x4& im) const {
    for (int j = 0; j < 4; ++j) re[j] = static_cast<R8>(a[list[4 * i + j] - 1]);
    im = R8x4{};
  }
  XDO_LANES_INLINE C8 at(I8 k) const { return C8(static_cast<R8>(a[list[k] - 1]), 0.0); }
};

// f called with the reader of operand b.
template <class F>
XDO_LANES_INLINE void xdo_read(const XdoOperand& b, F f) {
  if (b.values != nullptr) return f(XdoValues{b.values});
  if (b.reals != nullptr) {
    if (b.run > 0) return f(XdoStretch<R8>{b.reals + (b.run - 1)});
    return f(XdoListed<R8>{b.reals, b.list});
  }
  if (b.run > 0) return f(XdoStretch<I8>{b.integers + (b.run - 1)});
  f(XdoListed<I8>{b.integers, b.list});
}

}  // namespace qvx
