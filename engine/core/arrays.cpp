/*
 * Works on plain arrays given as pointer and count: gathering through an index list, filling,
 * copying, searching, renumbering references and turning flags into index lists. The typed
 * functions are thin wrappers over a few templates. Index values in the lists count from 1 while
 * storage is addressed from 0, hence the recurring - 1 and + 1. The random-number generator at the
 * end keeps its whole state in ccseed, so all callers draw from one shared sequence.
 */
#include "engine/core/arrays.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/core/records.hpp"

namespace qvx {

namespace {

// The gather needs w because an index may point at an element already replaced: a = (10, 20, 30)
// with index (3, 1, 2) gives w = (30, 10, 20), which is then copied back. w must hold n elements
// and not overlap a.
template <class T>
void aind(const I8* index, T* a, I8 n, T* w) {
  if (n <= 0) return;
  for (I8 i = 0; i < n; ++i) w[i] = a[index[i] - 1];
  std::copy(w, w + n, a);
}
template <class T>
void fill(T* a, I8 n, const T& v) {
  if (n > 0) std::fill(a, a + n, v);
}
template <class T>
void copy(const T* s, T* t, I8 n) {
  if (n > 0) std::copy(s, s + n, t);
}

}  // namespace

void aindr8(const I8* index, R8* a, I8 n, R8* w) { aind(index, a, n, w); }
void aindc8(const I8* index, C8* a, I8 n, C8* w) { aind(index, a, n, w); }
void aindx4(const I8* index, I8* a, I8 n, I8* w) { aind(index, a, n, w); }
void aindl4(const I8* index, I8* a, I8 n, I8* w) { aind(index, a, n, w); }
void aindc4(const I8* index, Name4* a, I8 n, Name4* w) { aind(index, a, n, w); }

void fill4(I8* a, I8 n, I8 v) { fill(a, n, v); }
void fillr8(R8* a, I8 n, R8 v) { fill(a, n, v); }
void fillr4(R4* a, I8 n, R4 v) { fill(a, n, v); }
void fillc8(C8* a, I8 n, C8 v) { fill(a, n, v); }

void copyi4(const I8* s, I8* t, I8 n) { copy(s, t, n); }
void copyr8(const R8* s, R8* t, I8 n) { copy(s, t, n); }
void copyc8(const C8* s, C8* t, I8 n) { copy(s, t, n); }

void copyco(I8 n, const R8* x, const R8* y, const R8* z, R8* x2, R8* y2, R8* z2) {
  copy(x, x2, n);
  copy(y, y2, n);
  copy(z, z2, n);
}

void swapco(I8 n, R8* x, R8* y, R8* z, R8* x2, R8* y2, R8* z2) {
  // A negative count would make swap_ranges run past the arrays.
  if (n <= 0) return;
  std::swap_ranges(x, x + n, x2);
  std::swap_ranges(y, y + n, y2);
  std::swap_ranges(z, z + n, z2);
}

void avalue(const I8* a, I8* b, I8 n, I8 skip) {
  for (I8 i = 0; i < n; ++i) {
    const I8 v = b[i];
    // Tested first, so a marker value outside the range of a is not used as an index.
    if (v == skip) continue;
    if (v > 0) b[i] = a[v - 1];
    else if (v < 0) b[i] = -a[-v - 1];
  }
}

I8 find52(const I8* l1, const I8* l2, const I8* l3, const I8* l4, const I8* l5, I8 k1, I8 k2, I8 k3,
          I8 k4, I8 k5, I8 n, I8 k, I8 dflt) {
  // Lists beyond the number of keys asked for are not read, since each test below checks keys
  // first.
  const I8 keys = (k >= 1 && k <= 4) ? k : 5;
  for (I8 i = 0; i < n; ++i) {
    if (l1[i] != k1) continue;
    if (keys >= 2 && l2[i] != k2) continue;
    if (keys >= 3 && l3[i] != k3) continue;
    if (keys >= 4 && l4[i] != k4) continue;
    if (keys >= 5 && l5[i] != k5) continue;
    return i + 1;
  }
  return dflt;
}

I8 srchwd(const I8* list, I8 n, I8 word) {
  for (I8 i = 0; i < n; ++i)
    if (list[i] == word) return i + 1;
  return 0;
}

I8 srchc4(const Name4& key, const Name4* list, I8 first, I8 last, I8 dflt) {
  for (I8 i = first; i <= last; ++i)
    if (list[i - 1] == key) return i;
  return dflt;
}

void makind(I8* f, I8 n, I8& count) {
  count = 0;
  // Overwriting the flags while reading them works because count stays below i, so a write lands
  // at or behind the flag just read: (0, 1, 1) becomes (2, 3, 1) with count 2, and what follows
  // count is left over.
  for (I8 i = 1; i <= n; ++i)
    if (f[i - 1] == 1) f[count++] = i;
}

void mkfrat(const I8* f, I8 n, I8* list, I8& count) {
  count = 0;
  for (I8 i = 1; i <= n; ++i)
    if (f[i - 1] == 0) list[count++] = i;
}

void vecadd(const R8* a, const R8* b, R8* c, I8 n) {
  for (I8 i = 0; i < n; ++i) c[i] = a[i] + b[i];
}

void vecmul(const R8* a, const R8* b, R8* c, I8 n) {
  for (I8 i = 0; i < n; ++i) c[i] = a[i] * b[i];
}

// ---- coordinates ------------------------------------------------------------------------

bool initia(I8 i, const R8* x, const R8* y, const R8* z) {
  // The index test comes first so that x is not read below atom 1.
  return i >= 1 && x[i] < 9998.9 && y[i] < 9998.9 && z[i] < 9998.9;
}

// ---- random numbers ---------------------------------------------------------------------

namespace {
// fmod(p, m) for m = 2^31 - 1. Integral products below 2^53 (every integer
// seed) take a short exact path: with q the rounded quotient, p - q*m is an
// integer below 2m in magnitude, so the fused multiply-add computes it
// exactly, and one correction gives fmod's value. Others go through fmod.
R8 remainder_of(R8 p, R8 m) {
  // The range test is negated so that a NaN, which fails both comparisons, also goes to fmod.
  if (!(p >= 0.0 && p < 9007199254740992.0) || std::floor(p) != p) return std::fmod(p, m);
  const R8 q = std::floor(p / m);
  R8 r = std::fma(-q, m, p);
  if (r < 0.0) r += m;
  else if (r >= m) r -= m;
  return r;
}
}  // namespace

void ggubfs(R8& r) {
  constexpr R8 MODULUS = 2147483647.0;
  // A seed below 1 restarts the sequence as from 314564.
  const R8 product = ccseed.seed < 1.0 ? 5286877148.0 : ccseed.seed * 16807.0;
  ccseed.seed = remainder_of(product, MODULUS);
  // The factor is slightly below 1 / (2^31 - 1), so even the largest seed, 2147483646, gives a
  // result under 1; a seed that was 1 becomes 16807 and gives about 7.83e-6.
  r = ccseed.seed * 4.656612736467923E-10;
}

R8 ggubfs() {
  R8 r;
  ggubfs(r);
  return r;
}

}  // namespace qvx
