// SEARch ROTAtion: its options and their summary, the refusals, the run from
// two section map files (whole-cell and shuffled, formatted and not), the
// published result and the operators it adds to the crystal; the grid that
// cannot be held, in it and in SEARch DIREct.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/xray/core/database.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using qvx::I8;
using qvx::R8;
using qvx_test::has_line;
using qvx_test::symbol_value;

using SearchRotation = qvx_test::XrayBlockTest;

std::string rotation(const std::string& words) { return qvx_test::xray_block("SEARch ROTAtion " + words + " END END"); }

// A 20 A cubic cell on a 20-point grid holding a Gaussian off the origin, in
// the box 0..20 along each axis, or shifted by half a cell.
maps_test::MapFile gaussian(bool shifted, bool formatted = true) {
  maps_test::MapFile m;
  const I8 lo = shifted ? -10 : 0, hi = shifted ? 10 : 20;
  for (int i = 0; i < 3; ++i) m.grid[3 * i] = 20, m.grid[3 * i + 1] = lo, m.grid[3 * i + 2] = hi;
  for (int i = 0; i < 3; ++i) m.cell[i] = 20;
  m.value = [](I8 a, I8 b, I8 c) {
    auto d = [](I8 i) { R8 f = R8(((i % 20) + 20) % 20) / 20.0 - 0.3; return f * f; };
    return 1000.0 * std::exp(-20.0 * (d(a) + d(b) + d(c)));
  };
  m.formatted = formatted;
  return m;
}

TEST_F(SearchRotation, SummaryShowsOrderedRangeAndModes) {
  struct Case {
    std::string words, mode_line, pair_line;
  } cases[] = {
      {"", " | The equidistant Eulerian angle sampling method is used",
       " | T1MIn=     0.00000 T1MAx=     0.00000"},
      {"TPMIn=10 T2MIn=5", " | The quasi-orthogonal Eulerian angle sampling method is used",
       " | TPMIn=    10.00000 TPMAx=     0.00000"},
      {"PSIMIn=7 T2MIn=5", " | The equidistant Eulerian angle sampling method is used",
       " | T1MIn=     7.00000 T1MAx=     0.00000"},
      {"TPMIn=10 T3MAx=4", " | The equidistant Eulerian angle sampling method is used",
       " | T3MIn=     0.00000 T3MAx=     4.00000"},
      {"PHIMAx=3 KAPPAMIn=2", " | The spherical polar angle sampling method is used",
       " | KAPPAMIn=     2.00000 KAPPAMAx=     0.00000"},
  };
  for (const Case& c : cases) {
    const std::string out = rotation("RANGe 20 3 " + c.words + " ?");
    EXPECT_TRUE(has_line(out, c.mode_line)) << c.words << "\n" << out;
    EXPECT_TRUE(has_line(out, c.pair_line)) << c.words << "\n" << out;
    EXPECT_TRUE(has_line(out, " | vector-RANGe-of-P1=    3.00000 to   20.00000")) << out;
  }
  const std::string out = rotation("?");
  for (const char* line : {" -----------rotation search-parameters---------------------------------------",
                           " | DELTa=     0.00000 SELF_symmetry=F FORMatted=T",
                           " | THREshold-of-peaks-of-P1=  500.000000", " | TARGet=PRODuct",
                           " | NPEAks-of-P1=    5000", " | NLISt=     100", " | EPSIlon= 0.20"})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
}

TEST_F(SearchRotation, RefusalsKeepTheSettings) {
  std::string out = rotation("TARGet=CORR TARGet=XYZ ?");
  EXPECT_NE(out.find(" %RSEARCH-ERR: only CORRelation or PRODuct allowed:"), std::string::npos) << out;
  EXPECT_TRUE(has_line(out, " | TARGet=CORRelation")) << out;
  out = rotation("NPEAks=-1 NLISt=-2 ?");
  EXPECT_TRUE(has_line(out, " | NPEAks-of-P1=    5000")) << out;
  EXPECT_TRUE(has_line(out, " | NLISt=     100")) << out;
  EXPECT_NE(out.find("parameter out of range"), std::string::npos) << out;
  // Without the second map nothing runs and nothing is printed.
  const std::string p1 = maps_test::write("p1.map", gaussian(false));
  EXPECT_EQ(rotation("P1INput=" + p1), "");
}

TEST_F(SearchRotation, SymmetryOperatorsJoinTheCrystal) {
  rotation("SYMMetry=(-x,y+1/2,-z)");
  EXPECT_EQ(qvx::ixcryst.sym_count, 2);
}

// Identical maps: the unrotated vectors correlate perfectly whichever way the
// second file is laid out or written; PRODuct is the mean squared height.
TEST_F(SearchRotation, RunsFromBothLayoutsAndForms) {
  const std::string p1 = maps_test::write("p1.map", gaussian(false));
  struct Case {
    maps_test::MapFile second;
    std::string words;
    bool shuffled;
  } cases[] = {
      {gaussian(false), "FORMatted=TRUE", false},
      {gaussian(true), "", true},
  };
  R8 product = 0;
  for (const Case& c : cases) {
    const std::string p2 = maps_test::write("p2.map", c.second);
    std::string out = rotation("P1INput=" + p1 + " P2INput=" + p2 + " THREshold=100 RANGe 2 6 TARGet=CORR SYMBol=r " +
                               c.words);
    EXPECT_EQ(out.find(" RSEARC: shuffling map 2") != std::string::npos, c.shuffled) << out;
    EXPECT_TRUE(has_line(out, "   number of grid points=     1")) << out;
    EXPECT_NEAR(symbol_value("RESULT"), 1.0, 1e-9) << out;
    EXPECT_EQ(symbol_value("R_NLIST"), 1.0);
    out = rotation("P1INput=" + p1 + " P2INput=" + p2 + " THREshold=100 RANGe 2 6");
    if (product == 0) product = symbol_value("RESULT");
    EXPECT_NEAR(symbol_value("RESULT"), product, 1e-9);
  }
  EXPECT_GT(product, 100.0 * 100.0);
  const std::string u1 = maps_test::write("u1.map", gaussian(false, false));
  const std::string u2 = maps_test::write("u2.map", gaussian(true, false));
  rotation("P1INput=" + u1 + " P2INput=" + u2 + " FORMatted=FALSE THREshold=100 RANGe 2 6");
  EXPECT_NEAR(symbol_value("RESULT"), product, 1e-4 * product);  // the text form keeps five digits
}

TEST_F(SearchRotation, NoPeakVectorsScoreZero) {
  const std::string p1 = maps_test::write("p1.map", gaussian(false));
  const std::string out = rotation("P1INput=" + p1 + " P2INput=" + p1 + " THREshold=1e9 DELTa=30 T1MAx=60");
  EXPECT_TRUE(has_line(out, " XPATRT: no peak vectors selected; all values are 0.")) << out;
  EXPECT_TRUE(has_line(out, "   number of grid points=     3")) << out;
  EXPECT_EQ(symbol_value("RESULT"), 0.0);
}

// With the engine's timer on, the four timed steps report; the output files
// named without maps are created empty and closed.
TEST_F(SearchRotation, TimingLinesAndFilesWithoutMaps) {
  const std::string p1 = maps_test::write("p1.map", gaussian(false));
  qvx::timer.timer = 1;
  const std::string out = rotation("P1INput=" + p1 + " P2INput=" + p1 + " THREshold=100 RANGe 2 6");
  qvx::timer.timer = 0;
  for (const char* what : {"P1 peak selection=", "generation of angle grid=", "rotation search=", "cluster analysis="})
    EXPECT_NE(out.find(std::string(" RSEARC: CPU-Time:  ") + what), std::string::npos) << what << "\n" << out;
  const std::string rf = qvx_test::scratch_dir() + "/empty.out";
  rotation("OUTPut=" + rf + " LIST=" + rf + ".lis");
  std::FILE* f = std::fopen(rf.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
  // Both units were given back: the same names open again at once.
  const std::string again = rotation("OUTPut=" + rf + " LIST=" + rf + ".lis");
  EXPECT_EQ(again.find("ERR"), std::string::npos) << again;
}

// DELTa=0.01 over the full range asks for 2.3e13 orientations: both searches
// refuse the grid at once, before the files they name are opened, and score
// nothing.
TEST_F(SearchRotation, AGridThatCannotBeHeldIsRefusedBeforeAnyFile) {
  const std::string p1 = maps_test::write("p1.map", gaussian(false));
  const std::string rf = qvx_test::scratch_dir() + "/refused.out";
  for (const std::string& statement : {"ROTAtion P1INput=" + p1 + " P2INput=" + p1, std::string("DIREct")}) {
    SCOPED_TRACE(statement);
    std::remove(rf.c_str());
    const std::string out = qvx_test::xray_block("SEARch " + statement +
                                                 " DELTa=0.01 T1MAx=360 T2MAx=180 T3MAx=360 OUTPut=" + rf + " END END");
    EXPECT_NE(out.find(" %MAKTHE-ERR: the angle limits and DELTa give at least "), std::string::npos) << out;
    EXPECT_EQ(out.find("number of grid points="), std::string::npos) << out;
    std::FILE* f = std::fopen(rf.c_str(), "r");
    EXPECT_EQ(f, nullptr) << "the output file was created";
    if (f) std::fclose(f);
  }
}

}  // namespace
