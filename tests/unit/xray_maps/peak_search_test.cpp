// The peak search kernels on hand-made P1 maps: the maximum test, the
// quadratic fit and its fall-backs, the bounded ranking, the zero density of
// unselected points, the periodic border, and the move to the nearest copy.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/xray/maps/peak_search.hpp"

namespace {

using qvx::I8;
using qvx::Peak;
using qvx::R4;
using qvx::R8;

constexpr I8 N = 8;
const I8 IDENTITY[1][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
const R8 UNIT_CELL[9] = {8, 0, 0, 0, 8, 0, 0, 0, 8};  // 1 A per grid step

// A P1 map on an 8^3 grid whose brick is the whole cell.
struct P1Map {
  std::vector<I8> mask = std::vector<I8>(N * N * N, 1), selected = std::vector<I8>(N * N * N, 1);
  std::vector<R4> rho = std::vector<R4>(N * N * N, 0.0F);
  R4& at(I8 a, I8 b, I8 c) { return rho[static_cast<std::size_t>(a + N * (b + N * c))]; }
  qvx::PeakMap map() const {
    qvx::PeakMap m;
    for (int r = 0; r < 3; ++r) m.grid.n[r] = N, m.grid.lo[r] = 0, m.grid.hi[r] = N - 1;
    m.grid.rhomask = mask.data();
    m.ops = IDENTITY;
    m.rho = rho.data();
    m.selected = selected.data();
    m.xrintr = UNIT_CELL;
    return m;
  }
  std::vector<Peak> peaks(I8 mpeaks = 100) const {
    std::vector<R4> box;
    EXPECT_TRUE(qvx::xpeakex(map(), box));
    return qvx::xpeakfn(map(), box, mpeaks);
  }
};

TEST(PeakSearch, MaximumTestTakesEqualTopsAndRefusesFlatRegions) {
  P1Map flat;
  for (R4& v : flat.rho) v = 1.0F;
  EXPECT_TRUE(flat.peaks().empty());

  P1Map twin;
  twin.at(3, 3, 3) = twin.at(4, 3, 3) = 2.0F;
  const auto p = twin.peaks();
  ASSERT_EQ(p.size(), 2u);
  // The later point in scan order ranks first among equal heights.
  EXPECT_DOUBLE_EQ(p[0].grid_pos[0], 4.0);
  EXPECT_DOUBLE_EQ(p[1].grid_pos[0], 3.0);
}

TEST(PeakSearch, FitFindsTheTopOfAQuadraticAndFallsBackToTheGridPoint) {
  // f = 5 - (a - 3.3)^2 - 2 (b - 4)^2 - 0.5 (c - 2.8)^2 + 0.2 (a-3.3)(b-4), exact for the fit.
  const auto quad = [](R8 a, R8 b, R8 c) {
    const R8 x = a - 3.3, y = b - 4.0, z = c - 2.8;
    return 5.0 - x * x - 2 * y * y - 0.5 * z * z + 0.2 * x * y;
  };
  P1Map m;
  for (I8 c = 0; c < N; ++c)
    for (I8 b = 0; b < N; ++b)
      for (I8 a = 0; a < N; ++a) m.at(a, b, c) = static_cast<R4>(std::max(quad(a, b, c), -50.0));
  const auto p = m.peaks(1);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NEAR(p[0].pos[0], 3.3, 1e-5);
  EXPECT_NEAR(p[0].pos[1], 4.0, 1e-5);
  EXPECT_NEAR(p[0].pos[2], 2.8, 1e-5);
  EXPECT_NEAR(p[0].height, 5.0, 1e-5);
  EXPECT_DOUBLE_EQ(p[0].grid_pos[0], 3.0);

  // A ridge along a: singular fit matrix, so the grid point and its density.
  P1Map ridge;
  ridge.at(4, 4, 4) = 2.0F;
  ridge.at(3, 4, 4) = ridge.at(5, 4, 4) = 2.0F;
  ridge.at(2, 4, 4) = 1.0F;
  for (const Peak& q : ridge.peaks()) {
    if (q.grid_pos[0] != 4.0) continue;
    EXPECT_DOUBLE_EQ(q.height, 2.0);
    EXPECT_DOUBLE_EQ(q.pos[0], 4.0);
  }

  // A strong a-b coupling drives the fitted offset past one grid unit:
  // the grid point and its density again.
  P1Map skew;
  skew.at(4, 4, 4) = 1.0F;
  skew.at(5, 4, 4) = skew.at(4, 5, 4) = 0.999F;
  skew.at(3, 4, 4) = skew.at(4, 3, 4) = 0.5F;
  skew.at(5, 5, 4) = skew.at(3, 3, 4) = 0.95F;
  skew.at(5, 3, 4) = skew.at(3, 5, 4) = 0.05F;
  const auto s = skew.peaks();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_DOUBLE_EQ(s[0].pos[0], 4.0);
  EXPECT_DOUBLE_EQ(s[0].pos[1], 4.0);
  EXPECT_DOUBLE_EQ(s[0].height, 1.0);
}

TEST(PeakSearch, KeepsTheHighestPeaksHighestFirst) {
  P1Map m;
  const R4 heights[] = {3.0F, 7.0F, 1.0F, 5.0F, 7.0F, 2.0F};
  for (int k = 0; k < 6; ++k) m.at(1 + (k % 3) * 2, 1 + (k / 3) * 3, 3) = heights[k];
  struct Case {
    I8 mpeaks;
    std::vector<R8> expect;
  } cases[] = {{0, {}}, {1, {7}}, {3, {7, 7, 5}}, {10, {7, 7, 5, 3, 2, 1}}};
  for (const Case& c : cases) {
    const auto p = m.peaks(c.mpeaks);
    ASSERT_EQ(p.size(), c.expect.size()) << c.mpeaks;
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_DOUBLE_EQ(p[i].rho, c.expect[i]) << c.mpeaks;
  }
  // The two 7s: the one found later (higher b) ranks first.
  const auto p = m.peaks(2);
  EXPECT_GT(p[0].grid_pos[1], p[1].grid_pos[1]);
}

TEST(PeakSearch, UnselectedPointsCountAsZeroAndTheBorderWraps) {
  P1Map m;
  m.at(4, 4, 4) = 2.0F;
  m.at(5, 4, 4) = 3.0F;
  m.selected[static_cast<std::size_t>(5 + N * (4 + N * 4))] = 0;
  auto p = m.peaks();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_DOUBLE_EQ(p[0].grid_pos[0], 4.0);

  // A top on the face a = 0 and a higher one across the face at a = N - 1.
  P1Map w;
  w.at(0, 4, 4) = 2.0F;
  w.at(N - 1, 4, 4) = 3.0F;
  p = w.peaks();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_DOUBLE_EQ(p[0].grid_pos[0], static_cast<R8>(N - 1));
}

TEST(PeakSearch, Solv3SolvesAndGivesZeroForASingularMatrix) {
  const R8 h[3][3] = {{-4, 1, 0.5}, {1, -3, 0.2}, {0.5, 0.2, -2}};
  const R8 g[3] = {0.3, -0.7, 1.1};
  R8 d[3];
  qvx::solv3(h, g, d);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(h[i][0] * d[0] + h[i][1] * d[1] + h[i][2] * d[2], -g[i], 1e-12);
  const R8 s[3][3] = {{1, 2, 3}, {2, 4, 6}, {3, 6, 9}};
  qvx::solv3(s, g, d);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[2], 0.0);
}

TEST(PeakSearch, RelocationTakesTheNearestCopyOverOperatorsAndLattice) {
  // P2 1 1 (x, -y, -z) on an 8 A cell: a peak at (1, 2, 3) next to an atom
  // at (-6.8, -2.2, -3.1) moves to (-7, -2, -3), the translated twofold copy.
  const I8 ops[2][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}}};
  const R8 xrtr[9] = {0.125, 0, 0, 0, 0.125, 0, 0, 0, 0.125};
  std::vector<Peak> p(1);
  p[0].pos[0] = 1, p[0].pos[1] = 2, p[0].pos[2] = 3;
  qvx::xpeaksl(p, {{-6.8, -2.2, -3.1}}, ops, 2, xrtr, UNIT_CELL);
  EXPECT_NEAR(p[0].pos[0], -7.0, 1e-12);
  EXPECT_NEAR(p[0].pos[1], -2.0, 1e-12);
  EXPECT_NEAR(p[0].pos[2], -3.0, 1e-12);
  // No atom: the peak stays.
  qvx::xpeaksl(p, {}, ops, 2, xrtr, UNIT_CELL);
  EXPECT_NEAR(p[0].pos[0], -7.0, 1e-12);
}

}  // namespace
