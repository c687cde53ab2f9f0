// Quicksort with random pivots and an explicit interval stack on the heap.
#include "engine/core/sort.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/heap.hpp"

namespace qvx {

namespace {

// Room for the (left, right) pairs still to sort: the larger part is pushed
// and the smaller one sorted first, so about 2 log2 n integers suffice.
I8 stack_size(I8 n) {
  const I8 s = static_cast<I8>(4.0f * std::log(static_cast<float>(n)));
  return s < 2 ? 2 : s;
}

struct Stack {
  I8* s;
  I8 cap;
  I8 top = 0;
  // The bound above holds for every partition; should it ever be exceeded,
  // the pairs go on in ordinary memory rather than past the heap array.
  std::vector<I8> spill;
  void push(I8 l, I8 r) {
    if (top + 2 > cap) {
      spill.push_back(l);
      spill.push_back(r);
      return;
    }
    s[top++] = l;
    s[top++] = r;
  }
  // Next interval of more than one item; false when none is left.
  bool pop(I8& l, I8& r) {
    for (;;) {
      if (!spill.empty()) {
        r = spill.back();
        spill.pop_back();
        l = spill.back();
        spill.pop_back();
      } else if (top > 0) {
        r = s[--top];
        l = s[--top];
      } else {
        return false;
      }
      if (r > l) return true;
    }
  }
};

// Pivot position in [l, r].
I8 pivot(I8 l, I8 r) { return l + static_cast<I8>(static_cast<R8>(r - l) * ggubfs()); }

// The common scheme: `at(k)` is the item at position k, `swap` exchanges two
// positions; with `exclude` the pivot's final place leaves both parts.
template <class Ord, class At, class Swap>
void quicksort(I8 n, const Ord& ord, At at, Swap swap, bool exclude, I8* stack, I8 cap) {
  Stack st{stack, cap, 0, {}};
  I8 l = 1, r = n;
  for (;;) {
    if (r > l + 1) {
      const I8 p = pivot(l, r);
      I8 i = l - 1, j = r + 1;
      for (;;) {
        do ++i; while (i < r && ord(at(i), at(p)));
        do --j; while (j > l && ord(at(p), at(j)));
        if (i >= j) break;
        swap(i, j);
      }
      I8 place = p;
      if (p > i) {
        swap(i, p);
        place = i;
      } else if (p < j) {
        swap(j, p);
        place = j;
      }
      I8 ll = l, lr = j, rl = i, rr = r;
      if (exclude) {
        if (place == i) rl = i + 1;
        if (place == j) lr = j - 1;
      }
      if (lr - ll > rr - rl) {
        st.push(ll, lr);
        l = rl;
        r = rr;
      } else {
        st.push(rl, rr);
        l = ll;
        r = lr;
      }
      continue;
    }
    if (r == l + 1 && !ord(at(l), at(r))) swap(l, r);
    if (!st.pop(l, r)) return;
  }
}

template <class F>
void with_stack(I8 n, F run) {
  const I8 size = stack_size(n);
  I8 p = allhp(integ4(size));
  run(hp<I8>(p), size);
  frehp(p, integ4(size));
}

}  // namespace

void sort2(I8 n, const SortExch& exch, const SortOrder& order, I8* stack, I8 cap) {
  quicksort(
      n, order, [](I8 k) { return k; }, [&](I8 a, I8 b) { exch(a, b); }, false, stack, cap);
}

void sortp2(I8 n, I8* perm, const SortOrder& order, I8* stack, I8 cap) {
  for (I8 k = 1; k <= n; ++k) perm[k] = k;
  quicksort(
      n, order, [perm](I8 k) { return perm[k]; }, [perm](I8 a, I8 b) { std::swap(perm[a], perm[b]); }, true,
      stack, cap);
}

void sort(I8 n, const SortExch& exch, const SortOrder& order) {
  if (n <= 0) return;
  with_stack(n, [&](I8* s, I8 cap) { sort2(n, exch, order, s, cap); });
}

void sortp(I8 n, I8* perm, const SortOrder& order) {
  if (n <= 0) return;
  with_stack(n, [&](I8* s, I8 cap) { sortp2(n, perm, order, s, cap); });
}

namespace {

// order5 without the type-erased call, for the long sorts of re-ordering.
struct Order5 {
  I8* const* keys;
  I8 nk;
  bool operator()(I8 i, I8 j) const {
    for (I8 k = 0; k < nk; ++k)
      if (keys[k][i] != keys[k][j]) return keys[k][i] < keys[k][j];
    return i <= j;
  }
};

// Every item's keys and number in one unsigned word: each key less its
// minimum in just the bits its range needs, the first key highest and the
// item number lowest. Two words are then in order exactly when Order5 says
// so of their items (equal words only for the same item, where Order5 says
// i <= j), and the sort compares whole words in one contiguous array instead
// of loading up to nk keys through the permutation at every comparison.
struct KeyLayout {
  std::uint64_t low[7];
  int bits[7];
  int item_bits;
  int total;
};

// total is beyond any word for more keys than order5 takes.
KeyLayout key_layout(I8 n, I8* const* keys, I8 nk) {
  KeyLayout f{};
  f.total = f.item_bits = std::bit_width(static_cast<std::uint64_t>(n));
  if (nk > 7) {
    f.total = 1 << 30;
    return f;
  }
  for (I8 c = 0; c < nk; ++c) {
    const auto [lo, hi] = std::minmax_element(keys[c] + 1, keys[c] + n + 1);
    f.low[c] = static_cast<std::uint64_t>(*lo);
    // in unsigned arithmetic the difference is the range even where the signed one overflows
    f.bits[c] = std::bit_width(static_cast<std::uint64_t>(*hi) - f.low[c]);
    f.total += f.bits[c];
  }
  return f;
}

// The same scheme, pivot draws and comparison outcomes as with Order5 over the
// permutation, so the permutation and the random stream come out the same.
template <class W>
void sort_packed(I8 n, I8* perm, I8* const* keys, I8 nk, const KeyLayout& f, I8* st, I8 cap) {
  std::vector<W> words(static_cast<std::size_t>(n) + 1);
  for (I8 i = 1; i <= n; ++i) {
    W w = 0;
    for (I8 c = 0; c < nk; ++c) w = (w << f.bits[c]) | W(static_cast<std::uint64_t>(keys[c][i]) - f.low[c]);
    words[i] = (w << f.item_bits) | W(static_cast<std::uint64_t>(i));
  }
  W* w = words.data();
  quicksort(
      n, [](W a, W b) { return a <= b; }, [w](I8 k) { return w[k]; }, [w](I8 a, I8 b) { std::swap(w[a], w[b]); },
      true, st, cap);
  const W mask = (W(1) << f.item_bits) - 1;
  for (I8 k = 1; k <= n; ++k) perm[k] = static_cast<I8>(w[k] & mask);
}

__extension__ typedef unsigned __int128 Word128;

}  // namespace

void sortp_keys(I8 n, I8* perm, I8* const* keys, I8 nk) {
  if (n <= 0) return;
  with_stack(n, [&](I8* st, I8 cap) {
    const KeyLayout f = key_layout(n, keys, nk);
    if (f.total <= 64) return sort_packed<std::uint64_t>(n, perm, keys, nk, f, st, cap);
    if (f.total <= 128) return sort_packed<Word128>(n, perm, keys, nk, f, st, cap);
    for (I8 k = 1; k <= n; ++k) perm[k] = k;
    quicksort(
        n, Order5{keys, nk}, [perm](I8 k) { return perm[k]; },
        [perm](I8 a, I8 b) { std::swap(perm[a], perm[b]); }, true, st, cap);
  });
}

// ---- callbacks ----------------------------------------------------------------------

SortOrder order5(I8* const* keys, I8 nk) { return Order5{keys, nk}; }

SortExch exch5(I8* const* keys, I8 nk) {
  return [keys, nk](I8 i, I8 j) {
    for (I8 k = 0; k < nk; ++k) std::swap(keys[k][i], keys[k][j]);
  };
}

SortOrder order(const I8* t, I8 m) {
  return [t, m](I8 i, I8 j) {
    for (I8 k = 1; k <= m; ++k) {
      const I8 a = t[(i - 1) * m + k], b = t[(j - 1) * m + k];
      if (a != b) return a < b;
    }
    return i <= j;
  };
}

SortExch exch(I8* t, I8 m) {
  return [t, m](I8 i, I8 j) {
    for (I8 k = 1; k <= m; ++k) std::swap(t[(i - 1) * m + k], t[(j - 1) * m + k]);
  };
}

SortOrder orderr(const R8* t, I8 m) {
  return [t, m](I8 i, I8 j) {
    for (I8 k = 1; k <= m; ++k) {
      const R8 a = t[(i - 1) * m + k], b = t[(j - 1) * m + k];
      if (a < b) return true;
      if (b < a) return false;
    }
    return i <= j;
  };
}

SortExch exchr(R8* t, I8 m) {
  return [t, m](I8 i, I8 j) {
    for (I8 k = 1; k <= m; ++k) std::swap(t[(i - 1) * m + k], t[(j - 1) * m + k]);
  };
}

SortOrder ordrrr(const R8* v) {
  return [v](I8 i, I8 j) {
    constexpr R8 TOL = 1.0000000000000002E-6;
    if (std::fabs(v[i] - v[j]) < TOL) return i <= j;
    return v[i] <= v[j];
  };
}

}  // namespace qvx
