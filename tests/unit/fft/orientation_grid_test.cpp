// The orientation grid of the rotation searches: counts per section in both
// sampling modes, stored angles, ordering of the limits, capacity, and grids
// that cannot be held.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/xray/search/orientation_grid.hpp"
#include "fft_test_env.hpp"

namespace qvx {
namespace {

struct Grid {
  I8 nr = 0, n2 = 0;
  std::vector<R8> t1, t2, t3;
  std::vector<I8> n1sec, n3sec;
};

// Runs the counting pass and then the storing pass with the same limits.
Grid run(std::string_view mode, R8 t1a, R8 t1b, R8 t2a, R8 t2b, R8 t3a, R8 t3b, R8 delta) {
  Grid g;
  makthe("SCAN", g.nr, 0, mode, false, t1a, t1b, t2a, t2b, t3a, t3b, delta, nullptr, nullptr, nullptr,
         nullptr, g.n2, nullptr);
  const I8 nr = g.nr, n2 = g.n2;
  g.t1.assign(nr, -1.0);
  g.t2.assign(nr, -1.0);
  g.t3.assign(nr, -1.0);
  g.n1sec.assign(n2, -1);
  g.n3sec.assign(n2, -1);
  makthe("STOR", g.nr, nr, mode, false, t1a, t1b, t2a, t2b, t3a, t3b, delta, g.t1.data(), g.t2.data(),
         g.t3.data(), g.n1sec.data(), g.n2, g.n3sec.data());
  EXPECT_EQ(g.nr, nr);
  EXPECT_EQ(g.n2, n2);
  return g;
}

TEST(Makthe, StartUpLatticeGridCounts393) {
  // The engine's numerical self-test counts exactly this grid.
  I8 nr = 0, n2 = 0;
  R8 a = 0, b = 360, c = 0, d = 90, e = 0, f = 720;
  makthe("SCAN", nr, 0, "LATT", false, a, b, c, d, e, f, 30.0, nullptr, nullptr, nullptr, nullptr, n2,
         nullptr);
  EXPECT_EQ(nr, 393);
  EXPECT_EQ(n2, 4);

  const Grid g = run("LATT", 0, 360, 0, 90, 0, 720, 30.0);
  EXPECT_EQ(g.n1sec, (std::vector<I8>{13, 12, 11, 9}));
  EXPECT_EQ(g.n3sec, (std::vector<I8>{1, 7, 13, 17}));
  // Section 0 (theta2 = 0): the whole theta+ range at the single theta- value 0.
  EXPECT_EQ(g.t2[0], 0.0);
  EXPECT_EQ(g.t1[12], 360.0);
  EXPECT_EQ(g.t3[12], 0.0);
  // Section 1 starts at index 13, theta2 = 30, theta+ step 360/11, theta- step 720/6.
  EXPECT_EQ(g.t2[13], 30.0);
  EXPECT_DOUBLE_EQ(g.t1[14], 360.0 / 11.0);
  EXPECT_DOUBLE_EQ(g.t3[13 + 12], 120.0);  // the first angle changes fastest
  EXPECT_EQ(g.t2[392], 90.0);
}

TEST(Makthe, EquidistantGrids) {
  struct Case {
    const char* mode;
    R8 lim[6];
    R8 delta;
    I8 nr, n2;
  };
  const Case cases[] = {
      {"EULE", {0, 0, 0, 0, 0, 0}, 0.0, 1, 1},               // the statement's defaults
      {"EULE", {0, 10, 0, 10, 0, 10}, 3.0, 64, 4},           // 4 values 10/3 apart per axis
      {"EULE", {0, 350, 0, 90, 0, 350}, 10.0, 12960, 10},    // 36 x 36 in 10 sections
      {"SPHE", {0, 350, 0, 90, 0, 350}, 10.0, 12960, 10},    // the same grid
      {"EULE", {0, 0.7, 0, 0, 0, 0}, 0.1, 8, 1},             // 6.999999999999999 steps count as 7
      {"LATT", {0, 360, 10, 50, 0, 720}, 0.0, 1, 1},         // no step: one value per axis
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " delta " << c.delta << " nr " << c.nr);
    const Grid g = run(c.mode, c.lim[0], c.lim[1], c.lim[2], c.lim[3], c.lim[4], c.lim[5], c.delta);
    EXPECT_EQ(g.nr, c.nr);
    EXPECT_EQ(g.n2, c.n2);
  }
  const Grid g = run("EULE", 0, 10, 0, 10, 0, 10, 3.0);
  EXPECT_EQ(g.n1sec, (std::vector<I8>{4, 4, 4, 4}));
  EXPECT_DOUBLE_EQ(g.t1[1], 10.0 / 3.0);
  EXPECT_DOUBLE_EQ(g.t1[3], 10.0);
  EXPECT_DOUBLE_EQ(g.t3[4], 10.0 / 3.0);
  EXPECT_DOUBLE_EQ(g.t2[16], 10.0 / 3.0);
  EXPECT_DOUBLE_EQ(g.t3[63], 10.0);
  const Grid s = run("SPHE", 0, 10, 0, 10, 0, 10, 3.0);
  EXPECT_EQ(s.t1, g.t1);
  EXPECT_EQ(s.t2, g.t2);
  EXPECT_EQ(s.t3, g.t3);
}

TEST(Makthe, ReversedLimitsAreExchangedInTheCallersVariables) {
  I8 nr = 0, n2 = 0;
  R8 a = 90, b = 0, c = 40, d = 20, e = 5, f = 5;
  makthe("SCAN", nr, 0, "EULE", false, a, b, c, d, e, f, 10.0, nullptr, nullptr, nullptr, nullptr, n2,
         nullptr);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 90.0);
  EXPECT_EQ(c, 20.0);
  EXPECT_EQ(d, 40.0);
  EXPECT_EQ(nr, 10 * 3 * 1);
  EXPECT_EQ(n2, 3);
}

TEST(Makthe, StoringBeyondCapacityIsFatalAndWritesNothingPastIt) {
  std::vector<R8> t1(5, -1.0), t2(5, -1.0), t3(5, -1.0);
  std::vector<I8> n1(4, 0), n3(4, 0);
  I8 nr = 0, n2 = 0;
  R8 a = 0, b = 10, c = 0, d = 10, e = 0, f = 10;
  const std::string out = fft_test::capture_returning([&] {
    makthe("STOR", nr, 4, "EULE", false, a, b, c, d, e, f, 3.0, t1.data(), t2.data(), t3.data(), n1.data(),
           n2, n3.data());
  });
  EXPECT_NE(out.find(" %MAKTHE error encountered: NR > MAXNR fatal coding error"), std::string::npos) << out;
  EXPECT_EQ(out.find("NR > MAXNR", out.find("NR > MAXNR") + 1), std::string::npos) << "reported once";
  EXPECT_EQ(t1[4], -1.0);
  EXPECT_EQ(t1[3], 10.0);
}

// Grids far beyond any memory end at once with the report and no orientation:
// a fine step over the full range in either mode, a step whose counts leave
// the integer range, and a second-angle range whose sections alone are too
// many. Counting them one by one would take hours.
TEST(Makthe, AGridThatCannotBeHeldIsRefused) {
  struct Case {
    const char* mode;
    R8 lim[6];
    R8 delta;
  };
  const Case cases[] = {
      {"EULE", {0, 360, 0, 180, 0, 360}, 0.01},    // 2.3e13 orientations
      {"LATT", {0, 720, 0, 180, 0, 720}, 0.01},
      {"EULE", {0, 360, 0, 180, 0, 360}, 1e-9},
      {"EULE", {0, 1e300, 0, 1e300, 0, 0}, 1e-9},  // axis counts beyond the integer range
      {"EULE", {0, 0, 0, 1e17, 0, 0}, 1.0},        // 1e17 sections of one orientation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.lim[1] << " " << c.lim[3] << " delta " << c.delta);
    R8 l[6];
    std::copy(c.lim, c.lim + 6, l);
    I8 nr = -1, n2 = -1;
    bool held = true;
    const std::string out = fft_test::capture_returning([&] {
      held = makthe("SCAN", nr, 0, c.mode, false, l[0], l[1], l[2], l[3], l[4], l[5], c.delta, nullptr, nullptr,
                    nullptr, nullptr, n2, nullptr);
    });
    EXPECT_FALSE(held);
    EXPECT_NE(out.find(" %MAKTHE-ERR: the angle limits and DELTa give at least "), std::string::npos) << out;
    EXPECT_NE(out.find(" orientations, more than can be held:"), std::string::npos) << out;
    EXPECT_EQ(nr, 0);
    EXPECT_EQ(n2, 0);
  }
}

}  // namespace
}  // namespace qvx
