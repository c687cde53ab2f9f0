// FFT parameters and grid choice: admissible lengths, grid factors, box
// dimensions, the FFT grid with sublattices and automatic memory, the grid
// check against reflections, the exponential table; and ilcm.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/xutils.hpp"
#include "fft_test_env.hpp"

namespace qvx {
namespace {

using fft_test::capture_returning;

// Counts matches that may overlap, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". The report tests use the count to tell one message from several.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// xfftin puts the global FFT settings (coxfft, ioxfft, loxfft) back to their defaults. Running it
// on both sides of a test keeps a changed MEMOry, PRIMe or GRID from reaching the next one, so a
// test that writes to these globals belongs on this fixture.
class FftParams : public ::testing::Test {
 protected:
  void SetUp() override { xfftin(); }
  void TearDown() override { xfftin(); }
};

// The wanted length is the first one from n upwards that is a multiple of base and has no prime
// factor above prime. 13 with base 6 goes to 18 = 2*3*3, and 257 goes all the way to 270 because
// each length between has a factor above 5.
TEST(Xprime, AdmissibleLengths) {
  struct Case {
    I8 n, mult, base, prime, want;
  };
  const Case cases[] = {
      {7, 1, 1, 5, 8},  {7, 1, 4, 5, 8},   {13, 1, 1, 3, 16}, {1, 1, 1, 5, 1},
      {2, 1, 1, 5, 2},  {11, 1, 1, 5, 12}, {257, 1, 1, 5, 270}, {13, 1, 6, 5, 18},
      {97, 1, 1, 7, 98}, {5, 2, 4, 5, 8}, {3, 3, 2, 5, 4},
      // Without a usable prime, or with a base that no length can satisfy, n
      // stays as it is instead of searching for ever.
      {7, 1, 1, 1, 7},  {7, 1, 7, 5, 7},
  };
  for (const Case& c : cases) {
    I8 n = c.n;
    xprime(n, c.mult, c.base, c.prime);
    EXPECT_EQ(n, c.want) << "xprime(" << c.n << "," << c.mult << "," << c.base << "," << c.prime << ")";
  }
}

// The edges matter here: 0 and 1 have no prime factor to object to and pass even with prime 0,
// while 2 fails with prime 1. 77 = 7*11 fails for prime 7 because of the 11 alone.
TEST(Vfygrf, GridFactorTest) {
  struct Case {
    I8 n, prime;
    bool want;
  };
  const Case cases[] = {{0, 5, true},  {1, 0, true},  {12, 5, true}, {7, 5, false}, {49, 7, true},
                        {2, 1, false}, {9, 2, false}, {8, 2, true},  {30, 5, true}, {77, 7, false}};
  for (const Case& c : cases) EXPECT_EQ(vfygrf(c.n, c.prime), c.want) << c.n << " " << c.prime;
}

// A rejected factor comes back as 1 and a good one passes through. In the second call 11 and 14 =
// 2*7 both fail for prime 5, so one call has to report two axes.
TEST(Vfyagf, InconsistentFactorsAreReportedAndReplaced) {
  I8 xo = 0, yo = 0, zo = 0;
  std::string out = capture_returning([&] { vfyagf(7, 12, 1, xo, yo, zo, 5); });
  EXPECT_EQ(xo, 1);
  EXPECT_EQ(yo, 12);
  EXPECT_EQ(zo, 1);
  EXPECT_EQ(count_of(out, " %VFYAGF error encountered: XGRIdfactor not consistent with PRIMe"), 1) << out;
  // The text without its axis letter would match a complaint about any axis, so a single hit shows
  // that y and z raised none.
  EXPECT_EQ(count_of(out, "GRIdfactor not consistent"), 1) << out;

  out = capture_returning([&] { vfyagf(2, 11, 14, xo, yo, zo, 5); });
  EXPECT_EQ(xo, 2);
  EXPECT_EQ(yo, 1);
  EXPECT_EQ(zo, 1);
  EXPECT_EQ(count_of(out, "YGRIdfactor not consistent with PRIMe"), 1) << out;
  EXPECT_EQ(count_of(out, "ZGRIdfactor not consistent with PRIMe"), 1) << out;
}

// The first dimension is counted in reals but padded in complex elements. For n = 10 that is 6
// complex, or 12 reals; with avoid 2 an even 6 becomes 7, giving 14. In one dimension the first is
// also the last and stays unpadded, hence 12 in the first two rows.
TEST(Mfftcr, RealToComplexBoxDimensions) {
  struct Case {
    std::vector<I8> n;
    I8 avoid;
    std::vector<I8> want;
  };
  const Case cases[] = {
      {{10}, 2, {12}},
      {{9}, 2, {12}},
      {{10, 15, 10}, 2, {14, 15, 10}},  // (10+3)/2 = 6 is even: 7 complex, 14 reals
      {{10, 15, 10}, 0, {12, 15, 10}},
      {{10, 15, 10}, -3, {12, 15, 10}},
      {{10, 15, 10}, 1, {14, 16, 10}},  // avoid 1 pads every dimension but the last
      {{9, 8}, 2, {14, 8}},
  };
  for (const Case& c : cases) {
    // The -1 fill exposes an element that mfftcr fails to write.
    std::vector<I8> m(c.n.size(), -1);
    mfftcr(static_cast<I8>(c.n.size()), c.n.data(), c.avoid, m.data());
    EXPECT_EQ(m, c.want) << "n[0]=" << c.n[0] << " avoid " << c.avoid;
  }
}

TEST_F(FftParams, DefaultsAndLibraryProperties) {
  // These four settings are moved off their defaults first, since SetUp has already run xfftin and
  // the checks below would otherwise pass without the second call doing anything.
  coxfft.grid = 0.25;
  ioxfft.memory = 7;
  ioxfft.prime = 3;
  loxfft.automemory = true;
  xfftin();
  EXPECT_DOUBLE_EQ(coxfft.grid, 1.0 / 3.0);
  EXPECT_EQ(coxfft.bscale, 20.0);
  EXPECT_EQ(coxfft.elimit, 7.0);
  EXPECT_EQ(ioxfft.memory, 500000);
  EXPECT_EQ(ioxfft.gridbase, 1);
  EXPECT_EQ(ioxfft.prime, 5);
  EXPECT_EQ(ioxfft.avoid, 2);
  EXPECT_EQ(ioxfft.xgrid, 1);
  EXPECT_EQ(ioxfft.ygrid, 1);
  EXPECT_EQ(ioxfft.zgrid, 1);
  EXPECT_FALSE(loxfft.automemory);
}

// Three edges, three angles in degrees, then the reciprocal lengths, which must match the edges:
// 1/50 = 0.02.
const R8 CELL_567[9] = {50, 60, 70, 90, 90, 90, 0.02, 1.0 / 60, 1.0 / 70};

// The spacing is 2.0 * 1/3 = 2/3, so the edges ask for 75, 90 and 105 points; 105 contains a 7 and
// moves up to 108. These 729000 points exceed the default MEMOry of 500000, so z is halved to 54
// with sz = 2. Even ny = 90 is stored in 91, while odd nx = 75 needs no padding.
TEST_F(FftParams, GridIsSplitAlongZFirst) {
  FftGrid g;
  ASSERT_TRUE(xfgrid(g, CELL_567, 2.0));
  EXPECT_EQ(g.nxf, 75);
  EXPECT_EQ(g.nyf, 90);
  EXPECT_EQ(g.nzf, 108);
  EXPECT_EQ(g.nx, 75);
  EXPECT_EQ(g.ny, 90);
  EXPECT_EQ(g.nz, 54);
  EXPECT_EQ(g.sx, 1);
  EXPECT_EQ(g.sy, 1);
  EXPECT_EQ(g.sz, 2);
  EXPECT_EQ(g.ldx, 75);
  EXPECT_EQ(g.ldy, 91);
}

TEST_F(FftParams, GridVariants) {
  struct Case {
    I8 memory, avoid;
    FftGrid want;
  };
  // The wanted grids are filled in the order nxf..nzf, nx..nz, sx..sz, ldx, ldy. In the last row
  // the full x length is 19 * 4 = 76: the prime limit of 5 binds the sub-grid length 4, not the
  // sublattice count 19.
  const Case cases[] = {
      // Enough memory: one sublattice, the grid and the sub-grid agree.
      {1000000, 2, {75, 90, 108, 75, 90, 108, 1, 1, 1, 75, 91}},
      {1000000, 0, {75, 90, 108, 75, 90, 108, 1, 1, 1, 75, 90}},
      {1000000, 1, {75, 90, 108, 75, 90, 108, 1, 1, 1, 76, 91}},
      // Far too little: z, then y, then x are split down to at most 4 points.
      {10, 2, {76, 92, 108, 4, 4, 4, 19, 23, 27, 5, 5}},
  };
  for (const Case& c : cases) {
    ioxfft.memory = c.memory;
    ioxfft.avoid = c.avoid;
    FftGrid g;
    ASSERT_TRUE(xfgrid(g, CELL_567, 2.0));
    const FftGrid& w = c.want;
    SCOPED_TRACE(testing::Message() << "memory " << c.memory << " avoid " << c.avoid);
    EXPECT_EQ((std::vector<I8>{g.nxf, g.nyf, g.nzf, g.nx, g.ny, g.nz, g.sx, g.sy, g.sz, g.ldx, g.ldy}),
              (std::vector<I8>{w.nxf, w.nyf, w.nzf, w.nx, w.ny, w.nz, w.sx, w.sy, w.sz, w.ldx, w.ldy}));
  }
}

// The edges ask for 0.1 / (2/3) = 0.15 points, less than one. x and y end at 1, but z ends at 2.
TEST_F(FftParams, TinyCellGivesSmallestLengths) {
  const R8 cell[9] = {0.1, 0.1, 0.1, 90, 90, 90, 10, 10, 10};
  FftGrid g;
  ASSERT_TRUE(xfgrid(g, cell, 2.0));
  EXPECT_EQ(g.nx, 1);
  EXPECT_EQ(g.ny, 1);
  EXPECT_EQ(g.nz, 2);
}

TEST_F(FftParams, UnusableSettingsAreReported) {
  FftGrid g;
  // A marker value: a refused call must leave the caller's nx as it was, which is checked after
  // the first and the last refusal.
  g.nx = -7;
  bool ok = true;
  std::string out = capture_returning([&] { ok = xfgrid(g, CELL_567, 0.0); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(g.nx, -7);
  EXPECT_NE(out.find(" %XFGRID error encountered: MAPResolution is not set."), std::string::npos) << out;

  coxfft.grid = 0.0;
  out = capture_returning([&] { ok = xfgrid(g, CELL_567, 2.0); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("%XFGRID error encountered: FFT GRID must be above zero."), std::string::npos) << out;

  // GRID goes back to a usable value so that PRIMe is the one bad setting left; otherwise the GRID
  // report would come again.
  coxfft.grid = 1.0 / 3.0;
  ioxfft.prime = 1;
  out = capture_returning([&] { ok = xfgrid(g, CELL_567, 2.0); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("%XFGRID error encountered: FFT PRIMe must be at least 2."), std::string::npos) << out;
  EXPECT_EQ(g.nx, -7);
}

TEST_F(FftParams, GridsBeyondWhatCanBeHeldAreRefused) {
  struct Case {
    const char* name;
    R8 cell[9];
    R8 dmin, grid;
    I8 memory;
    const char* report;
  };
  const R8 big = 3e9, edge = 2147483647.0;
  // Points per axis are edge / (dmin * grid), so 100 / (0.01 / 3) = 30000. For 1e-300 the count
  // fits no 64-bit integer and is printed in exponent form. The 4500000000 row reports the lengths
  // before rounding, with z still 1, whereas the 2^31 row reports the rounded grid, with z at 2.
  const Case cases[] = {
      {"MAPResolution 0.01 in a 100 A cell", {100, 100, 100, 90, 90, 90, 0.01, 0.01, 0.01}, 0.01, 1.0 / 3, 500000,
       " %XFFT-ERR: grid of 30000 x 30000 x 30000 points is more than the memory can hold:"},
      // Fewer points than the heap's largest block, more than any machine
      // holds at 4 bytes a point (1.5 TB, 6.2 TB).
      {"MAPResolution 0.01 in a 24 A cell", {24, 24, 24, 90, 90, 90, 1 / 24.0, 1 / 24.0, 1 / 24.0}, 0.01, 1.0 / 3,
       500000, " %XFFT-ERR: grid of 7200 x 7200 x 7200 points is more than the memory can hold:"},
      {"an axis of 1e8 A", {24, 24, 1e8, 90, 90, 90, 1 / 24.0, 1 / 24.0, 1e-8}, 1.0, 1.0 / 3, 500000,
       " %XFFT-ERR: grid of 72 x 72 x 300000000 points is more than the memory can hold:"},
      {"a resolution of 1e-300 A", {100, 100, 100, 90, 90, 90, 0.01, 0.01, 0.01}, 1e-300, 1.0 / 3, 500000,
       " %XFFT-ERR: grid of 3.00E+302 x 3.00E+302 x 3.00E+302 points is more than the memory can hold:"},
      {"an axis longer than a transform", {big, 1, 1, 90, 90, 90, 1 / big, 1, 1}, 2.0, 1.0 / 3, 500000,
       " %XFFT-ERR: grid of 4500000000 x 1 x 1 points: an axis of 4500000000 points is longer than the FFT can "
       "take:"},
      // 2^31 - 1 is asked for and 2^31, the next admissible length, is one
      // past what the library takes; enough MEMOry leaves it unsplit.
      {"a sub-grid axis one past a transform", {edge, 1, 1, 90, 90, 90, 1 / edge, 1, 1}, 1.0, 1.0, 1000000000000,
       " %XFFT-ERR: grid of 2147483648 x 1 x 2 points: a sub-grid axis of 2147483648 points is longer than the "
       "FFT can take:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coxfft.grid = c.grid;
    ioxfft.memory = c.memory;
    FftGrid g;
    g.nx = -7;
    bool ok = true;
    const std::string out = capture_returning([&] { ok = xfgrid(g, c.cell, c.dmin); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(g.nx, -7);
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
  }
}

TEST_F(FftParams, AutomaticMemory) {
  // At resolution 1.0 the spacing is 1/3, so each axis has 600 points, 2.16e8 in total. That is
  // over 100 times the floor of 2000000, so the derivative call must still leave many sublattices.
  const R8 big[9] = {200, 200, 200, 90, 90, 90, 0.005, 0.005, 0.005};
  const std::string line = " %XFFT-AUTOmem: increasing memory allocation to ";
  loxfft.automemory = true;
  // A derivative calculation only raises MEMOry to the floor.
  FftGrid g;
  // ASSERT_TRUE returns from the lambda, not from the test, so after a failure here the checks
  // below still run.
  std::string out = capture_returning([&] { ASSERT_TRUE(xfgrid_auto(g, big, 1.0, true)); });
  EXPECT_EQ(out, line + "   2000000\n");
  EXPECT_EQ(ioxfft.memory, 2000000);
  EXPECT_GT(g.sx * g.sy * g.sz, 6);
  // A structure-factor calculation multiplies it up until at most 6 sublattices.
  ioxfft.memory = 500000;
  out = capture_returning([&] { ASSERT_TRUE(xfgrid_auto(g, big, 1.0, false)); });
  EXPECT_LE(g.sx * g.sy * g.sz, 6);
  EXPECT_GT(ioxfft.memory, 2000000);
  EXPECT_GE(count_of(out, line), 2);
  // The last value announced has to be the MEMOry actually left in force, printed 10 wide.
  EXPECT_NE(out.find(line + fI(ioxfft.memory, 10) + "\n"), std::string::npos) << out;
  // The raised MEMOry stays: the next calculation says nothing.
  const I8 raised = ioxfft.memory;
  out = capture_returning([&] { ASSERT_TRUE(xfgrid_auto(g, big, 1.0, false)); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(ioxfft.memory, raised);
  // Without AUTOmemory nothing changes.
  loxfft.automemory = false;
  ioxfft.memory = 500000;
  out = capture_returning([&] { ASSERT_TRUE(xfgrid_auto(g, CELL_567, 2.0, false)); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(ioxfft.memory, 500000);
  EXPECT_EQ(g.sz, 2);
}

// An axis of n points resolves indices up to (n - 1) / 2, rounded down. In the third row both k =
// 5 and l = 9 are too large, yet a single report, for y, is expected.
TEST(Xfgrchk, CoarseGridIsReportedOnTheFirstFailingAxis) {
  struct Case {
    I8 h, k, l;
    const char* report;  // nullptr: accepted
  };
  const Case cases[] = {
      {3, -3, 3, nullptr},
      {-4, 0, 0, "Grid in x-direction too coarse (FFT GRID or MAPRes)."},
      {0, 5, 9, "Grid in y-direction too coarse (FFT GRID or MAPRes)."},
      {1, 1, -6, "Grid in z-direction too coarse (FFT GRID or MAPRes)."},
  };
  for (const Case& c : cases) {
    // Grid 8 x 10 x 11 resolves |h| <= 3, |k| <= 4, |l| <= 5. A second,
    // unselected reflection far outside must not count.
    const I8 h[2] = {c.h, 40}, k[2] = {c.k, 40}, l[2] = {c.l, 40}, flags[2] = {1, 0};
    const std::string out = capture_returning([&] { xfgrchk(8, 10, 11, 2, true, flags, h, k, l, nullptr); });
    if (c.report) {
      EXPECT_EQ(count_of(out, " %XFGRCHK error encountered: "), 1) << out;
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
  // Without flags a reflection counts when its value is not negligible.
  const I8 h[2] = {4, 9}, k[2] = {0, 0}, l[2] = {0, 0};
  // The second value is purely imaginary, so a test of the real part alone would miss it. Its
  // index h = 9 just fits 20 points, while 18 points stop at 8.
  const C8 v[2] = {C8(1e-11, 0.0), C8(0.0, 1e-9)};
  std::string out = capture_returning([&] { xfgrchk(20, 8, 8, 2, false, nullptr, h, k, l, v); });
  EXPECT_EQ(out, "");
  out = capture_returning([&] { xfgrchk(18, 8, 8, 2, false, nullptr, h, k, l, v); });
  EXPECT_NE(out.find("Grid in x-direction too coarse"), std::string::npos) << out;
}

// The table holds exp(-i / scale) for i from 0 to 4000 inclusive, hence 4001 elements for a size
// of 4000. With scale = 399.9 the last entry is exp(-10.0025), slightly past 10. The -1.0 fill
// cannot pass for an exponential.
TEST_F(FftParams, ExponentialTable) {
  std::vector<R8> t(4001, -1.0);
  R8 scale = 0.0;
  xflook(4000, t.data(), scale);
  EXPECT_DOUBLE_EQ(scale, 3999.0 / 10.0);
  EXPECT_EQ(t[0], 1.0);
  EXPECT_DOUBLE_EQ(t[1], std::exp(-1.0 / scale));
  EXPECT_DOUBLE_EQ(t[4000], std::exp(-4000.0 / scale));
}

// Signs are dropped, and a zero counts as absent: the result is then the magnitude of the other
// number, or 1 when both are zero, so it stays positive in each row.
TEST(Ilcm, LeastCommonMultiple) {
  struct Case {
    I8 a, b, want;
  };
  const Case cases[] = {{4, 6, 12}, {-4, 6, 12}, {4, -6, 12}, {12, 18, 36}, {1, 1, 1}, {7, 7, 7},
                        {0, 5, 5},  {0, -5, 5},  {3, 0, 3},   {-3, 0, 3},   {0, 0, 1}, {1, 24, 24}};
  for (const Case& c : cases) EXPECT_EQ(ilcm(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace qvx
