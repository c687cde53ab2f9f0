// Half-length complex transform plus untangling of plane pairs: the even and
// odd planes of the real data ride as real and imaginary parts, and the pair
// (p, mirror p) of the half-length spectrum separates them again.
#include "engine/xray/core/fft3r.hpp"

#include <cassert>
#include <cmath>

#include "engine/xray/core/fft.hpp"

namespace qvx {

namespace {

constexpr R8 TWOPI = 6.2831853071796;

// Mirror of a 0-based index on an axis of length n: (-j) mod n.
I8 mirror(I8 j, I8 n) { return j == 0 ? 0 : n - j; }

struct Box {
  C8* data;
  I8 ld1, ld2;
  C8& at(I8 i, I8 j, I8 k) const { return data[i + j * ld1 + k * ld1 * ld2]; }
};

// One combination of a (plane p) with b (mirrored plane q); c, s: cos, sin of
// the plane pair's angle. Replaces a and b. Inlined into the sweeps: a call
// per element costs more than the combination.
[[gnu::always_inline]] inline void combine_rc(C8& a, C8& b, R8 c, R8 s) {
  const R8 ar = a.real(), ai = a.imag(), br = b.real(), bi = b.imag();
  a = C8(((ar + br) + c * (ai + bi) - s * (br - ar)) / 2, ((ai - bi) + c * (br - ar) + s * (ai + bi)) / 2);
  b = C8(((ar + br) - c * (ai + bi) + s * (br - ar)) / 2, (-(ai - bi) + c * (br - ar) + s * (ai + bi)) / 2);
}

[[gnu::always_inline]] inline void combine_cr(C8& a, C8& b, R8 c, R8 s) {
  const R8 ar = a.real(), ai = a.imag(), br = b.real(), bi = b.imag();
  a = C8((ar + br) - c * (ai + bi) - s * (ar - br), (ai - bi) + c * (ar - br) - s * (ai + bi));
  b = C8((ar + br) + c * (ai + bi) + s * (ar - br), (bi - ai) + c * (ar - br) - s * (ai + bi));
}

// Sweeps the plane pairs (p, n3/2 - p) of the half spectrum through the work
// row; the write-back comes last, so a self-mirror element keeps the W value.
// The combination is a template argument, so that it is inlined into the
// sweep over every element.
template <void (*comb)(C8&, C8&, R8, R8)>
void untangle(const Box& bx, I8 n1, I8 n2, I8 n3, C8* work) {
  const I8 half = n3 / 2;
  const C8 step(std::cos(TWOPI / static_cast<R8>(n3)), std::sin(TWOPI / static_cast<R8>(n3)));
  C8 tw(1.0, 0.0);
  for (I8 p = 0; p <= n3 / 4; ++p) {
    const I8 q = half - p;
    const I8 rows = p == q ? n2 / 2 + 1 : n2;
    for (I8 y = 0; y < rows; ++y) {
      const I8 ym = mirror(y, n2);
      if (p != q) {
        // Rows of two planes: each element of the mirrored row is combined
        // once, so it is combined in place.
        C8* a = &bx.at(0, y, p);
        C8* b = &bx.at(0, ym, q);
        comb(a[0], b[0], tw.real(), tw.imag());
        for (I8 i = 1; i < n1; ++i) comb(a[i], b[n1 - i], tw.real(), tw.imag());
        continue;
      }
      const I8 n = y == ym ? n1 / 2 + 1 : n1;
      for (I8 i = 0; i < n; ++i) work[i] = bx.at(mirror(i, n1), ym, q);
      for (I8 i = 0; i < n; ++i) comb(bx.at(i, y, p), work[i], tw.real(), tw.imag());
      for (I8 i = 0; i < n; ++i) bx.at(mirror(i, n1), ym, q) = work[i];
    }
    tw *= step;
  }
}

// Fills the non-master half of a self-mirror plane with conjugates.
void complete_plane(const Box& bx, I8 n1, I8 n2, I8 plane) {
  for (I8 y = 0; y <= n2 / 2; ++y) {
    const I8 ym = mirror(y, n2);
    const I8 n = y == ym ? n1 / 2 + 1 : n1;
    for (I8 i = 1; i < n; ++i) bx.at(n1 - i, ym, plane) = std::conj(bx.at(i, y, plane));
    bx.at(0, ym, plane) = std::conj(bx.at(0, y, plane));
  }
}

}  // namespace

void fft3rc2(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* box, C8* work, I8& ierr) {
  assert(n3 % 2 == 0);
  ierr = 0;
  const I8 half = n3 / 2;
  fft3c(ld1, ld2, n1, n2, half, box, ierr);
  if (ierr != 0) return;
  const Box bx{box, ld1, ld2};
  // The half-length transform repeats with period n3/2.
  for (I8 y = 0; y < n2; ++y)
    for (I8 i = 0; i < n1; ++i) bx.at(i, y, half) = bx.at(i, y, 0);
  untangle<combine_rc>(bx, n1, n2, n3, work);
}

void fft3cr2(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* box, C8* work, I8& ierr) {
  assert(n3 % 2 == 0);
  ierr = 0;
  const Box bx{box, ld1, ld2};
  complete_plane(bx, n1, n2, 0);
  complete_plane(bx, n1, n2, n3 / 2);
  untangle<combine_cr>(bx, n1, n2, n3, work);
  fft3c(ld1, ld2, n1, n2, n3 / 2, box, ierr);
}

}  // namespace qvx
