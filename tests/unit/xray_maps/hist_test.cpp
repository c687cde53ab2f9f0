// Density histograms: slot counting at its edges, the cutoff walk, the
// matching positions and lines, the transformation, the expected histogram
// and its estimator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/hist.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using HistTest = maps_test::MapsTest;
using qvx::I8;
using qvx::R4;
using qvx::R8;
using qvx_test::has_line;
using qvx_test::symbol_value;

// The slot each value lands in (0: not counted), rhomin 1, slot 0.5, 4 slots.
TEST_F(HistTest, CountingSlotEdges) {
  struct Case {
    R4 v;
    I8 slot;
  };
  const R8 nan = std::numeric_limits<R8>::quiet_NaN();
  // Slots are picked by rounding (v - rhomin) / slot to the nearest integer: 1.7 gives 1.4 and
  // slot 1, 1.75 gives 1.5 and slot 2, 3.25 gives 4.5 and falls past slot 4. The value equal to
  // rhomin rounds to 0 but still counts in slot 1, while 0.999 lies below rhomin and is dropped.
  for (const Case& c : {Case{1.0f, 1}, Case{1.7f, 1}, Case{1.75f, 2}, Case{2.99f, 4}, Case{3.2f, 4},
                        Case{3.25f, 0}, Case{0.999f, 0}, Case{static_cast<R4>(nan), 0}, Case{1e30f, 0}}) {
    SCOPED_TRACE(c.v);
    std::vector<I8> counts(5, 0), flags{1, 0};
    const R4 map[2] = {c.v, 1.0f};  // the second point is not selected
    qvx::xmhista(4, flags, map, 1.0, 0.5, counts);
    for (I8 i = 1; i <= 4; ++i) EXPECT_EQ(counts[static_cast<std::size_t>(i - 1)], i == c.slot ? 1 : 0) << i;
    // The fifth element is beyond the four slots, so values above the top must not spill into it.
    EXPECT_EQ(counts[4], 0);
  }
}

// The walk runs down from the top slot, adding counts until at least (1 - lowf) * nselect points
// lie at or above it. That slot's density, rhomin + slot number * slot width, becomes the cutoff
// and the running sum becomes nprot. In the last case 5 of 10 points are needed: slot 3 gives 3,
// slot 2 brings the sum to 6, so the cutoff is 10 + 2 * 2 = 14.
TEST_F(HistTest, CutoffWalk) {
  struct Case {
    std::vector<I8> counts;  // mbins = size - 1
    I8 nselect;
    R8 lowf, cutoff;
    I8 nprot;
  };
  const Case cases[] = {
      {{0, 0, 10, 0}, 10, 0.5, 10.0 + 3 * 2.0, 10},  // all in the top slot: the walk stops at once
      {{1, 2, 3, 0}, 6, 1.0, 10.0 + 4 * 2.0, 0},     // nothing need lie above: one past the top
      {{1, 1, 1, 0}, 8, 0.1, 10.0 + 1 * 2.0, 3},     // fewer in the slots than needed: slot 1
      {{4, 3, 3, 0}, 10, 0.5, 10.0 + 2 * 2.0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lowf);
    R8 cutoff = 0;
    // Starting from -1 shows that an expected nprot of 0 was really written by the call.
    I8 nprot = -1;
    testing::internal::CaptureStdout();
    // The counts vector carries one element more than there are slots, hence size - 1.
    qvx::xmhicut(static_cast<I8>(c.counts.size()) - 1, c.counts, c.nselect, 10.0, 2.0, c.lowf, cutoff, nprot);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(cutoff, c.cutoff);
    EXPECT_EQ(nprot, c.nprot);
    // The cutoff is published under two symbols, CUTOFF and RESULT, which must agree with the
    // output argument.
    EXPECT_DOUBLE_EQ(symbol_value("CUTOFF"), c.cutoff);
    EXPECT_DOUBLE_EQ(symbol_value("RESULT"), c.cutoff);
    EXPECT_DOUBLE_EQ(symbol_value("NPROT"), static_cast<R8>(c.nprot));
    EXPECT_NE(out.find("% of the selected density points are below cutoff="), std::string::npos) << out;
  }
}

// The three calls belong in this order: xmpstin sets the starting values, xmpstat folds in the
// selected points, xmpstou prints. With both flags 0 nothing is folded in, so min and max keep
// their starting values of 1e10 and -1e10, and the count of 0 selects the message instead of the
// average.
TEST_F(HistTest, StatisticsOfNoPointReportAndPrintNothing) {
  qvx::MapStats s;
  qvx::xmpstin(s);
  std::vector<I8> flags{0, 0};
  const R4 map[2] = {1, 2};
  qvx::xmpstat(flags, map, s);
  testing::internal::CaptureStdout();
  qvx::xmpstou(0, s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("XMPST: average"), std::string::npos);
  EXPECT_NE(out.find("Number of selected elements is zero."), std::string::npos) << out;
  EXPECT_EQ(s.min, 1e10);
  EXPECT_EQ(s.max, -1e10);
}

// Matching result for n observed slots. x is read from 1, with x[0] = 0 as the origin, while slot
// j has its line in a[j-1] and b[j-1]. The vectors hold n + 1 elements each.
struct Lines {
  std::vector<R8> x, a, b;
};

Lines matching(const std::vector<R8>& h1, const std::vector<R8>& h2, R8 slot = 0.5, R8 rhomin = 1.0) {
  const I8 n = static_cast<I8>(h1.size());
  Lines l{std::vector<R8>(h1.size() + 1), std::vector<R8>(h1.size() + 1), std::vector<R8>(h1.size() + 1)};
  qvx::xmhmatc(n, static_cast<I8>(h2.size()), h1, h2, l.x, l.a, l.b, slot, rhomin);
  return l;
}

// Slot j is matched to the position in the expected histogram where its cumulative sum equals the
// observed sum through slot j, interpolated within a slot. For {50, 0, 50} against {25, 50, 25},
// the sum 50 is met by all of slot 1 and half of slot 2, so x = 1.5. The empty slot adds nothing
// and stays at 1.5. Once the expected sum runs out, positions may pass the last slot, as the 5
// from a four-slot table shows.
TEST_F(HistTest, MatchingPositions) {
  struct Case {
    const char* what;
    std::vector<R8> h1, h2, x;  // x(1..n)
  };
  const Case cases[] = {
      {"identical", {10, 20, 30, 40}, {10, 20, 30, 40}, {1, 2, 3, 4}},
      {"shifted one slot up", {25, 25, 25, 25, 0}, {0, 25, 25, 25, 25}, {2, 3, 4, 5, 6}},
      {"empty observed slot keeps the position", {50, 0, 50}, {25, 50, 25}, {1.5, 1.5, 3}},
      {"expected used up", {25, 25, 25, 25}, {50, 10, 0, 0}, {0.5, 1.0, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Lines l = matching(c.h1, c.h2);
    EXPECT_EQ(l.x[0], 0.0);
    for (std::size_t j = 1; j <= c.x.size(); ++j) {
      EXPECT_NEAR(l.x[j], c.x[j - 1], 1e-5) << j;
      // The line sends the density slot j stands for to the matched position.
      const R8 v = 1.0 + static_cast<R8>(j) * 0.5;
      EXPECT_NEAR(v * l.a[j - 1] + l.b[j - 1], 1.0 + l.x[j] * 0.5, 1e-9) << j;
      // The slope is the distance between neighbouring matched positions, so an empty observed
      // slot gets slope 0 and its line is constant.
      EXPECT_NEAR(l.a[j - 1], l.x[j] - l.x[j - 1], 1e-12);
    }
  }
}

// A density outside the slots borrows the line of the nearest end slot, but the line is applied to
// the density itself, not to a clamped value: -100 becomes -100 + 1 = -99 and 50 becomes 2 * 50 =
// 100.
TEST_F(HistTest, TransformationClampsToTheEndSlots) {
  // Slot 1 adds 1, slot 2 doubles; unselected points keep their value.
  const std::vector<R8> a{1.0, 2.0}, b{1.0, 0.0};
  std::vector<I8> flags{1, 1, 1, 0};
  R4 map[4] = {-100.0f, 2.0f, 50.0f, 7.0f};
  qvx::xmhtran(2, flags, map, a, b, 1.0, 0.0, true);
  EXPECT_FLOAT_EQ(map[0], -99.0f);
  EXPECT_FLOAT_EQ(map[1], 4.0f);
  EXPECT_FLOAT_EQ(map[2], 100.0f);
  EXPECT_FLOAT_EQ(map[3], 7.0f);
}

TEST_F(HistTest, LagrangeThroughItsNodes) {
  const R8 nodes[4] = {4.5, 3.5, 2.8, 2.2}, values[4] = {1, -2, 0.5, 3};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(qvx::intrpolat(4, nodes, values, nodes[i]), values[i], 1e-12);
  // A cubic is reproduced exactly through four points.
  const R8 cube[4] = {4.5 * 4.5 * 4.5, 3.5 * 3.5 * 3.5, 2.8 * 2.8 * 2.8, 2.2 * 2.2 * 2.2};
  EXPECT_NEAR(qvx::intrpolat(4, nodes, cube, 3.0), 27.0, 1e-10);
  // With no nodes the sum is empty and the result is 0.
  EXPECT_EQ(qvx::intrpolat(0, nodes, values, 3.0), 0.0);
}

TEST_F(HistTest, ExpectedHistogramRange) {
  struct Case {
    R8 d;
    bool ok;
  };
  // Both limits, 4.5 and 0.9, are accepted. NaN compares false with either limit, so a check that
  // only looks for values outside the range would let it through.
  for (const Case& c : {Case{4.5, true}, Case{0.9, true}, Case{2.2, true}, Case{3.3, true}, Case{4.5001, false},
                        Case{0.8999, false}, Case{std::nan(""), false}}) {
    SCOPED_TRACE(c.d);
    // The fill value -7 reveals writes: the element after the 40 slots must keep it on success,
    // and the first slot must keep it on refusal.
    std::vector<R8> h(41, -7.0);
    testing::internal::CaptureStdout();
    const bool ok = qvx::xmhtheo(40, h, c.d, 0.1, -1.0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok) << out;
    if (c.ok) {
      // The slots hold percentages, so they add up to 100 without the extra element.
      EXPECT_NEAR(std::accumulate(h.begin(), h.end() - 1, 0.0), 100.0, 1e-9);
      EXPECT_EQ(h[40], -7.0);
    } else {
      EXPECT_TRUE(has_line(out, " %XMHTHEO-ERR: expected histogram avaliable only from resolution  4.5000 to  0.9000"))
          << out;
      EXPECT_EQ(h[0], -7.0);
    }
  }
}

// A change of only 0.0001 in resolution across 2.2 moves at least one slot by more than 0.01. The
// step is expected behaviour, and smoothing it would fail here.
TEST_F(HistTest, ExpectedHistogramJumpsAtTheTableBoundary) {
  std::vector<R8> at(31), below(31);
  qvx::xmhtheo(30, at, 2.2, 0.1, -1.0);
  qvx::xmhtheo(30, below, 2.1999, 0.1, -1.0);
  R8 diff = 0;
  for (std::size_t i = 0; i < 30; ++i) diff = std::max(diff, std::fabs(at[i] - below[i]));
  EXPECT_GT(diff, 0.01);
}

// The estimator weights each slot's density by its percentage. With everything in h[2], which is
// slot 3, the mean is 1 + 3 * 0.25 = 1.75 and the spread is 0.
TEST_F(HistTest, EstimatorOfOneSlotAndOfNothing) {
  std::vector<R8> h(6, 0.0);
  h[2] = 100.0;
  R8 mean = 0, rms = 1;
  EXPECT_TRUE(qvx::xmhiste(5, h, 0.25, 1.0, mean, rms));
  EXPECT_NEAR(mean, 1.0 + 3 * 0.25, 1e-12);
  EXPECT_NEAR(rms, 0.0, 1e-6);
  // Every slot centre above the model's end: all zero, then the report.
  std::vector<R8> z(11, 0.0);
  testing::internal::CaptureStdout();
  // An all-zero histogram still counts as success for xmhtheo. It is xmhiste that reports it,
  // having no total to divide by.
  EXPECT_TRUE(qvx::xmhtheo(10, z, 4.0, 0.5, 5.0));
  EXPECT_FALSE(qvx::xmhiste(10, z, 0.5, 5.0, mean, rms));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has_line(out, " %XMHISTE-ERR: the expected hsitogram is zero")) << out;
  for (R8 v : z) EXPECT_EQ(v, 0.0);
}

// ---- the statement: refusals and the export file on every path ----------------------------

// The ramp a + 10 b + 100 c in MAP1 and 5 everywhere in MAP2, then the block.
std::string histogram(const std::string& block) {
  return maps_test::xray(std::string(maps_test::P1_SETUP) + " DO (MAP1 = A + 10*B + 100*C) (TRUE)\n" +
                         " DO (MAP2 = 5) (TRUE)\n" + block);
}

// Maps are numbered from 1, so map m has its heap entry at m - 1. The map must already hold
// values.
R8 map_sum(I8 m) {
  const R4* v = qvx::hp<R4>(qvx::ixcryst.map_real_heap[m - 1]);
  R8 s = 0;
  for (I8 k = 0; k < qvx::ixcryst.brick_points; ++k) s += v[k];
  return s;
}

// Asks by name whether a unit currently holds the file. The unit starts at -1, so an inquiry that
// finds none yields false.
bool open_now(const std::string& path) {
  I8 len = 0, unit = -1;
  bool opened = false, formatted = false, write = false;
  std::string p = path;
  qvx::vinqre("FILE", p.data(), static_cast<I8>(p.size()), len, opened, formatted, write, unit);
  return opened && unit > 0;
}

// The cases share one export path, and each must leave it closed before the next opens it, whether
// the statement was refused or finished.
TEST_F(HistTest, StatementRefusalsLeaveTheMapAndCloseTheExportFile) {
  struct Case {
    const char* what;
    std::string words;
    const char* line;  // printed
    bool table;
  };
  const std::string file = qvx_test::scratch_dir() + "/hist_export.dat";
  const Case cases[] = {
      {"undeclared source", "FROM=NOSUCH", " %XMHISTO-ERR: real space object NOSUCH not declared.", false},
      {"flat map", "FROM=MAP2", " %XMHISTO-ERR:  a complete flat map.", false},
      {"matching without a target", "FROM=MAP1 MATCh SLOT=5", "%XMHISTO-ERR: MATCh needs DATA= or MODEl=PRED.",
       false},
      {"no slot left", "FROM=MAP1 RHOMIN=500 RHOMAX=100 SLOT=5", "%XMHISTO-ERR: MBINS must be at least 1.", false},
      {"resolution outside the tables", "FROM=MAP1 MODEl=PRED HRESolution=0.5",
       " %XMHTHEO-ERR: check the resolution (HRESO)   0.5000", false},
      {"a histogram", "FROM=MAP1", " XMHISTP: total grid-points within histogram slots     1000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = histogram(" HISTogram " + c.words + " EXPOrt=" + file + " END");
    EXPECT_TRUE(has_line(out, c.line)) << out;
    EXPECT_EQ(out.find("Density Histogram") != std::string::npos, c.table) << out;
    EXPECT_FALSE(open_now(file)) << out;
    // The ramp takes the values 0 to 999 once each, which sum to 999 * 1000 / 2 = 499500. Integers
    // this small are exact in R4, so the sum shows any change to the map.
    EXPECT_DOUBLE_EQ(map_sum(1), 499500.0);
  }
}

// Failing to open the export file is not a refusal: the message appears and the table is still
// printed.
TEST_F(HistTest, UnopenableExportFileIsReportedAndTheHistogramStillPrinted) {
  const std::string out = histogram(" HISTogram FROM=MAP1 EXPOrt=" + qvx_test::scratch_dir() + "/no/such/dir/h.dat END");
  EXPECT_NE(out.find("cannot open histogram export file."), std::string::npos) << out;
  EXPECT_NE(out.find("Density Histogram"), std::string::npos) << out;
}

}  // namespace
