// SDEV over map points: the sphere, the mean, unknown points and symmetry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/maps/sdev.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using qvx::I8;
using qvx::R4;

// A 10 A cubic P1 cell on a 1 A grid with the maps M1 and S.
struct Sdev : qvx_test::XrayBlockTest {
  void SetUp() override {
    XrayBlockTest::SetUp();
    qvx_test::xray_block("A=10 B=10 C=10 MAPResolution=3 DECLare NAME=M1 DOMAin=REAL END "
                         "DECLare NAME=SD DOMAin=REAL END END");
  }
  static R4 at(const char* map, I8 a, I8 b, I8 c) {
    return qvx::hp<R4>(qvx::ixcryst.map_real_heap[qvx::find_map(map) - 1])[qvx::brick_index(a, b, c)];
  }
};

// 81 lattice points lie within 2.5 A of a point of the 1 A grid, 19 within
// 1.5 A (radii away from lattice distances, which round either way).
TEST_F(Sdev, SphereRadiusAndMeanOfAConstantMap) {
  struct Case {
    const char* call;
    double expected;
  } const cases[] = {
      {"SDEV[RADIus=2.5, MEAN=1](M1)", 0.0},
      {"SDEV[RADIus=2.5](M1)", std::sqrt(81.0 / 80.0)},
      {"SDEV[MEAN=0.5, RADIus=2.5](M1)", std::sqrt(81.0 * 0.25 / 80.0)},
      {"SDEV[RADIus=1.5](M1)", std::sqrt(19.0 / 18.0)},
  };
  qvx_test::xray_block("DO (M1 = 1) (ALL) DO (SD = SDEV[RADIus=3](M1)) (ALL) END");
  const R4 radius3 = at("SD", 3, 4, 5);
  qvx_test::xray_block("DO (SD = SDEV(M1)) (ALL) END");
  EXPECT_EQ(at("SD", 3, 4, 5), radius3) << "radius 3 and mean 0 without a bracket";
  for (const Case& c : cases) {
    const std::string out = qvx_test::xray_block(std::string("DO (SD = ") + c.call + ") (ALL) END");
    EXPECT_NEAR(at("SD", 3, 4, 5), c.expected, 1e-6) << c.call << "\n" << out;
    EXPECT_NEAR(at("SD", 0, 9, 0), c.expected, 1e-6) << c.call << ": the sphere wraps round the cell";
  }
}

// The expression language has no negative bracket values for SDEV; a caller
// that passes one gets its magnitude.
TEST_F(Sdev, NegativeRadiusAndMeanActAsTheirMagnitudes) {
  qvx_test::xray_block("DO (M1 = 1) (ALL) END");
  const I8 n = qvx::ixcryst.brick_points;
  qvx::MapPoints p(n);
  qvx::MapCursor at;
  I8 got = 0;
  qvx::xmdomak(at, p, n, got);
  std::vector<qvx::C8> v(static_cast<std::size_t>(n), qvx::C8(1.0, 0.0));
  qvx::xmdosdev(1, 1, v.data(), n, p, -1.5, -0.5);
  EXPECT_NEAR(v[0].real(), std::sqrt(19.0 * 0.25 / 18.0), 1e-12);
  EXPECT_EQ(v[0].imag(), 0.0);
}

TEST_F(Sdev, UnknownAndUnselectedPointsCountForNothing) {
  // -9999 is the mark of an unknown value: the point drops out of the count.
  qvx_test::xray_block("DO (M1 = 1) (ALL) DO (M1 = -9999) (A = 0 AND B = 0 AND C = 0) "
                       "DO (SD = SDEV[RADIus=2.5](M1)) (ALL) END");
  EXPECT_NEAR(at("SD", 1, 0, 0), std::sqrt(80.0 / 79.0), 1e-6);
  EXPECT_NEAR(at("SD", 5, 5, 5), std::sqrt(81.0 / 80.0), 1e-6);
  // Only the selected points are known: a point alone in its sphere gives 0, not 0/0.
  qvx_test::xray_block("DO (SD = 5) (ALL) DO (SD = SDEV(M1)) (A = 3 AND B = 3 AND C = 3) END");
  EXPECT_EQ(at("SD", 3, 3, 3), 0.0F);
  EXPECT_EQ(at("SD", 4, 3, 3), 5.0F) << "an unselected point keeps its value";
  qvx_test::xray_block("DO (SD = SDEV[RADIus=1](M1)) (A = 3 AND C = 3 AND B < 2) END");
  EXPECT_NEAR(at("SD", 3, 0, 3), std::sqrt((1.0 + 1.0) / 1.0), 1e-6) << "neighbours b = 1 and 9 are unselected";
}

// Points are summed several side by side; each must keep the bits of a
// plain sum over its own sphere in the same order (c, then b, then a), with
// unknown and NaN values left out. Rows of 20 points give both whole runs of
// neighbours along a and groups that span two rows; the block without its
// last five points leaves them unknown to the others and a group short.
TEST_F(Sdev, EachPointKeepsTheBitsOfItsOwnSum) {
  qvx_test::xray_block("A=20 DO (M1 = 1) (ALL) END");
  const I8 n = qvx::ixcryst.asu_points, na = qvx::ixcryst.NA, nb = qvx::ixcryst.NB, nc = qvx::ixcryst.NC;
  ASSERT_EQ(n, 20 * 10 * 10);
  qvx::MapPoints p(n);
  qvx::MapCursor cursor;
  I8 got = 0;
  qvx::xmdomak(cursor, p, n, got);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(-3.0, 3.0);
  std::vector<qvx::C8> values(static_cast<std::size_t>(n));
  for (auto& v : values) v = uniform(rng);
  for (std::size_t i = 7; i < values.size(); i += 97) values[i] = i % 2 ? -9999.0 : std::nan("");
  for (const I8 block : {n, n - 5}) {
    std::vector<R4> cell(static_cast<std::size_t>(na * nb * nc), -9999.0F);
    const auto at = [&](I8 a, I8 b, I8 c) -> R4& {
      return cell[static_cast<std::size_t>((a + na) % na + na * ((b + nb) % nb + nb * ((c + nc) % nc)))];
    };
    for (I8 i = 0; i < block; ++i)
      at(p.a[static_cast<std::size_t>(i)], p.b[static_cast<std::size_t>(i)], p.c[static_cast<std::size_t>(i)]) =
          static_cast<R4>(values[static_cast<std::size_t>(i)].real());
    std::vector<qvx::C8> v(values.begin(), values.begin() + block);
    qvx::xmdosdev(1, 1, v.data(), block, p, 2.5, 0.25);
    int wrong = 0;
    for (I8 i = 0; i < block; ++i) {
      const std::size_t j = static_cast<std::size_t>(i);
      double sum = 0.0;
      I8 known = 0;
      for (I8 c = -3; c <= 3; ++c)
        for (I8 b = -3; b <= 3; ++b)
          for (I8 a = -3; a <= 3; ++a) {
            const R4 w = at(p.a[j] + a, p.b[j] + b, p.c[j] + c);
            if (a * a + b * b + c * c > 6 || w == -9999.0F || std::isnan(w)) continue;
            ++known;
            sum += (static_cast<double>(w) - 0.25) * (static_cast<double>(w) - 0.25);
          }
      const double want = known > 1 ? std::sqrt(sum / static_cast<double>(known - 1)) : 0.0;
      wrong += v[j].real() != want || v[j].imag() != 0.0;
    }
    EXPECT_EQ(wrong, 0) << "block of " << block;
  }
}

// In P2(1)2(1)2(1) the sphere of a brick corner reaches outside the brick:
// every point there is known through its image, so the count is full.
TEST_F(Sdev, SphereBeyondTheBrickReadsSymmetryImages) {
  qvx_test::xray_block("SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z) "
                       "DO (M1 = 1) (ALL) DO (SD = SDEV[RADIus=2.5](M1)) (ALL) END");
  const I8* lo = qvx::ixcryst.brick_low;
  EXPECT_NEAR(at("SD", lo[0], lo[1], lo[2]), std::sqrt(81.0 / 80.0), 1e-6);
  I8 blo[3], bhi[3];
  qvx::sphfrac(3.0, blo, bhi);
  for (int ax = 0; ax < 3; ++ax) {
    EXPECT_EQ(blo[ax], -4) << ax;
    EXPECT_EQ(bhi[ax], 4) << ax;
  }
}

// A radius past any grid (1e20 A), and one whose widened box in a 24 A cell
// on a 1 A grid spans 2^22 points along every axis, 2^66 in all, a product
// that 64 bits wrap to 0: refused by the box's size before any offset is
// converted or anything allocated, in one report; the target keeps its
// values, and at the normal abort level the run stops at the report. A
// sphere wider than the cell is no such box: 7153 lattice points lie within
// 12 A of a point of the 1 A grid.
TEST_F(Sdev, SphereBoxThatCannotBeHeldIsRefused) {
  struct Case {
    const char* cell;
    const char* radius;
    bool refused;
  } const cases[] = {{"A=24 B=24 C=24", "1e20", true},
                     {"A=24 B=24 C=24", "2097139.5", true},
                     {"A=10 B=10 C=10", "12", false}};
  const std::string report = " %XMDOSDEV error encountered: sphere too large.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    const std::string setup = std::string(c.cell) + " DO (M1 = 1) (ALL) DO (SD = 5) (ALL) ";
    const std::string sdev = std::string("DO (SD = SDEV[RADIus=") + c.radius + "](M1)) (ALL) ";
    const std::string out = qvx_test::xray_block(setup + sdev + "END");
    EXPECT_EQ(qvx_test::count(out, report), c.refused ? 1 : 0) << out;
    EXPECT_EQ(qvx_test::count(out, " grid points, is more than the memory can hold."), c.refused ? 1 : 0) << out;
    EXPECT_EQ(out.find("could not be remapped"), std::string::npos) << out;
    EXPECT_NEAR(at("SD", 1, 2, 3), c.refused ? 5.0 : std::sqrt(7153.0 / 7152.0), 1e-6) << out;
    if (!c.refused) continue;
    const maps_test::Stopped stop = maps_test::xray_at_normal_level(setup + sdev);
    EXPECT_EQ(stop.status, qvx::EXIT_FATAL) << stop.out;
    EXPECT_EQ(qvx_test::count(stop.out, report), 1) << stop.out;
    EXPECT_NE(stop.out.find(report + "\n   (QVX is in mode: SET ABORT=NORMal END)\n " + std::string(53, '*') +
                            "\n ABORT mode will terminate program execution."),
              std::string::npos)
        << stop.out;
  }
}

// Offsets of a sphere past any grid, or of no radius at all, are held at
// 2^53 instead of being converted from beyond the integer range.
TEST_F(Sdev, SphereBoxBeyondAnyGridIsHeldAtTwoToThe53) {
  constexpr I8 far = I8{1} << 53;
  qvx_test::xray_block("DO (M1 = 1) (ALL) END");
  for (const double r : {1e20, std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(r);
    I8 lo[3], hi[3];
    qvx::sphfrac(r, lo, hi);
    for (int ax = 0; ax < 3; ++ax) {
      EXPECT_EQ(lo[ax], -far) << ax;
      EXPECT_EQ(hi[ax], far) << ax;
    }
  }
}

}  // namespace
