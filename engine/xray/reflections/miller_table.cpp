#include "engine/xray/reflections/miller_table.hpp"

#include <algorithm>

#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

namespace {
// 64 MB of 8-byte entries.
constexpr I8 DENSE_LIMIT = (I8{64} << 20) / 8;
}  // namespace

MillerBox xrrr3() {
  MillerBox b;
  const I8 n = ixcryst.refl_count;
  if (n < 1) return b;
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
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

MillerTable::MillerTable(const MillerBox& box, Storage storage)
    : box_(box), nh_(box.hmax - box.hmin + 1), nk_(box.kmax - box.kmin + 1) {
  const I8 nl = box.lmax - box.lmin + 1;
  const double size = static_cast<double>(nh_) * static_cast<double>(nk_) * static_cast<double>(nl);
  hashed_ = storage == Storage::hashed || (storage == Storage::automatic && size > static_cast<double>(DENSE_LIMIT));
  if (!hashed_) dense_.assign(static_cast<std::size_t>(nh_ * nk_ * nl), 0);
}

I8 MillerTable::index(I8 h, I8 k, I8 l) const {
  return (h - box_.hmin) + nh_ * ((k - box_.kmin) + nk_ * (l - box_.lmin));
}

I8 MillerTable::get(I8 h, I8 k, I8 l) const {
  if (!box_.inside(h, k, l)) return 0;
  if (!hashed_) return dense_[static_cast<std::size_t>(index(h, k, l))];
  const auto it = sparse_.find(index(h, k, l));
  return it == sparse_.end() ? 0 : it->second;
}

void MillerTable::set(I8 h, I8 k, I8 l, I8 i) {
  if (hashed_) sparse_[index(h, k, l)] = i;
  else dense_[static_cast<std::size_t>(index(h, k, l))] = i;
}

void MillerTable::clear() {
  std::fill(dense_.begin(), dense_.end(), I8{0});
  sparse_.clear();
}

void MillerTable::fill() {
  clear();
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  for (I8 i = 0; i < ixcryst.refl_count; ++i)
    if (box_.inside(h[i], k[i], l[i])) set(h[i], k[i], l[i], i + 1);
}

}  // namespace qvx
