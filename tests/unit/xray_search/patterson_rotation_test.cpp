// The kernels of the Patterson rotation search: the grid scaling, the folding
// of a map box into the periodic unit-cell array, the interpolated scores,
// the peak-vector selection and the rotation-function file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/cell.hpp"
#include "engine/xray/search/patterson_peaks.hpp"
#include "engine/xray/search/patterson_rotation.hpp"
#include "engine/xray/search/rotation_file.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using qvx::I8;
using qvx::R8;

// Level -5 reports return instead of stopping the run.
struct Kernels : testing::Test {
  void SetUp() override { qvx::timer.bomlev = -6; }
  void TearDown() override { qvx::timer.bomlev = 0; }
};

// A cubic cell of edge a on an n-point grid, matrices scaled to the grid.
struct Cubic {
  R8 cell[9] = {};
  R8 tr[9] = {}, intr[9] = {};
  R8 vol = 0;
  Cubic(R8 a, I8 n) {
    R8 c[6] = {a, a, a, 90, 90, 90};
    std::copy(c, c + 6, cell);
    qvx::xrfrac_calc(cell, tr, intr, vol);
    qvx::conind(tr, intr, n, n, n);
  }
};

// The unit-cell array of a whole-cell box on an n-point grid.
std::vector<R8> unit_cell(I8 n, R8 (*f)(I8, I8, I8)) {
  qvx::SectionMapHeader h{n, 0, n - 1, n, 0, n - 1, n, 0, n - 1, {}};
  std::vector<R8> box;
  for (I8 k = 0; k < n; ++k)
    for (I8 j = 0; j < n; ++j)
      for (I8 i = 0; i < n; ++i) box.push_back(f(i, j, k));
  std::vector<R8> u((n + 1) * (n + 1) * (n + 1));
  std::vector<I8> ai(n), bi(n);
  qvx::mapshf(h, box.data(), u.data(), ai.data(), bi.data(), false);
  return u;
}

TEST_F(Kernels, ConindScalesRowsOfTrAndColumnsOfIntr) {
  R8 cell[9] = {10, 20, 30, 90, 90, 90}, tr[9], intr[9], vol;
  ASSERT_TRUE(qvx::xrfrac_calc(cell, tr, intr, vol));
  qvx::conind(tr, intr, 10, 40, 60);
  EXPECT_DOUBLE_EQ(tr[0], 1.0);   // 10 / 10
  EXPECT_DOUBLE_EQ(tr[4], 2.0);   // 40 / 20
  EXPECT_DOUBLE_EQ(tr[8], 2.0);   // 60 / 30
  EXPECT_DOUBLE_EQ(intr[4], 0.5);
  EXPECT_DOUBLE_EQ(intr[8], 0.5);
}

// A box from -2 to NA+2 folds the outer planes onto the cell; the plane with
// the higher index wins, and the repeated planes copy the planes 0.
TEST_F(Kernels, MapshfFoldsWideBoxesLastWins) {
  const I8 n = 4;
  qvx::SectionMapHeader h{n, -2, n + 2, n, 0, n - 1, n, 0, n - 1, {}};
  std::vector<R8> box;
  for (I8 k = 0; k < n; ++k)
    for (I8 j = 0; j < n; ++j)
      for (I8 i = -2; i <= n + 2; ++i) box.push_back(100.0 * (i + 2) + j + 10 * k);
  std::vector<R8> u((n + 1) * (n + 1) * (n + 1), -1);
  std::vector<I8> ai(n + 5), bi(n);
  qvx::mapshf(h, box.data(), u.data(), ai.data(), bi.data(), false);
  auto at = [&](I8 i, I8 j, I8 k) { return u[i + (n + 1) * (j + (n + 1) * k)]; };
  EXPECT_EQ(at(0, 1, 2), 100.0 * (4 + 2) + 1 + 20);  // a = 4 visited after a = 0
  EXPECT_EQ(at(2, 1, 2), 100.0 * (6 + 2) + 1 + 20);  // a = 6 after a = -2 and a = 2
  EXPECT_EQ(at(3, 0, 0), 100.0 * (3 + 2));           // a = -1 then a = 3
  EXPECT_EQ(at(n, 1, 2), at(0, 1, 2));
  EXPECT_EQ(at(n, n, n), at(0, 0, 0));
  EXPECT_EQ(at(1, n, 3), at(1, 0, 3));
  // A narrower box leaves zeros where no value came.
  qvx::SectionMapHeader narrow{n, 0, 0, n, 0, 0, n, 0, 0, {}};
  const R8 one = 7;
  qvx::mapshf(narrow, &one, u.data(), ai.data(), bi.data(), false);
  EXPECT_EQ(at(0, 0, 0), 7.0);
  EXPECT_EQ(at(n, n, n), 7.0);
  EXPECT_EQ(at(1, 0, 0), 0.0);
}

// One peak vector at the given orthogonal position, scored at orientation
// (0,0,0) on a 40-point 40 A cell whose value is the a index (periodic).
R8 product_at(R8 x, R8 y = 1.0, R8 z = 1.0) {
  static const std::vector<R8> u = unit_cell(40, [](I8 i, I8, I8) { return R8(i); });
  const Cubic c(40, 40);
  const R8 h = 2, zero = 0;
  const qvx::PeakVectors p{1, &h, &x, &y, &z};
  R8 value = 0;
  qvx::RotationStats s;
  qvx::xpatr2(1, &zero, &zero, &zero, &value, p, qvx::UnitCellMap{40, 40, 40, u.data(), c.tr}, s, false, "EULE");
  return -value;
}

TEST_F(Kernels, InterpolationAtGridPointsBelowZeroAndNearIntegers) {
  struct Case {
    R8 x, want;
  } cases[] = {
      {3.0, 2 * 3.0},              // on a grid point: that point's value
      {3.0 - 5e-11, 2 * 3.0},      // a hair below counts as the integer
      {-0.25, 2 * 0.25 * 39.0},    // base -1, t 0.75, cell index 39, upper point 40 = copy of 0
      {12.5, 2 * 12.5},            // between points
      {39.5, 2 * 0.5 * 39.0},      // between 39 and the repeated plane
  };
  for (const Case& c : cases) EXPECT_NEAR(product_at(c.x), c.want, 1e-9) << c.x;
}

TEST_F(Kernels, TargetsAndStatistics) {
  const std::vector<R8> u = unit_cell(10, [](I8 i, I8 j, I8 k) { return R8(i + 2 * j + 3 * k); });
  const Cubic c(10, 10);
  const qvx::UnitCellMap m{10, 10, 10, u.data(), c.tr};
  const R8 h[3] = {1, 2, 4}, x[3] = {1, 2, 0}, y[3] = {0, 1, 3}, z[3] = {0, 0, 1};
  // (0,0,0) leaves the vectors; 90 degrees about z moves them.
  const R8 t1[2] = {0, 90}, t2[2] = {0, 0}, t3[2] = {0, 0};
  R8 v[2];
  qvx::RotationStats s;
  qvx::xpatr2(2, t1, t2, t3, v, qvx::PeakVectors{3, h, x, y, z}, m, s, false, "EULE");
  const R8 m0[3] = {1, 4, 9};  // map values at the unrotated vectors
  EXPECT_NEAR(-v[0], (1 * 1 + 2 * 4 + 4 * 9) / 3.0, 1e-12);
  EXPECT_NEAR(s.mean, (-v[0] - v[1]) / 2, 1e-12);
  EXPECT_NEAR(s.sigma, std::fabs(v[0] - v[1]) / 2, 1e-12);
  EXPECT_EQ(s.maximum, std::max(-v[0], -v[1]));
  qvx::xpatr2(1, t1, t2, t3, v, qvx::PeakVectors{3, h, x, y, z}, m, s, true, "EULE");
  const R8 mh = 7.0 / 3, mm = 14.0 / 3;
  R8 num = 0, dh = 0, dm = 0;
  for (int i = 0; i < 3; ++i) num += (h[i] - mh) * (m0[i] - mm), dh += (h[i] - mh) * (h[i] - mh),
                              dm += (m0[i] - mm) * (m0[i] - mm);
  EXPECT_NEAR(-v[0], num / std::sqrt(dh * dm), 1e-12);
  // One vector: no variance, CORRelation 0; negative PRODuct values keep the
  // maximum at its start of -1.
  qvx::xpatr2(2, t1, t2, t3, v, qvx::PeakVectors{1, h, x, y, z}, m, s, true, "EULE");
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], 0.0);
  const R8 neg = -5;
  qvx::xpatr2(1, t1, t2, t3, v, qvx::PeakVectors{1, &neg, x + 1, y + 1, z + 1}, m, s, false, "EULE");
  EXPECT_NEAR(-v[0], -5 * 4.0, 1e-12);
  EXPECT_EQ(s.maximum, -1.0);
  EXPECT_NEAR(s.minimum, -20.0, 1e-12);
  // Nothing to score: the statistics keep their start values.
  qvx::xpatr2(2, t1, t2, t3, v, qvx::PeakVectors{}, m, s, false, "EULE");
  EXPECT_EQ(s.mean, 0.0);
  EXPECT_EQ(s.maximum, -1.0);
  EXPECT_EQ(s.minimum, 1.0);
}

// Peak selection on a 50 A cell at grid 100: the box -41..41 on each axis
// that RMAX 20 allows, clipped to the map box.
struct Peaks {
  Cubic c{50, 100};
  qvx::SectionMapHeader h{100, -45, 45, 100, -2, 2, 100, -2, 2, {}};
  std::vector<R8> box;
  Peaks(R8 (*f)(I8, I8, I8)) {
    for (I8 k = h.cmin; k <= h.cmax; ++k)
      for (I8 j = h.bmin; j <= h.bmax; ++j)
        for (I8 i = h.amin; i <= h.amax; ++i) box.push_back(f(i, j, k));
  }
  std::string run(R8 rmin, R8 rmax, R8 thresh, I8& n, std::vector<R8>& height, std::vector<R8>& x) {
    height.assign(std::max<I8>(n, 1), 0), x.assign(std::max<I8>(n, 1), 0);
    std::vector<R8> y(height.size()), z(height.size());
    testing::internal::CaptureStdout();
    qvx::selpek(rmin, rmax, thresh, n, qvx::PattersonMap{h, c.cell, box.data(), c.tr, c.intr}, height.data(),
                x.data(), y.data(), z.data(), false);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Kernels, PeakSelectionShellThresholdAndOrder) {
  // Along a only: value 100 - |a|, so a = +-k ties and scan order decides.
  Peaks p([](I8 a, I8 b, I8 c) { return b == 0 && c == 0 ? 100.0 - std::abs(R8(a)) : 0.0; });
  I8 n = 3;
  std::vector<R8> h, x;
  // RMIN 1 and RMAX 20 include the points at 2 grid steps (1 A) and 40 (20 A).
  std::string out = p.run(1.0, 20.0, 61.0, n, h, x);
  EXPECT_NE(out.find(" XPATRT: of those       74 peaks have values that are above   61.0000    "),
            std::string::npos) << out;
  EXPECT_NE(out.find(" and   20.00000 A relative to the origin."), std::string::npos);
  EXPECT_NE(out.find(" XPATRT: of those the        3 highest peaks will be used"), std::string::npos);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(h[0], 98.0);
  EXPECT_EQ(x[0], -1.0);  // a = -2 found before a = +2
  EXPECT_EQ(x[1], 1.0);
  EXPECT_EQ(h[2], 97.0);
  // A value equal to the threshold is left out; points exactly at RMIN (a = +-2)
  // and RMAX (a = +-40, value 60) are in.
  struct Case {
    R8 rmin, thresh;
    I8 want;
  } cases[] = {{1.0, 60.0, 76}, {1.0, 59.0, 78}, {1.01, 59.0, 76}};
  for (const Case& c : cases) {
    n = 100;
    p.run(c.rmin, 20.0, c.thresh, n, h, x);
    EXPECT_EQ(n, c.want) << c.rmin << " " << c.thresh;
  }
  // RMIN 0 takes in the origin; a room of 0 selects nothing.
  n = 1;
  p.run(0.0, 20.0, 0.0, n, h, x);
  EXPECT_EQ(h[0], 100.0);
  n = 0;
  out = p.run(0.0, 20.0, 0.0, n, h, x);
  EXPECT_EQ(n, 0);
  EXPECT_NE(out.find("of those the        0 highest"), std::string::npos);
}

// Every point qualifies: the shell count is that of the whole map box within
// 20 A, though only the box that RMAX allows is visited.
TEST_F(Kernels, PeakSelectionCountsTheShellOfTheBox) {
  Peaks p([](I8, I8, I8) { return 1.0; });
  I8 n = 0;
  std::vector<R8> h, x;
  const std::string out = p.run(3.0, 20.0, 0.0, n, h, x);
  I8 want = 0;
  for (I8 a = -45; a <= 45; ++a)
    for (I8 b = -2; b <= 2; ++b)
      for (I8 c = -2; c <= 2; ++c) {
        const R8 d2 = (a * a + b * b + c * c) * 0.25;
        want += d2 >= 9.0 && d2 <= 400.0;
      }
  EXPECT_NE(out.find(" XPATRT: " + qvx::fI(want, 8) + " peaks of P1 have coordinates between   3.00000"),
            std::string::npos) << out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file of a grid with two sections, the second with two blocks of 13.
TEST_F(Kernels, RotationFileLayout) {
  std::vector<R8> rf(1 + 26);
  for (std::size_t i = 0; i < rf.size(); ++i) rf[i] = -R8(i) - 0.5;
  const I8 n1[2] = {1, 13}, n3[2] = {1, 2};
  const std::string path = qvx_test::scratch_dir() + "/rf.out";
  I8 unit = 0, err = 0;
  qvx::assfil(path, unit, "WRITE", "FORMATTED", err);
  ASSERT_EQ(err, 0);
  const qvx::RotationPeaks p{27, rf.data(), rf.data(), rf.data(), rf.data()};
  testing::internal::CaptureStdout();
  qvx::rfwrit(unit, p, 1.5, 0.25, -1, 123456.789, "LATT", qvx::RotationLimits{0, 10, 20, 30, 40, 50},
              qvx::GridSections{2, n1, n3});
  const std::string out = testing::internal::GetCapturedStdout();
  qvx::vclose(unit, "KEEP", err);
  EXPECT_EQ(out, " Summary of rotation search:\n   number of grid points=    27\n   mean of R-function=  1.500\n"
                 "   sigma of R-function=  0.250\n   maximum of R-function=*******\n"
                 "   minimum of R-function= -1.000\n");
  const std::string want =
      " (* Rotation Function *)\n   rnumber=     27;\n   rave=  1.5000;\n   rsigma=  0.2500;\n"
      "   rmax=********;\n   rmin= -1.0000;\n"
      " var={ \"theta2\", \"theta-\", \"theta+\" };\n"
      " min={   20.00000 ,   40.00000 ,    0.00000 };\n max={   30.00000 ,   50.00000 ,   10.00000 };\n"
      " rf={\n {\n {\n     0.5000\n }\n },\n {\n {\n"
      "     1.5000,     2.5000,     3.5000,     4.5000,     5.5000,     6.5000,\n"
      "     7.5000,     8.5000,     9.5000,    10.5000,    11.5000,    12.5000,\n"
      "    13.5000\n },\n {\n"
      "    14.5000,    15.5000,    16.5000,    17.5000,    18.5000,    19.5000,\n"
      "    20.5000,    21.5000,    22.5000,    23.5000,    24.5000,    25.5000,\n"
      "    26.5000\n }\n }\n };\n";
  EXPECT_EQ(read_file(path), want);
}

TEST_F(Kernels, RotationFileOtherModeAndCountMismatch) {
  const R8 rf[2] = {-1, -2};
  const I8 n1[1] = {3}, n3[1] = {1};
  const std::string path = qvx_test::scratch_dir() + "/rf2.out";
  I8 unit = 0, err = 0;
  qvx::assfil(path, unit, "WRITE", "FORMATTED", err);
  testing::internal::CaptureStdout();
  qvx::rfwrit(unit, qvx::RotationPeaks{2, rf, rf, rf, rf}, 0, 0, 0, 0, "XXXX", {}, qvx::GridSections{1, n1, n3});
  const std::string out = testing::internal::GetCapturedStdout();
  qvx::vclose(unit, "KEEP", err);
  EXPECT_NE(out.find("Fatal Coding Error"), std::string::npos) << out;
  const std::string file = read_file(path);
  EXPECT_EQ(file.find("var="), std::string::npos);
  EXPECT_NE(file.find(" rf={\n {\n {\n     1.0000,     2.0000\n }\n }\n };\n"), std::string::npos) << file;
  // No unit: the summary only.
  testing::internal::CaptureStdout();
  qvx::rfwrit(0, qvx::RotationPeaks{2, rf, rf, rf, rf}, 0, 0, 0, 0, "EULE", {}, qvx::GridSections{1, n1, n3});
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Fatal"), std::string::npos);
}

}  // namespace
