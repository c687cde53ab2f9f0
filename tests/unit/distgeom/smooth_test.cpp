// Bound smoothing: the two kernels, the choice between them, and the result
// against all shortest paths of the doubled graph computed here by brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/minimize/dg.hpp"
#include "tests/unit/distgeom/fixture.hpp"
#include "tests/unit/distgeom/plain_full_kernel.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using dg_test::Matrix;

std::string smooth(const char* word, Matrix& mx) {
  return dg_test::output([&] { dgsmoot(word, mx.b); });
}

TEST(DgSmoothing, TriangleInequalities) {
  for (const char* word : {"FULL", "SPAR", "AUTO"}) {
    SCOPED_TRACE(word);
    Matrix up(3);
    up.b.set_upper(1, 2, 1.0), up.b.set_upper(2, 3, 1.5);
    smooth(word, up);
    EXPECT_EQ(up.b.upper(1, 3), 2.5f);
    EXPECT_EQ(up.b.lower(1, 3), 0.0f);
    Matrix none(3);
    none.b.set_upper(1, 2, 1.0);
    smooth(word, none);
    EXPECT_EQ(none.b.upper(1, 3), 1.0e10f);  // no chain of bounds joins them
    EXPECT_FALSE(std::signbit(none.b.lower(1, 3)));
    EXPECT_FALSE(std::signbit(none.b.lower(2, 3)));
  }
  Matrix low(3);
  low.b.set_upper(1, 2, 1.0), low.b.set_lower(2, 3, 5.0);
  smooth("FULL", low);
  EXPECT_EQ(low.b.lower(1, 3), 4.0f);
}

TEST(DgSmoothing, KernelChoice) {
  struct Case {
    const char* word;
    I8 n, pairs;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"AUTO", 1, 0,
       {" DGSMOOT: number of connections:     0", " DGSMOOT: using full matrix bound smoothing algorithm."}},
      {"AUTO", 2, 1,
       {" DGSMOOT: number of connections:     2", " DGSMOOT: using full matrix bound smoothing algorithm."}},
      {"SPAR", 1, 0,
       {" DGSMOOT: number of connections:     0", " DGSMOOT: using sparse matrix bound smoothing algorithm.",
        " DGSMOOT: max. size of network (upper, lower):     1    1"}},
      {"AUTO", 10, 10, {" DGSMOOT: number of connections:    20", " DGSMOOT: using full matrix bound smoothing algorithm."}},
      {"AUTO", 10, 9,
       {" DGSMOOT: number of connections:    18", " DGSMOOT: using sparse matrix bound smoothing algorithm.",
        " DGSMOOT: max. size of network (upper, lower):     2    1"}},
      {"FULL", 10, 9, {" DGSMOOT: using full matrix bound smoothing algorithm."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " n=" + std::to_string(c.n) + " pairs=" + std::to_string(c.pairs));
    Matrix mx(c.n);
    for (I8 p = 1; p <= c.pairs; ++p) mx.b.set_upper(p, p % c.n + 1, 3.0);  // a ring
    const std::string out = smooth(c.word, mx);
    std::string expected;
    for (const std::string& l : c.lines) expected += l + "\n";
    EXPECT_EQ(out, expected);
  }
}

// Points on a helix; about half of the pairs get bounds d - 0.3 .. d + 0.2,
// consistent by construction.
Matrix consistent(I8 n) {
  Matrix mx(n);
  std::vector<R8> x(n + 1), y(n + 1), z(n + 1);
  for (I8 i = 1; i <= n; ++i) x[i] = 2.3 * std::cos(1.7 * i), y[i] = 2.3 * std::sin(1.7 * i), z[i] = 1.5 * i;
  for (I8 i = 1; i <= n; ++i)
    for (I8 j = i + 1; j <= n; ++j) {
      if ((i * 7 + j * 3) % 5 >= 3 && j != i + 1) continue;
      const R8 d = std::sqrt((x[i] - x[j]) * (x[i] - x[j]) + (y[i] - y[j]) * (y[i] - y[j]) + (z[i] - z[j]) * (z[i] - z[j]));
      mx.b.set_upper(i, j, d + 0.2);
      if ((i + j) % 3 == 0) mx.b.set_lower(i, j, std::max(d - 0.3, 0.0));
    }
  return mx;
}

// All shortest paths of the doubled graph (Floyd-Warshall): node v is v+,
// node n + v is v-.
void brute_force(const Matrix& mx, std::vector<R8>& up, std::vector<R8>& low) {
  const I8 n = mx.b.n, m = 2 * n;
  std::vector<R8> d(static_cast<std::size_t>(m * m), 1e30);
  auto at = [&](I8 a, I8 b) -> R8& { return d[a * m + b]; };
  for (I8 v = 0; v < m; ++v) at(v, v) = 0;
  for (I8 v = 1; v <= n; ++v)
    for (I8 w = 1; w <= n; ++w) {
      if (v == w) continue;
      const R8 u = mx.b.upper(v, w), l = mx.b.lower(v, w);
      if (dg_upper_set(u)) at(v - 1, w - 1) = at(n + v - 1, n + w - 1) = u;
      if (l > 0) at(v - 1, n + w - 1) = -l;
    }
  for (I8 k = 0; k < m; ++k)
    for (I8 a = 0; a < m; ++a)
      for (I8 b = 0; b < m; ++b) at(a, b) = std::min(at(a, b), at(a, k) + at(k, b));
  up.assign(static_cast<std::size_t>(n * n), 0), low.assign(static_cast<std::size_t>(n * n), 0);
  for (I8 s = 1; s <= n; ++s)
    for (I8 w = 1; w <= n; ++w) up[(s - 1) * n + w - 1] = at(s - 1, w - 1), low[(s - 1) * n + w - 1] = -at(s - 1, n + w - 1);
}

TEST(DgSmoothing, KernelsReachAllShortestPaths) {
  const Matrix start = consistent(24);
  std::vector<R8> up, low;
  brute_force(start, up, low);
  Matrix full(start), sparse(start);
  smooth("FULL", full);
  smooth("SPAR", sparse);
  // Equal paths summed in another order may differ in the last bit.
  for (std::size_t e = 0; e < full.m.size(); ++e)
    EXPECT_NEAR(full.m[e], sparse.m[e], 2e-7 * std::max(1.0f, full.m[e])) << "element " << e;
  const I8 n = start.b.n;
  I8 changed = 0;
  for (I8 s = 1; s <= n; ++s)
    for (I8 w = s + 1; w <= n; ++w) {
      EXPECT_NEAR(full.b.upper(s, w), std::min(up[(s - 1) * n + w - 1], 1e10), 1e-5) << s << "-" << w;
      EXPECT_NEAR(full.b.lower(s, w), std::max(low[(s - 1) * n + w - 1], 0.0), 1e-5) << s << "-" << w;
      changed += full.b.upper(s, w) != start.b.upper(s, w) || full.b.lower(s, w) != start.b.lower(s, w);
    }
  EXPECT_GT(changed, n);  // the case exercises the smoothing
  // Smooth bounds stay as they are.
  for (const char* word : {"FULL", "SPAR"}) {
    Matrix again(full);
    smooth(word, again);
    for (std::size_t e = 0; e < again.m.size(); ++e)
      EXPECT_NEAR(again.m[e], full.m[e], 1e-6 * std::max(1.0f, full.m[e])) << word << " element " << e;
  }
}

// Bounds in tenths on a ring with chords: many paths of equal length whose
// sums round differently, so the order in which equal labels are scanned
// shows in the last bits; pair 1-2 inverted when asked.
Matrix tenths(I8 n, bool inverted) {
  Matrix mx(n);
  for (I8 i = 1; i <= n; ++i) {
    const I8 j = i % n + 1, k = (i + 4) % n + 1;
    if (j != i) mx.b.set_upper(i, j, 0.1 * static_cast<R8>(1 + i % 3));
    if (k != i && k != j) mx.b.set_upper(i, k, 0.3), mx.b.set_lower(i, k, 0.1 * static_cast<R8>(i % 2));
  }
  if (inverted && n >= 2) mx.b.set_lower(1, 2, 0.7);
  return mx;
}

// The vector kernel against the plain scalar search, bit for bit in the
// matrix and in the labels after every call: sizes around the lane width
// (every split of the atoms below and above the scanned one), labels reused
// from the previous source, a pair fixed between two searches from the same
// source as metrization does (its lower bound above the paths that reach it),
// and fresh labels after it.
TEST(DgSmoothing, FullKernelGivesThePlainSearchsBits) {
  for (const bool inverted : {false, true})
    for (const I8 n : {1, 2, 3, 4, 5, 7, 8, 9, 13, 24, 37}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (inverted ? " inverted" : ""));
      for (const Matrix& start : {tenths(n, inverted), consistent(n)}) {
        Matrix fast(start), plain(start);
        DgFullWork w;
        w.attach(fast.b);
        std::vector<R8> fast_label(static_cast<std::size_t>(2 * n + 1), 0.0), plain_label(fast_label);
        auto both = [&](I8 s, I8 prev) {
          dgshrtp(fast.b, fast_label.data(), w, s, prev);
          dg_test::plain_full_kernel(plain.b, plain_label.data(), s, prev);
          EXPECT_EQ(std::memcmp(fast_label.data(), plain_label.data(), fast_label.size() * sizeof(R8)), 0) << s;
        };
        I8 prev = 0;
        for (I8 s = n; s >= 1; --s) both(s, prev), prev = s;
        if (n >= 3) {
          for (Matrix* mx : {&fast, &plain}) mx->b.set_upper(1, 3, 2.5), mx->b.set_lower(1, 3, 2.5);
          w.pair_changed(fast.b, 1, 3);
          both(1, 1);
          both(2, 0);
        }
        EXPECT_EQ(std::memcmp(fast.m.data(), plain.m.data(), fast.m.size() * sizeof(R4)), 0);
      }
    }
}

}  // namespace
