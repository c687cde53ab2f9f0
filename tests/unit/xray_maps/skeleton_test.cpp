// SKELeton: nodes, thinning, pruning and their reports, the rebuilt map and
// the skeleton file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::I8;
using qvx::R4;
using qvx_test::has_line;
using qvx_test::symbol_value;
using qvx_test::xray_block;

// A P1 cell on a 1 A grid (20 x 10 x 10) with the map M1 zero everywhere.
struct Skeleton : qvx_test::XrayBlockTest {
  void SetUp() override {
    XrayBlockTest::SetUp();
    xray_block("A=20 B=10 C=10 MAPResolution=3 DECLare NAME=M1 DOMAin=REAL END DO (M1 = 0) (ALL) END");
  }
  static R4 at(I8 a, I8 b, I8 c) {
    return qvx::hp<R4>(qvx::ixcryst.map_real_heap[qvx::find_map("M1") - 1])[qvx::brick_index(a, b, c)];
  }
  static std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

// A tube along a: 13 points of every section exceed MINDen.
TEST_F(Skeleton, TubeIsThinnedPrunedRebuiltAndWritten) {
  const std::string pdb = qvx_test::scratch_dir() + "/tube.pdb";
  const std::string out = xray_block("DO (M1 = 3*EXP(-20*((Y-0.5)^2+(Z-0.5)^2))) (ALL) "
                                     "SKELeton FROM=M1 PDBFile=" + pdb + " MINGraph=5 END END");
  EXPECT_TRUE(has_line(out, "   260 nodes were identified.")) << out;
  EXPECT_EQ(symbol_value("NUMNODES"), 260.0);
  const double remain = symbol_value("THINNODES");
  EXPECT_TRUE(has_line(out, qvx::fI(static_cast<I8>(260 - remain), 6) + " nodes were removed during thinning."));
  EXPECT_TRUE(has_line(out, " | B =5.00   EPDEn= 2.00   MINGraph=   5   MAxGraphStats =  500        |")) << out;
  EXPECT_TRUE(has_line(out, " | FROM = M1                    MaXNodeFrac=   2   SMallED=0.00050     |"));
  const double left = symbol_value("PRUNENODES");
  EXPECT_GE(left, 20.0) << "the tube wraps round the cell: one chain at least as long as the cell";
  EXPECT_GE(symbol_value("BIGCHAIN"), 20.0);
  const std::vector<std::string> recs = lines(pdb);
  ASSERT_EQ(static_cast<double>(recs.size()), left);
  for (const std::string& r : recs) {
    ASSERT_EQ(r.size(), 76U) << r;
    EXPECT_EQ(r.substr(0, 6), "ATOM  ");
    EXPECT_EQ(r.substr(11, 11), " SKEL SKEL ");
    EXPECT_EQ(r.substr(6, 5), r.substr(22, 5)) << "node number twice";
    EXPECT_EQ(r.substr(54, 12), "  1.00  2.00") << "every survivor carries its own blob centre";
    EXPECT_EQ(r.substr(66), std::string(10, ' '));
  }
  const std::string show = xray_block("SHOW MAX (M1) (ALL) END");
  EXPECT_EQ(symbol_value("RESULT"), 2.0) << show;
}

// Nodes exist only above MINDen (held in single precision) and where selected;
// thinning spares dense nodes and dense end points.
TEST_F(Skeleton, NodeThresholdsAndThinningRules) {
  struct Case {
    const char* fill;  // the DO expression for the point (3, 3, 3)
    const char* keys;
    double nodes, survive;
  } const cases[] = {
      {"1.2", "", 0, 0},
      {"1.2000002", "MINGraph=1", 1, 0},    // the next single-precision value; isolated below EPDEn: thinned
      {"3", "MINGraph=1", 1, 1},            // isolated above EPDEn: stays
      {"7", "MINGraph=1 EPDEn=10", 1, 1},   // at MAXDen or above: never thinned
      {"3", "MINGraph=1 SELEction=(A > 3)", 0, 0},
  };
  for (const Case& c : cases) {
    xray_block(std::string("DO (M1 = 0) (ALL) DO (M1 = ") + c.fill + ") (A = 3 AND B = 3 AND C = 3) END");
    const std::string out = xray_block(std::string("SKELeton ") + c.keys + " END END");
    EXPECT_EQ(symbol_value("NUMNODES"), c.nodes) << c.fill << " " << c.keys << "\n" << out;
    EXPECT_EQ(symbol_value("THINNODES"), c.survive) << c.fill << " " << c.keys;
    EXPECT_FALSE(has_line(out, "     1 isolated node was pruned.")) << "MINGraph 1 prunes nothing";
  }
}

// Four nodes on a square, densities rising round it: the first is removed
// (its neighbours stay joined through the others), the rest are end points
// or joints and stay.
TEST_F(Skeleton, ThinningKeepsNeighboursConnected) {
  xray_block("DO (M1 = 3.1) (A = 0 AND B = 0 AND C = 0) DO (M1 = 3.2) (A = 1 AND B = 0 AND C = 0) "
             "DO (M1 = 3.3) (A = 1 AND B = 1 AND C = 0) DO (M1 = 3.4) (A = 0 AND B = 1 AND C = 0) END");
  qvx::timer.wrnlev = 10;  // the node listing and the chain walks are shown
  const std::string out = xray_block("SKELeton MINGraph=1 END END");
  qvx::timer.wrnlev = 5;
  EXPECT_TRUE(has_line(out, "     1 nodes were removed during thinning.")) << out;
  EXPECT_TRUE(has_line(out, "Chain about node#    2 was of length     3"));
  EXPECT_TRUE(has_line(out, "NODE #, XPOS,YPOS,ZPOS, DENSITY, REMOVED"));
  EXPECT_TRUE(has_line(out, "    1  0  0  0 0.27 T")) << "a removed node shows the nearest blob";
  EXPECT_TRUE(has_line(out, "    4  0  1  0 2.00 F"));
  EXPECT_TRUE(has_line(out, "     3 nodes remain after thinning."));
  EXPECT_NEAR(at(0, 0, 0), 2.0 * std::exp(-2.0), 1e-6) << "a removed node takes the nearest blob: 1 A, factor 10/B";
  EXPECT_FLOAT_EQ(at(1, 0, 0), 2.0F);
  EXPECT_FLOAT_EQ(at(0, 1, 0), 2.0F);
}

// Two dense lines of 15 nodes: the remaining-chain line reports chains, not
// nodes; a larger MINGraph prunes both and leaves nothing.
TEST_F(Skeleton, ChainTalliesAndAFeaturelessResult) {
  xray_block("DO (M1 = 7) (B = 2 AND C = 2 AND A < 15) DO (M1 = 7) (B = 6 AND C = 6 AND A < 15) END");
  std::string out = xray_block("SKELeton END END");
  EXPECT_TRUE(has_line(out, "     2 chains with  15 nodes each remain.")) << out;
  EXPECT_TRUE(has_line(out, "A total of     0 nodes were removed during pruning."));
  EXPECT_TRUE(has_line(out, "The largest chain has    15 nodes, 50.0% of the    30 remaining nodes"));
  xray_block("DO (M1 = 7) (B = 2 AND C = 2 AND A < 15) DO (M1 = 7) (B = 6 AND C = 6 AND A < 15) END");
  out = xray_block("SKELeton MINGraph=16 END END");
  EXPECT_TRUE(has_line(out, "     2 chains with  15 nodes each were pruned.")) << out;
  EXPECT_TRUE(has_line(out, "A total of    30 nodes were removed during pruning."));
  EXPECT_TRUE(has_line(out, "WARNING:  all nodes were removed, and none remain."));
  EXPECT_TRUE(has_line(out, " %XSKEleton error encountered: Density map will be featureless.")) << out;
  EXPECT_TRUE(has_line(out, "The largest chain has    15 nodes,  0.0% of the     0 remaining nodes"));
  EXPECT_EQ(symbol_value("PRUNENODES"), 0.0);
  EXPECT_EQ(at(3, 2, 2), 0.0F) << "the map is rebuilt from no node at all";
}

// A run cut short by the node capacity or the branch stack ends the
// statement: the map is not rebuilt and no file is written.
TEST_F(Skeleton, CapacityAndSearchDepthFailuresLeaveTheMap) {
  struct Case {
    const char* keys;
    const char* line;
  } const cases[] = {
      {"MXNF=10", " %XSKEleton error encountered: Too many nodes."},  // 2000 / 10 = 200 < 260 nodes
      {"MXSD=1", " %XSKEleton error encountered: MaXSearchDepth too small."},
  };
  for (const Case& c : cases) {
    const std::string pdb = qvx_test::scratch_dir() + "/cut.pdb";
    std::remove(pdb.c_str());
    xray_block("DO (M1 = 3*EXP(-20*((Y-0.5)^2+(Z-0.5)^2))) (ALL) END");
    const R4 before = at(4, 5, 5);
    const std::string out = xray_block(std::string("SKELeton PDBFile=") + pdb + " " + c.keys + " END END");
    EXPECT_TRUE(has_line(out, c.line)) << c.keys << "\n" << out;
    EXPECT_EQ(at(4, 5, 5), before) << c.keys;
    EXPECT_FALSE(std::ifstream(pdb).good()) << c.keys;
  }
}

TEST_F(Skeleton, EmptyMapReportsZeroCounts) {
  const std::string out = xray_block("SKELeton END END");
  for (const char* line : {"     0 nodes were identified.", "     0 nodes were removed during thinning.",
                           "     0 nodes remain after thinning.", "A total of     0 nodes were removed during pruning.",
                           "Try adjusting parameters.",
                           "The largest chain has     0 nodes,  0.0% of the     0 remaining nodes"})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
}

TEST_F(Skeleton, SettingsOutOfRangeAreRefusedAndNamesChecked) {
  std::string out = xray_block("SKELeton MINGraph=501 MAGS=500 MINGraph=600 MAGS=499 MXNF=0 SMED=0 ? END END");
  EXPECT_TRUE(has_line(out, "WARNING:  value of mingraph must be less than the")) << out;
  EXPECT_TRUE(has_line(out, "value of maxgraphstats.  Now, MINGraph= 501  MAGS= 500"));
  EXPECT_TRUE(has_line(out, " | B =5.00   EPDEn= 2.00   MINGraph= 501   MAxGraphStats =  500        |"));
  EXPECT_TRUE(has_line(out, " | FROM = M1                    MaXNodeFrac=   2   SMallED=0.00050     |"));
  EXPECT_EQ(out.find("unrecognized command"), std::string::npos) << out;
  out = xray_block("SKELeton MXNF=3 SMED=0.25 MAGS=20 MING=21 B=0 ? END END");
  EXPECT_TRUE(has_line(out, " | B =0.00   EPDEn= 2.00   MINGraph=  21   MAxGraphStats =   20        |")) << out;
  EXPECT_TRUE(has_line(out, " | FROM = M1                    MaXNodeFrac=   3   SMallED=0.25000     |"));
  out = xray_block("SKELeton FROM=NOPE FROM=M1 END END");
  EXPECT_TRUE(has_line(out, " %XSKEL-ERR: real space object NOPE not declared.")) << out;
  EXPECT_FALSE(has_line(out, "     0 nodes were identified.")) << "the error holds to the end of the block";
  xray_block("DECLare NAME=M2 DOMAin=REAL END END");
  out = xray_block("SKELeton FROM=M2 END END");
  EXPECT_TRUE(has_line(out, " %XSKELeton-ERR: real space object M2 undefined.")) << out;
}

// Without an asymmetric unit nothing is computed; the block is still read.
struct SkeletonNoMaps : qvx_test::XrayBlockTest {};

TEST_F(SkeletonNoMaps, NothingIsComputed) {
  const std::string out = xray_block("SKELeton MINGraph=3 END END");
  EXPECT_TRUE(has_line(out, " %SKELETON error encountered: No maps are defined.")) << out;
  EXPECT_FALSE(has_line(out, "     0 nodes were identified."));
}

}  // namespace
