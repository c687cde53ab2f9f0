/*
 * Looks up 1-based reflection numbers by Miller indices. The constructor picks one of three stores
 * from the size of the box, and get and set follow the same choice, so an entry is read where it
 * was written. Each fill method clears the table before entering the reflection list; the Friedel
 * and symmetry fills stop at the first index outside the box, while the plain fill skips it.
 */
#include "engine/xray/reflections/miller_table.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

namespace {
// 64 MB of 8-byte entries.
constexpr I8 DENSE_LIMIT = (I8{64} << 20) / 8;
// Entries of a box whose linear index fits an 8-byte integer, with room to
// spare for the rounding of the real-valued size.
constexpr double LINEAR_LIMIT = 0x1p62;
}  // namespace

MillerBox xrrr3() {
  MillerBox b;
  const I8 n = ixcryst.refl_count;
  if (n < 1) return b;
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  // The limits start from the first reflection, not from 0, so the box need not contain the
  // origin.
  b.hmin = b.hmax = h[0];
  b.kmin = b.kmax = k[0];
  b.lmin = b.lmax = l[0];
  for (I8 i = 1; i < n; ++i) {
    b.hmin = std::min(b.hmin, h[i]), b.hmax = std::max(b.hmax, h[i]);
    b.kmin = std::min(b.kmin, k[i]), b.kmax = std::max(b.kmax, k[i]);
    b.lmin = std::min(b.lmin, l[i]), b.lmax = std::max(b.lmax, l[i]);
  }
  return b;
}

// Each index by its own odd multiplier, then mixed so that every bit of the
// result depends on every index.
std::size_t MillerIndexHash::operator()(const MillerIndex& m) const {
  // The products are unsigned, so negative indices and overflow wrap in a defined way.
  std::uint64_t x = static_cast<std::uint64_t>(m.h) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(m.k) * 0xC2B2AE3D27D4EB4Full ^
                    static_cast<std::uint64_t>(m.l) * 0x165667B19E3779F9ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  return static_cast<std::size_t>(x);
}

MillerTable::MillerTable(const MillerBox& box, Storage storage) : box_(box) {
  // The extents in reals: those of a box of extreme indices overflow the
  // integers.
  const auto extent = [](I8 lo, I8 hi) { return static_cast<double>(hi) - static_cast<double>(lo) + 1.0; };
  const double size = extent(box.hmin, box.hmax) * extent(box.kmin, box.kmax) * extent(box.lmin, box.lmax);
  linear_ = size >= 0.0 && size < LINEAR_LIMIT;
  // A box without a linear index is hashed even when dense storage was asked for. In automatic
  // mode indices of -101..101 on each axis give 203^3 = 8365427 entries and stay dense; -102..102
  // gives 8615125, above the limit of 8388608, and is hashed.
  hashed_ = storage == Storage::hashed || !linear_ ||
            (storage == Storage::automatic && size > static_cast<double>(DENSE_LIMIT));
  if (!linear_) return;
  nh_ = box.hmax - box.hmin + 1;
  nk_ = box.kmax - box.kmin + 1;
  if (!hashed_) dense_size_ = static_cast<std::size_t>(nh_ * nk_ * (box.lmax - box.lmin + 1));
}

I8 MillerTable::index(I8 h, I8 k, I8 l) const {
  // h runs fastest: in a box of h 0..9, k 0..4 and l 0..1, (3, 2, 1) lands at 3 + 10 * (2 + 5 * 1)
  // = 73.
  return (h - box_.hmin) + nh_ * ((k - box_.kmin) + nk_ * (l - box_.lmin));
}

I8 MillerTable::get(I8 h, I8 k, I8 l) const {
  // This test must come before the linear index, which is unique only inside the box: with h 0..9,
  // (10, 0, 0) would share index 10 with (0, 1, 0).
  if (!box_.inside(h, k, l)) return 0;
  if (!hashed_) return dense_.empty() ? 0 : dense_[static_cast<std::size_t>(index(h, k, l))];
  if (linear_) {
    const auto it = sparse_.find(index(h, k, l));
    return it == sparse_.end() ? 0 : it->second;
  }
  const auto it = far_.find({h, k, l});
  return it == far_.end() ? 0 : it->second;
}

void MillerTable::set(I8 h, I8 k, I8 l, I8 i) {
  if (!hashed_) {
    if (dense_.empty()) dense_.assign(dense_size_, 0);
    dense_[static_cast<std::size_t>(index(h, k, l))] = i;
  } else if (linear_) sparse_[index(h, k, l)] = i;
  else far_[{h, k, l}] = i;
}

void MillerTable::clear() {
  // The dense array is zeroed but keeps its size, so a refill needs no new allocation.
  std::fill(dense_.begin(), dense_.end(), I8{0});
  sparse_.clear();
  far_.clear();
}

// The callers size the box so that every entry fits.
bool MillerTable::store(I8 h, I8 k, I8 l, I8 i, std::string_view routine) {
  if (!box_.inside(h, k, l)) {
    wrndie(-5, routine, "fatal coding error");
    return false;
  }
  set(h, k, l, i);
  return true;
}

void MillerTable::fill_friedel(bool hermitian) {
  clear();
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  for (I8 i = 0; i < ixcryst.refl_count; ++i) {
    if (!store(h[i], k[i], l[i], i + 1, "XRFMX")) return;
    if (hermitian && !store(-h[i], -k[i], -l[i], i + 1, "XRFMX")) return;
  }
}

void MillerTable::fill_symmetry() {
  clear();
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  for (I8 j = 0; j < ixcryst.sym_count; ++j) {
    const I8(&r)[3][4] = ixcryst.sym_op[j];
    for (I8 i = 0; i < ixcryst.refl_count; ++i) {
      const I8 v[3] = {h[i], k[i], l[i]};
      I8 w[3];
      // The indices are a row vector multiplied from the left, and the translation column is not
      // read. Rows (0, -1, 0), (1, 0, 0), (0, 0, 1) take (1, 2, 3) to (2, -1, 3).
      for (int b = 0; b < 3; ++b) w[b] = v[0] * r[0][b] + v[1] * r[1][b] + v[2] * r[2][b];
      if (!store(w[0], w[1], w[2], i + 1, "XRFMXS")) return;
    }
  }
}

void MillerTable::fill() {
  clear();
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  for (I8 i = 0; i < ixcryst.refl_count; ++i)
    if (box_.inside(h[i], k[i], l[i])) set(h[i], k[i], l[i], i + 1);
}

}  // namespace qvx
