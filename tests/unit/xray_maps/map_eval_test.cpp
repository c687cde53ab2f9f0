// The map-point evaluator, GAVE, the assignment into maps and DO's map loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R4;
using qvx_test::has_line;
using qvx_test::symbol_value;

// A 10 x 10 x 10 grid in P1 with the maps M1, M2 and X declared.
struct MapEval : qvx_test::XrayBlockTest {
  void SetUp() override {
    XrayBlockTest::SetUp();
    qvx_test::xray_block("A=10 B=10 C=10 MAPResolution=3 DECLare NAME=M1 DOMAin=REAL END "
                         "DECLare NAME=M2 DOMAin=REAL END DECLare NAME=X DOMAin=REAL END END");
  }
  static R4 at(const char* map, I8 a, I8 b, I8 c) {
    return qvx::hp<R4>(qvx::ixcryst.map_real_heap[qvx::find_map(map) - 1])[qvx::brick_index(a, b, c)];
  }
};

TEST_F(MapEval, DoOverMapPointsWithCoordinatesIndicesAndChainedComparisons) {
  const std::string out = qvx_test::xray_block("DO (M1 = X*Y + Z + 100*MULT) (ALL) DO (X = 7) (ALL) "
                                               "DO (M2 = A) (0.2 < X < 0.5) END");
  EXPECT_TRUE(has_line(out, " Total of       200 map elements were selected.")) << out;
  EXPECT_EQ(symbol_value("SELECT"), 200.0);
  EXPECT_FLOAT_EQ(at("M1", 0, 4, 3), 100.3F) << "X at a = 0 is 0";
  EXPECT_FLOAT_EQ(at("M1", 5, 4, 3), 100.5F);
  // X in an expression is the coordinate, never the map named X.
  EXPECT_FLOAT_EQ(at("X", 5, 4, 3), 7.0F);
  EXPECT_FLOAT_EQ(at("M2", 3, 0, 0), 3.0F);
  EXPECT_FLOAT_EQ(at("M2", 5, 0, 0), 0.0F) << "first assignment zero-fills the points not selected";
  qvx_test::xray_block("DO (M2 = 1) ((0.2 < X) AND (X < 0.5)) END");
  EXPECT_EQ(symbol_value("SELECT"), 200.0);
}

// INTEGRATE, ADD and MULTIPLY run over map points with the loop variable
// beside the point's own words.
TEST_F(MapEval, LoopFunctionsOverMapPoints) {
  qvx_test::xray_block("DO (M1 = ADD[_I,1,3,1](_I*A)) (ALL) "
                       "DO (M2 = MULTIPLY[_I,1,4,1](_I) + INTEGRATE[_X,0,1,0.5](_X)) (ALL) END");
  EXPECT_FLOAT_EQ(at("M1", 2, 5, 7), 12.0F) << "(1 + 2 + 3) * 2";
  EXPECT_FLOAT_EQ(at("M1", 0, 1, 1), 0.0F);
  EXPECT_FLOAT_EQ(at("M2", 3, 3, 3), 24.5F) << "24 + 0.5 * (0/2 + 0.5 + 1/2)";
}

TEST_F(MapEval, ReadingMapsWithoutDataOrUnknownNamesIsReported) {
  qvx_test::xray_block("DO (M1 = 1) (ALL) END");
  const std::string out = qvx_test::xray_block("DO (M1 = M2) (ALL) END");
  EXPECT_TRUE(has_line(out, " %XMDOEVA-ERR: real space object M2 undefined.")) << out;
  EXPECT_FLOAT_EQ(at("M1", 1, 1, 1), 1.0F) << "the failed statement ends before it stores";
  EXPECT_EQ(out.find("Total of"), std::string::npos) << out;
  // A loop that could not finish ends the statement the same way.
  const std::string loop = qvx_test::xray_block("DO (M1 = ADD[_I,0,1,1e-300](_I)) (ALL) END");
  EXPECT_TRUE(has_line(loop, " %XCSUM error encountered: Too many passes in int/add/mult.")) << loop;
  EXPECT_FLOAT_EQ(at("M1", 1, 1, 1), 1.0F);
}

struct GaveCase {
  const char* name;
  std::vector<double> values, labels, expect;
  double entries;
  const char* report;  // text of the report, or empty
};

TEST_F(MapEval, GaveAveragesOverLabelsPresent) {
  const GaveCase cases[] = {
      {"mixed", {1, 3, 5, 7}, {1, 1, 2, 0}, {2, 2, 5, 7}, 2, ""},
      {"all zero", {1, 3}, {0, 0}, {1, 3}, 0, "Maximum of the integer map is zero."},
      {"negative", {1, 3, 5}, {-1, 2, 2}, {1, 4, 4}, 1, "There are negative entryies in the integer map."},
      // A huge label costs nothing beyond its one sum.
      {"huge label", {2, 4, 9}, {1e9, 1e9, 0}, {3, 3, 9}, 1, "Maximum of the integer map exceeds 1000000."},
  };
  for (const GaveCase& c : cases) {
    const I8 n = static_cast<I8>(c.values.size());
    std::vector<C8> v;
    for (double x : c.values) v.emplace_back(x, -x);
    for (double x : c.labels) v.emplace_back(x, 0.0);
    I8 sp = 2;
    testing::internal::CaptureStdout();
    qvx::xmdogave(sp, 2, n, v.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sp, 1) << c.name;
    for (I8 i = 0; i < n; ++i) EXPECT_EQ(v[i], C8(c.expect[i], -c.expect[i])) << c.name << " point " << i;
    EXPECT_EQ(symbol_value("ENTRY"), c.entries) << c.name;
    EXPECT_EQ(out.find(c.report) != std::string::npos, true) << c.name << "\n" << out;
  }
  I8 sp = 1;
  qvx::xmdogave(sp, 1, 0, nullptr);
  EXPECT_EQ(sp, 1) << "an empty block pops nothing";
  EXPECT_EQ(symbol_value("ENTRY"), 0.0);
}

// While HERMitian is set maps are real: a complex value keeps its real part.
TEST_F(MapEval, RealMapsKeepOnlyTheRealPart) {
  qvx_test::xray_block("DO (M1 = 0) (ALL) END");
  qvx::MapPoints p(1);
  p.a[0] = 2, p.b[0] = 3, p.c[0] = 4;
  const C8 v[1] = {C8(3.5, 4.0)};
  qvx::xmdoass("M1", 1, 1, 1, v, p);
  EXPECT_FLOAT_EQ(at("M1", 2, 3, 4), 3.5F);
  EXPECT_EQ(qvx::ixcryst.map_imag_points, 1);
  EXPECT_FLOAT_EQ(qvx::hp<R4>(qvx::ixcryst.map_imag_heap[qvx::find_map("M1") - 1])[0], 0.0F);
}

// Complex maps (HERMitian cleared) are read with their imaginary parts, and
// their elements are listed with amplitude and phase.
TEST_F(MapEval, ComplexMapElementsAreListedWithAmplitudeAndPhase) {
  qvx::lxcryst.hermitian = 0;
  const std::string out = qvx_test::xray_block("DO (M1 = COMPLEX(A, 1)) (ALL) SHOW (M1) (A = 1 AND B = 0 AND C = 0) END");
  EXPECT_TRUE(has_line(out, " [A=    1  B=    0 C=    0]  Amplitude=       1.4142  Phase=      45.0000")) << out;
  EXPECT_NEAR(symbol_value("PHASE"), 45.0, 1e-6);
  EXPECT_EQ(qvx::ixcryst.map_imag_points, qvx::ixcryst.brick_points);
}

}  // namespace
