#pragma once
// A work array of the whole-set functions on the engine heap (whose
// exhaustion is fatal), zero-filled unless the caller writes every element
// it reads, freed with the size it took.
#include <algorithm>
#include <type_traits>

#include "engine/core/heap.hpp"
#include "engine/core/types.hpp"

namespace qvx {

template <class T>
class XdoWork {
 public:
  enum Fill { zeroed, unfilled };
  explicit XdoWork(I8 n, Fill fill = zeroed) : n_(std::max<I8>(n, 1)), p_(allhp(words(n_))) {
    if (fill == zeroed) std::fill(data(), data() + n_, T{});
  }
  ~XdoWork() { frehp(p_, words(n_)); }
  XdoWork(const XdoWork&) = delete;
  XdoWork& operator=(const XdoWork&) = delete;
  T* data() const { return hp<T>(p_); }
  T& operator[](I8 i) const { return data()[i]; }

 private:
  static I8 words(I8 n) {
    if constexpr (std::is_same_v<T, C8>) return icplx8(n);
    else if constexpr (std::is_same_v<T, R8>) return ireal8(n);
    else return integ4(n);  // 8-byte integers and logicals, as the evaluator's lists
  }
  I8 n_, p_;
};

}  // namespace qvx
