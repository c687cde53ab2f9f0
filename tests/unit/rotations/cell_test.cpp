// Unit-cell matrices.
#include "engine/structure/cell.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine/structure/rotations.hpp"

namespace {

using qvx::R8;

// The first six entries of cell are the input, lengths then angles in degrees; entries 6 to 8
// receive the reciprocal lengths. Both matrices are stored column by column.
struct CellResult {
  bool ok;
  std::array<R8, 9> cell, xrtr, xrintr;
  R8 volume;
};

CellResult frac(R8 a, R8 b, R8 c, R8 al, R8 be, R8 ga) {
  CellResult r{};
  r.cell = {a, b, c, al, be, ga, 0, 0, 0};
  // The -1 fill marks outputs that were not written, which the refusal test relies on; for the
  // reciprocal lengths the marker is the 0 set above.
  r.xrtr.fill(-1.0);
  r.xrintr.fill(-1.0);
  r.volume = -1.0;
  r.ok = qvx::xrfrac_calc(r.cell.data(), r.xrtr.data(), r.xrintr.data(), r.volume);
  return r;
}

TEST(Cell, OrthorhombicCell) {
  // The engine's degree factor makes cos 90 about -3e-15, hence the small
  // off-diagonal terms.
  const CellResult r = frac(10, 20, 30, 90, 90, 90);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.volume, 6000.0, 1e-9);
  const R8 d[3] = {10, 20, 30};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      EXPECT_NEAR(qvx::m3(r.xrintr.data(), i, j), i == j ? d[i - 1] : 0.0, 2e-13);
      EXPECT_NEAR(qvx::m3(r.xrtr.data(), i, j), i == j ? 1.0 / d[i - 1] : 0.0, 1e-15);
    }
    // m3 counts from 1, so i = 1 reads cell[6], which must be 1/10.
    EXPECT_NEAR(r.cell[5 + i], 1.0 / d[i - 1], 1e-16);
  }
}

TEST(Cell, HexagonalAndTriclinicCells) {
  const CellResult h = frac(50, 50, 80, 90, 90, 120);
  ASSERT_TRUE(h.ok);
  // The b axis lies in the xy plane at gamma from x, so its x component is 50 cos 120 = -25.
  EXPECT_NEAR(qvx::m3(h.xrintr.data(), 1, 2), -25.0, 1e-12);
  EXPECT_NEAR(qvx::m3(h.xrintr.data(), 2, 2), 50 * std::sin(120 * qvx::ROT_DG2RAD), 1e-12);
  EXPECT_NEAR(h.volume, 50 * 50 * 80 * std::sin(120 * qvx::ROT_DG2RAD), 1e-9);

  const CellResult t = frac(10, 12, 14, 70, 80, 100);
  ASSERT_TRUE(t.ok);
  std::array<R8, 9> prod{};
  qvx::mul3(t.xrtr.data(), t.xrintr.data(), prod.data());
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(prod[k], k % 4 == 0 ? 1.0 : 0.0, 1e-15) << k;
  // Stored by columns, indices 1, 2 and 5 are the elements (2,1), (3,1) and (3,2), which must be
  // exactly zero.
  for (const auto* m : {&t.xrtr, &t.xrintr})  // upper triangular
    EXPECT_TRUE((*m)[1] == 0 && (*m)[2] == 0 && (*m)[5] == 0);
}

TEST(Cell, ImpossibleCellsAreRefusedAndNothingIsWritten) {
  const R8 nan = std::nan("");
  // Besides bad lengths, single angles and NaN, two rows hold angles that cannot close: 120 + 120
  // + 130 = 370 exceeds 360, and 30 + 40 is less than 100.
  const std::array<R8, 6> bad[] = {
      {0, 10, 10, 90, 90, 90},     {10, -2, 10, 90, 90, 90},   {10, 10, 10, 0, 90, 90},
      {10, 10, 10, 90, 180, 90},   {10, 10, 10, 120, 120, 130}, {10, 10, 10, 30, 40, 100},
      {10, 10, nan, 90, 90, 90},   {10, 10, 10, 90, nan, 90},
  };
  for (const auto& c : bad) {
    const CellResult r = frac(c[0], c[1], c[2], c[3], c[4], c[5]);
    EXPECT_FALSE(r.ok) << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << c[4] << " "
                       << c[5];
    EXPECT_EQ(r.volume, -1.0);
    EXPECT_EQ(r.xrtr[0], -1.0);
    EXPECT_EQ(r.cell[6], 0.0);
  }
}

}  // namespace
