// The random-pivot quicksort: order and stability rules of the callbacks,
// the call counts of tiny inputs and the shared random stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/sort.hpp"

using namespace qvx;

namespace {

std::vector<I8> perm_of(std::vector<I8> key) {
  key.insert(key.begin(), 0);
  std::vector<I8> perm(key.size());
  I8* keys[1] = {key.data()};
  sortp(static_cast<I8>(key.size()) - 1, perm.data(), order5(keys, 1));
  return {perm.begin() + 1, perm.end()};
}

TEST(Sort, PermutationPutsSmallerKeysFirstAndEqualKeysInItemOrder) {
  EXPECT_EQ(perm_of({2, 1, 2}), (std::vector<I8>{2, 1, 3}));
}

TEST(Sort, TinyInputsCallLittle) {
  int orders = 0, exchanges = 0;
  auto ord = [&](I8 i, I8 j) { return ++orders, i > j; };
  auto ex = [&](I8, I8) { ++exchanges; };
  sort(0, ex, ord);
  sort(1, ex, ord);
  EXPECT_EQ(orders + exchanges, 0);
  sort(2, ex, ord);
  EXPECT_EQ(orders, 1);
  EXPECT_EQ(exchanges, 1);
}

// Random tables with many equal keys, sorted in place and by permutation,
// against the standard sort of the same rows.
TEST(Sort, RandomTablesComeOutOrdered) {
  std::mt19937 gen(7);
  for (I8 n : {3, 4, 5, 17, 100, 1000}) {
    std::uniform_int_distribution<I8> d(0, n / 3 + 1);
    std::vector<I8> a(n + 1), b(n + 1);
    for (I8 i = 1; i <= n; ++i) a[i] = d(gen), b[i] = d(gen);
    std::vector<std::pair<I8, I8>> want;
    for (I8 i = 1; i <= n; ++i) want.emplace_back(a[i], b[i]);
    std::sort(want.begin(), want.end());

    std::vector<I8> perm(n + 1);
    std::vector<I8> a0 = a, b0 = b;
    I8* keys[2] = {a0.data(), b0.data()};
    sortp(n, perm.data(), order5(keys, 2));
    for (I8 k = 1; k <= n; ++k) {
      EXPECT_EQ(std::make_pair(a0[perm[k]], b0[perm[k]]), want[k - 1]) << n;
      if (k > 1 && a0[perm[k]] == a0[perm[k - 1]] && b0[perm[k]] == b0[perm[k - 1]]) {
        EXPECT_LT(perm[k - 1], perm[k]) << "equal keys keep item order";
      }
    }
    std::vector<I8> fast(n + 1);
    const R8 seed = ccseed.seed;
    sortp_keys(n, fast.data(), keys, 2);
    const R8 seed_fast = ccseed.seed;
    ccseed.seed = seed;
    sortp(n, perm.data(), order5(keys, 2));
    EXPECT_EQ(fast, perm) << "the key sort makes the same choices";
    EXPECT_EQ(ccseed.seed, seed_fast);
    I8* inplace[2] = {a.data(), b.data()};
    sort(n, exch5(inplace, 2), order5(inplace, 2));
    for (I8 k = 1; k <= n; ++k) EXPECT_EQ(std::make_pair(a[k], b[k]), want[k - 1]) << n;
  }
}

TEST(Sort, RowsOfATableMoveWhole) {
  std::vector<I8> t = {0, 3, 30, 1, 10, 2, 20};
  sort(3, exch(t.data(), 2), order(t.data(), 2));
  EXPECT_EQ(t, (std::vector<I8>{0, 1, 10, 2, 20, 3, 30}));
  std::vector<R8> r = {0, 2.5, NAN, 1.5, 7.0};
  sort(2, exchr(r.data(), 2), orderr(r.data(), 2));
  EXPECT_EQ(r[1], 1.5);
  EXPECT_EQ(r[2], 7.0);
  EXPECT_EQ(r[3], 2.5);
}

TEST(Sort, NearlyEqualRealsKeepItemOrder) {
  struct Case {
    R8 first, second;
    std::vector<I8> perm;
  } cases[] = {
      {1.0000005, 1.0, {1, 2}},  // within the tolerance: item order
      {1.000002, 1.0, {2, 1}},   // beyond it: by value
  };
  for (const Case& c : cases) {
    std::vector<R8> v = {0, c.first, c.second};
    std::vector<I8> perm(3);
    sortp(2, perm.data(), ordrrr(v.data()));
    EXPECT_EQ(std::vector<I8>(perm.begin() + 1, perm.end()), c.perm) << c.first;
  }
}

// Pivots come from the run's random stream: the same seed gives the same
// comparisons, and the stream has moved on afterwards.
TEST(Sort, PivotsFollowTheSeed) {
  auto trace = [](R8 seed) {
    ccseed.seed = seed;
    std::vector<I8> key = {0, 5, 3, 9, 1, 7, 2, 8, 6, 4, 0};
    std::vector<std::pair<I8, I8>> calls;
    I8* keys[1] = {key.data()};
    auto base = order5(keys, 1);
    std::vector<I8> perm(key.size());
    sortp(10, perm.data(), [&](I8 i, I8 j) { return calls.emplace_back(i, j), base(i, j); });
    return calls;
  };
  EXPECT_EQ(trace(4711.0), trace(4711.0));
  EXPECT_NE(trace(4711.0), trace(99991.0));
  ccseed.seed = 4711.0;
  trace(4711.0);
  EXPECT_NE(ccseed.seed, 4711.0);
  ccseed.seed = 314159.0;
}

}  // namespace
