// Quicksort with random pivots and an explicit interval stack on the heap.
#include "engine/core/sort.hpp"

#include <cmath>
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

}  // namespace

void sortp_keys(I8 n, I8* perm, I8* const* keys, I8 nk) {
  if (n <= 0) return;
  with_stack(n, [&](I8* st, I8 cap) {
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
