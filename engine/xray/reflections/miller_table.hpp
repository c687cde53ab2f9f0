#pragma once
// A lookup from Miller indices to a reflection number over a box of indices:
// a dense array where the box is small enough, a hash map beyond that (a large
// cell at high resolution would otherwise ask for gigabytes); both give the
// same answers. The hash map is keyed by the linear index of the box, or by
// the indices themselves where the box's extent does not fit an integer (its
// indices near the integer limits). The table lives for one statement and is
// never stored.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

// The smallest and largest h, k and l of the reflections in use; all six 0
// when there are none.
struct MillerBox {
  I8 hmin = 0, kmin = 0, lmin = 0, hmax = 0, kmax = 0, lmax = 0;
  bool inside(I8 h, I8 k, I8 l) const {
    return h >= hmin && h <= hmax && k >= kmin && k <= kmax && l >= lmin && l <= lmax;
  }
};
MillerBox xrrr3();

struct MillerIndex {
  I8 h, k, l;
  bool operator==(const MillerIndex&) const = default;
};
struct MillerIndexHash {
  std::size_t operator()(const MillerIndex& m) const;
};

class MillerTable {
 public:
  // automatic: dense up to 64 MB of entries, hashed beyond.
  enum class Storage { automatic, dense, hashed };
  explicit MillerTable(const MillerBox& box, Storage storage = Storage::automatic);
  const MillerBox& box() const { return box_; }
  // 0 when no reflection was entered for these indices (or they lie outside).
  I8 get(I8 h, I8 k, I8 l) const;
  // The indices must lie inside the box; a later entry overwrites an earlier one.
  void set(I8 h, I8 k, I8 l, I8 i);
  void clear();
  // Every reflection in use i (1..refl_count) inside the box at its indices.
  void fill();
  // The same, and with hermitian also at (-h, -k, -l); every reflection must
  // lie inside the box.
  void fill_friedel(bool hermitian);
  // Every reflection at each of its images h R_j under the rotations of the
  // operators, operator by operator (the last writer wins); every image must
  // lie inside the box.
  void fill_symmetry();

 private:
  I8 index(I8 h, I8 k, I8 l) const;
  bool store(I8 h, I8 k, I8 l, I8 i, std::string_view routine);
  MillerBox box_;
  I8 nh_ = 0, nk_ = 0;  // box extents along h and k, for the linear index
  // The dense array is taken at the first entry, so that a table that stays
  // empty costs nothing: a box of a large cell at high resolution has
  // millions of points.
  std::size_t dense_size_ = 0;
  std::vector<I8> dense_;
  std::unordered_map<I8, I8> sparse_;
  std::unordered_map<MillerIndex, I8, MillerIndexHash> far_;  // a box without a linear index
  bool hashed_;
  bool linear_;
};

}  // namespace qvx
