// The sparse row store, the shrinking transform and the combination steps.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "tsearch_test_util.hpp"

namespace qvx {
namespace {

std::vector<I8> keys_of(const I8* row) {
  const I8* k = hp<I8>(row[ROW_KEYS]);
  return std::vector<I8>(k, k + row[ROW_COUNT]);
}
// e counts from 0 here, whereas findinrow returns positions from 1.
C8 value_of(const I8* row, I8 e) { return hp<C8>(row[ROW_VALUES])[e]; }

TEST(TsRows, InsertSortedAndAddEqualKeys) {
  // A row of four zeros is a valid empty row; the first add2row gives it storage.
  I8 row[4] = {0, 0, 0, 0};
  add2row(row, 5, C8(5, 0));
  EXPECT_EQ(row[ROW_CAP], 1);
  add2row(row, 5, C8(0.5, 1));  // same key: no growth
  EXPECT_EQ(row[ROW_CAP], 1);
  EXPECT_EQ(value_of(row, 0), C8(5.5, 1));
  add2row(row, 1, C8(1, 0));
  add2row(row, 3, C8(3, 0));
  EXPECT_EQ(keys_of(row), (std::vector<I8>{1, 3, 5}));
  EXPECT_EQ(value_of(row, 0), C8(1, 0));
  EXPECT_EQ(value_of(row, 1), C8(3, 0));
  EXPECT_EQ(value_of(row, 2), C8(5.5, 1));
  EXPECT_EQ(row[ROW_CAP], 3);
  frehp(row[ROW_KEYS], integ4(3));
  frehp(row[ROW_VALUES], icplx8(3));
}

TEST(TsRows, LongRowBisectionThenScan) {
  I8 row[4] = {0, 0, 0, 0};
  for (I8 key = 0; key < 50; key += 2) add2row(row, key, C8(static_cast<R8>(key), 0));
  ASSERT_EQ(row[ROW_COUNT], 25);
  bool found = false;
  // 24 sits at the first midpoint; 46 is found by the scan after bisection.
  EXPECT_EQ(findinrow(25, hp<I8>(row[ROW_KEYS]), 24, found), 13);
  EXPECT_TRUE(found);
  EXPECT_EQ(findinrow(25, hp<I8>(row[ROW_KEYS]), 46, found), 24);
  EXPECT_TRUE(found);
  // A missing key gives the one-based place where it would be inserted: 45 belongs before 46,
  // which is entry 24, and -1 before the first entry.
  EXPECT_EQ(findinrow(25, hp<I8>(row[ROW_KEYS]), 45, found), 23 + 1);
  EXPECT_FALSE(found);
  EXPECT_EQ(findinrow(25, hp<I8>(row[ROW_KEYS]), -1, found), 1);
  EXPECT_FALSE(found);
  add2row(row, 24, C8(0, 1));
  add2row(row, 46, C8(0, 1));
  EXPECT_EQ(value_of(row, 12), C8(24, 1));
  EXPECT_EQ(value_of(row, 23), C8(46, 1));
  add2row(row, 99, C8(7, 7));  // appended without moving the others
  add2row(row, 13, C8(13, 0));
  const std::vector<I8> k = keys_of(row);
  ASSERT_EQ(k.size(), 27u);
  for (std::size_t e = 1; e < k.size(); ++e) EXPECT_LT(k[e - 1], k[e]);
  // The real parts were set equal to the keys, apart from 99, so this shows that the values moved
  // together with their keys when 13 was inserted.
  for (std::size_t e = 0; e < k.size(); ++e) EXPECT_EQ(value_of(row, static_cast<I8>(e)).real(), k[e] == 99 ? 7 : k[e]);
  // Storage is released by the size it was allocated with, so the capacity is what matters here,
  // not the number of entries; the two can differ.
  const I8 cap = row[ROW_CAP];
  frehp(row[ROW_KEYS], integ4(cap));
  frehp(row[ROW_VALUES], icplx8(cap));
}

TEST(TsRows, FreeKeepsCountsAndAllocateUsesThem) {
  const I8 g[3] = {4, 3, 7};  // 2 x 3 rows
  std::vector<I8> rows(24, 0);
  const I8 held = heap_counter(2);
  add2row(&rows[4 * 1], 2, C8(1, 0));
  add2row(&rows[4 * 1], 4, C8(1, 0));
  add2row(&rows[4 * 5], 6, C8(1, 0));
  // Freeing clears the handles and the capacity but leaves the count, 2 and 1 here, as the size
  // for the next allocation. allizcf then turns the count into the capacity, sets the count to 0
  // and gives empty rows no storage.
  freizcf(g, 3, rows.data());
  EXPECT_EQ(heap_counter(2), held);
  for (I8 r = 0; r < 6; ++r) {
    EXPECT_EQ(rows[4 * r + ROW_CAP], 0);
    EXPECT_EQ(rows[4 * r + ROW_KEYS], 0);
    EXPECT_EQ(rows[4 * r + ROW_VALUES], 0);
    EXPECT_EQ(rows[4 * r + ROW_COUNT], r == 1 ? 2 : r == 5 ? 1 : 0);
  }
  allizcf(g, 3, rows.data());
  EXPECT_EQ(heap_counter(2) - held, 8 * (integ4(2) + icplx8(2) + integ4(1) + icplx8(1)));
  for (I8 r = 0; r < 6; ++r) {
    EXPECT_EQ(rows[4 * r + ROW_COUNT], 0);
    EXPECT_EQ(rows[4 * r + ROW_CAP], r == 1 ? 2 : r == 5 ? 1 : 0);
    EXPECT_EQ(rows[4 * r + ROW_KEYS] != 0, r == 1 || r == 5);
  }
  add2row(&rows[4 * 1], 4, C8(2, 0));  // a sized, empty row fills without growing
  add2row(&rows[4 * 1], 2, C8(3, 0));
  EXPECT_EQ(rows[4 * 1 + ROW_CAP], 2);
  EXPECT_EQ(keys_of(&rows[4]), (std::vector<I8>{2, 4}));
  freizcf(g, 3, rows.data());
  EXPECT_EQ(heap_counter(2), held);
}

// ---- shrinking transform -----------------------------------------------------------------------

struct Shr {
  // Members are initialised in the order of declaration, so g must stay before m, which is
  // computed from it. For G1 = 9, m[0] is 12, which gives 6 complex cells along the first axis, of
  // which 0 to 4 carry coefficients.
  I8 n[3], u[3], g[3], m[3];
  Shr(I8 n1, I8 n2, I8 n3, I8 u1, I8 u2, I8 u3)
      : n{n1, n2, n3}, u{u1, u2, u3}, g{n1 * u1, n2 * u2, n3 * u3}, m{2 * ((g[0] + 3) / 2), g[1] + 1, g[2]} {}
  I8 cells() const { return m[0] / 2 * m[1] * m[2]; }
  I8 points() const { return n[0] * n[1] * n[2]; }
};

// The series of the stored coefficients at map point (j1, j2, j3), by direct summation.
R8 direct(const Shr& s, const std::vector<C8>& w, I8 j1, I8 j2, I8 j3) {
  // The stored i1 runs from 0 to G1 / 2. The other half are conjugate mates, so a term counts
  // twice unless it is its own mate: for G1 = 10 columns 0 and 5 count once, for G1 = 9 just
  // column 0.
  const I8 h = s.g[0] / 2;
  R8 sum = 0;
  for (I8 i3 = 0; i3 < s.g[2]; ++i3)
    for (I8 i2 = 0; i2 < s.g[1]; ++i2) {
      std::complex<R8> col = 0;
      for (I8 i1 = 0; i1 <= h; ++i1) {
        C8 c = w[i1 + s.m[0] / 2 * (i2 + s.m[1] * i3)];
        // The step u cancels against G = n * u and leaves i * j / n, so the map is the fine grid
        // sampled at every u-th point.
        const R8 ph = static_cast<R8>(i1 * j1 * s.u[0]) / static_cast<R8>(s.g[0]) +
                      static_cast<R8>(i2 * j2 * s.u[1]) / static_cast<R8>(s.g[1]) +
                      static_cast<R8>(i3 * j3 * s.u[2]) / static_cast<R8>(s.g[2]);
        const bool self = i1 == 0 || 2 * i1 == s.g[0];  // its own mate on the real axis
        col += (self ? 1.0 : 2.0) * (c * std::polar(1.0, 2 * M_PI * ph));
      }
      sum += col.real();
    }
  return sum;
}

// Runs shrfft in the chosen precision on a copy of w, in place or into a separate map.
std::vector<R4> transform(const Shr& s, const std::vector<C8>& w, bool single, bool in_place = true) {
  // Four floats per cell hold a double complex; single precision fills the first half of them. In
  // place, the map overwrites the coefficients from the front of space, so the first s.points()
  // values are the result.
  std::vector<R4> space(static_cast<std::size_t>(4 * s.cells()));
  if (single) {
    for (I8 i = 0; i < s.cells(); ++i) {
      space[2 * i] = static_cast<R4>(w[i].real());
      space[2 * i + 1] = static_cast<R4>(w[i].imag());
    }
  } else {
    std::memcpy(space.data(), w.data(), w.size() * sizeof(C8));
  }
  if (!in_place) {
    std::vector<R4> map(static_cast<std::size_t>(s.points()));
    shrfft(s.n, s.m, s.g, s.u, single, 2, space.data(), map.data());
    return map;
  }
  shrfft(s.n, s.m, s.g, s.u, single, 2, space.data(), space.data());
  return std::vector<R4>(space.begin(), space.begin() + s.points());
}

TEST(TsShrFft, RandomCoefficientsAgainstDirectSums) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<R8> u(-1, 1);
  // The grids are 4x3x5 without shrinking, 9x8x8 with odd G1 and 10x6x3 with even G1. The padding
  // cells of w are random as well, so a transform that used them would miss the direct sum.
  for (const Shr& s : {Shr(4, 3, 5, 1, 1, 1), Shr(3, 4, 2, 3, 2, 4), Shr(5, 2, 3, 2, 3, 1)}) {
    SCOPED_TRACE(std::to_string(s.g[0]) + "x" + std::to_string(s.g[1]) + "x" + std::to_string(s.g[2]));
    std::vector<C8> w(static_cast<std::size_t>(s.cells()));
    for (C8& c : w) c = C8(u(gen), u(gen));
    const std::vector<R4> d = transform(s, w, false), f = transform(s, w, true);
    EXPECT_EQ(transform(s, w, false, false), d);
    EXPECT_EQ(transform(s, w, true, false), f);
    for (I8 j3 = 0; j3 < s.n[2]; ++j3)
      for (I8 j2 = 0; j2 < s.n[1]; ++j2)
        for (I8 j1 = 0; j1 < s.n[0]; ++j1) {
          const I8 p = j1 + s.n[0] * (j2 + s.n[1] * j3);
          const R8 want = direct(s, w, j1, j2, j3);
          EXPECT_NEAR(d[p], want, 1e-3);
          EXPECT_NEAR(f[p], want, 1e-3);
        }
  }
}

TEST(TsShrFft, SingleCoefficients) {
  const Shr s(6, 2, 3, 2, 3, 1);
  for (bool single : {false, true}) {
    std::vector<C8> w(static_cast<std::size_t>(s.cells()));
    w[0] = C8(2.5, 9);  // imaginary part of g = 0 ignored
    for (R4 v : transform(s, w, single)) EXPECT_NEAR(v, 2.5, 1e-5);
    w[0] = 0;
    const C8 c(0.75, -1.25);
    // w[1] is the term (1, 0, 0). With its mate it gives 2 Re(c exp(2 pi i t1)), which is 2 * 0.75
    // = 1.5 at the first point.
    w[1] = c;
    const std::vector<R4> r = transform(s, w, single);
    for (I8 p = 0; p < s.points(); ++p) {
      const R8 t1 = static_cast<R8>(p % s.n[0]) / static_cast<R8>(s.n[0]);
      EXPECT_NEAR(r[p], 2 * (c.real() * std::cos(2 * M_PI * t1) - c.imag() * std::sin(2 * M_PI * t1)), 1e-5);
    }
  }
}

TEST(TsShrFft, LongestTransform) {
  // G1 = 2046 is accepted, G1 = 2048 (1025 half-complex values) is not.
  const Shr ok(1023, 1, 1, 2, 1, 1);
  std::vector<C8> w(static_cast<std::size_t>(ok.cells()));
  w[0] = C8(1, 0);
  for (R4 v : transform(ok, w, true)) EXPECT_NEAR(v, 1, 1e-6);
  const Shr big(1024, 1, 1, 2, 1, 1);
  std::vector<R4> space(static_cast<std::size_t>(2 * big.cells()));
  EXPECT_FATAL(shrfft(big.n, big.m, big.g, big.u, true, 2, space.data(), space.data()),
               "MaxSeq too small --> recompile program");
}

TEST(TsCombine, DenominatorAndCorrelation) {
  const I8 n[3] = {3, 1, 1};
  const R4 u1[3] = {1, 2, 3};
  R4 map[3] = {10, 1, 30};
  TsSums sums;
  sums.smh = 2;
  sums.smhdi2 = 4;
  sums.smhff = 1;
  sums.smhf2f2 = 0.5;
  ftscw1(n, u1, sums, map);
  // var = V + 0.5 - (U1 + 1)^2 / 2: 8.5, -3 (not positive), 22.5
  EXPECT_FLOAT_EQ(map[0], std::sqrt(8.5f * 4));
  EXPECT_EQ(map[1], 0);
  EXPECT_FLOAT_EQ(map[2], std::sqrt(22.5f * 4));
  // ftscw2 puts (U2 + 1) / D in place of D, where the 1 is its third argument: 3 / 4 = 0.75. In
  // the last entry D = 1e-7 is below 1e-6 * 1, so 0 is stored instead of a huge quotient.
  const R4 u2[3] = {2, 5, 0};
  R4 d[3] = {4, 0, 1e-7f};
  ftscw2(n, u2, 1, d);
  EXPECT_FLOAT_EQ(d[0], 0.75f);
  EXPECT_EQ(d[1], 0);  // D = 0
  EXPECT_EQ(d[2], 0);  // D not above 1e-6 of the numerator

  // smh is a divisor in the variance, so when it is 0 the whole map must become 0.
  sums.smh = 0;
  R4 all[3] = {1, 2, 3};
  ftscw1(n, u1, sums, all);
  for (R4 v : all) EXPECT_EQ(v, 0);

  // comp2real gives the modulus, not the real part: (3, 4) becomes 5 and (0, -2) becomes 2.
  const C8 c[2] = {{3, 4}, {0, -2}};
  R8 r[2];
  comp2real(2, c, r);
  EXPECT_DOUBLE_EQ(r[0], 5);
  EXPECT_DOUBLE_EQ(r[1], 2);
}

}  // namespace
}  // namespace qvx
