// The random-pivot quicksort: order and stability rules of the callbacks,
// the call counts of tiny inputs and the shared random stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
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

// The key sort packs an item's keys into one word where they fit (64 or 128
// bits, the item number lowest) and compares words; it must still give the
// permutation of the comparison sort over order5 and leave the random stream
// where that sort leaves it. Each case builds nk key columns over items 1..n;
// the bit counts put some exactly at the edges of the two word sizes.
TEST(Sort, KeySortMatchesTheComparisonSort) {
  constexpr I8 lo = std::numeric_limits<I8>::min(), hi = std::numeric_limits<I8>::max();
  std::mt19937_64 gen(11);
  auto uniform = [&](I8 a, I8 b) { return std::uniform_int_distribution<I8>(a, b)(gen); };
  struct Case {
    const char* what;
    I8 n, nk;
    std::function<I8(I8 item, I8 key)> value;
  };
  const Case cases[] = {
      // new l, k, h from incoming indices in a small box: whole rows repeat
      {"reduced reflections", 20000, 6,
       [&](I8, I8 c) { return c < 3 ? uniform(0, 9 - c) : uniform(-9, 9); }},
      {"all keys equal", 500, 6, [](I8, I8) { return I8{-3}; }},
      {"ascending", 3000, 1, [](I8 i, I8) { return i; }},
      {"descending", 3000, 2, [](I8 i, I8 c) { return c == 0 ? 7 : -i; }},
      {"organ pipe", 3001, 1, [](I8 i, I8) { return std::min(i, 3002 - i); }},
      {"two items", 2, 3, [](I8 i, I8 c) { return c == 2 ? -i : 0; }},
      {"three items", 3, 1, [](I8 i, I8) { return i % 2; }},
      {"seven keys", 4000, 7, [&](I8, I8) { return uniform(-2, 2); }},
      // 2 bits of item number + 62: exactly one 64-bit word; + 63: two words;
      // + 63 + 63: exactly two; + 64 + 63: no word
      {"64 bits", 3, 1, [](I8 i, I8) { return i == 2 ? (I8{1} << 62) - 1 : 0; }},
      {"65 bits", 3, 1, [](I8 i, I8) { return i == 2 ? I8{1} << 62 : 0; }},
      {"wide keys", 5000, 6, [&](I8, I8) { return uniform(-20000, 20000); }},
      {"128 bits", 3, 2, [](I8 i, I8) { return i == 2 ? hi : 0; }},
      {"129 bits", 3, 2, [](I8 i, I8 c) { return c == 0 ? (i == 1 ? hi : i - 3) : i == 2 ? hi : 0; }},
      {"beyond 128 bits", 3000, 3, [&](I8 i, I8 c) { return i == 1 ? lo : i == 2 ? hi : uniform(-1, 1) * (c + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<I8>> columns(c.nk, std::vector<I8>(c.n + 1));
    for (I8 i = 1; i <= c.n; ++i)
      for (I8 k = 0; k < c.nk; ++k) columns[k][i] = c.value(i, k);
    std::vector<I8*> keys;
    for (auto& col : columns) keys.push_back(col.data());
    std::vector<I8> want(c.n + 1), got(c.n + 1);
    ccseed.seed = 4711.0;
    sortp(c.n, want.data(), order5(keys.data(), c.nk));
    const R8 seed_after = ccseed.seed;
    ccseed.seed = 4711.0;
    sortp_keys(c.n, got.data(), keys.data(), c.nk);
    EXPECT_EQ(got, want);
    EXPECT_EQ(ccseed.seed, seed_after) << "the same pivot draws";
  }
  ccseed.seed = 314159.0;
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
