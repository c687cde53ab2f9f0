// The map grid and the map asymmetric unit, built through DO on a map.
#include <gtest/gtest.h>

#include <string>

#include "engine/app/main_program.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sizes.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::I8;
using qvx_test::has_line;

struct MapUnit : qvx_test::XrayBlockTest {
  // A fresh engine, then a block that builds the unit through DO on a map.
  std::string build(const std::string& setup) {
    qvx::engine_reset();
    qvx::timer.bomlev = -6;
    return qvx_test::xray_block(setup + " DECLare NAME=RHO DOMAin=REAL END DO (RHO = 0) (ALL) END");
  }
  static I8 mask(I8 a, I8 b, I8 c) {
    const I8* lo = qvx::ixcryst.brick_low;
    const I8* hi = qvx::ixcryst.brick_high;
    const I8 na = hi[0] - lo[0] + 1, nb = hi[1] - lo[1] + 1;
    return qvx::hp<I8>(qvx::ixcryst.asu_index_heap)[(a - lo[0]) + (b - lo[1]) * na + (c - lo[2]) * na * nb];
  }
};

struct GridCase {
  const char* name;
  std::string setup;
  I8 n[3];
  I8 sub[3];
};

TEST_F(MapUnit, GridHonoursResolutionSymmetryFactorsEdgesAndMemory) {
  const GridCase cases[] = {
      // s = 1.5: 15 along b, and the screw translation asks for a multiple of 2.
      {"screw along b", "A=9 B=10 C=11 SYMMetry=(-X,Y+1/2,-Z) MAPResolution=2", {15, 16, 16}, {15, 16, 16}},
      // b and c within 1e-4 A share a count although their start counts are 14 and 15.
      {"equal edges", "A=7 B=9.99996 C=10.00005 MAPResolution=2", {10, 16, 16}, {10, 16, 16}},
      {"coarse minimum", "A=5 B=5 C=5 MAPResolution=100", {2, 2, 2}, {2, 2, 2}},
      // Start counts 100 and MEMOry 500000: c is split once into two sub-grids of 50.
      {"memory split", "A=100 B=100.3 C=100.6 MAPResolution=3", {100, 100, 100}, {100, 100, 50}},
      {"grid factor", "A=10 B=13 C=17 MAPResolution=3 FFT XGRIdfactor=3 END", {12, 15, 18}, {12, 15, 18}},
  };
  for (const GridCase& c : cases) {
    build(c.setup);
    const I8 n[3] = {qvx::ixcryst.NA, qvx::ixcryst.NB, qvx::ixcryst.NC};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(n[i], c.n[i]) << c.name << " axis " << i;
      EXPECT_EQ(qvx::ixcryst.sublattice[i], c.sub[i]) << c.name << " axis " << i;
    }
    EXPECT_EQ(qvx_test::symbol_value("NB"), static_cast<double>(c.n[1])) << c.name;
  }
}

TEST_F(MapUnit, AutomemoryAndRefusedGridFactor) {
  std::string out = build("A=10 B=10 C=10 MAPResolution=3 FFT AUTOmemory=TRUE END");
  EXPECT_TRUE(has_line(out, " %XMAPASU-AUTOmem: increasing memory allocation to    2000000")) << out;
  EXPECT_EQ(qvx::ioxfft.memory, 2000000);
  out = build("A=10 B=10 C=10 MAPResolution=3 FFT XGRIdfactor=7 END");
  EXPECT_NE(out.find("XGRIdfactor not consistent with PRIMe"), std::string::npos) << out;
  EXPECT_EQ(qvx::ixcryst.NA, 10) << "the factor falls back to 1";
}

// A grid of more points than any heap array can hold is refused before its
// sublattices are searched for or its maps allocated; the statement ends and
// a resolution that can be served builds the unit afterwards.
TEST_F(MapUnit, GridBeyondTheMemoryIsRefused) {
  const std::string out = build("A=100 B=100 C=100 MAPResolution=0.01 DECLare NAME=MAP1 DOMAin=REAL END "
                                "DO (MAP1 = 0) (ALL) MAPResolution=5");
  EXPECT_TRUE(has_line(out, " %XMAPASU-ERR: grid of 30000 x 30000 x 30000 points is more than the memory can hold:"))
      << out;
  EXPECT_EQ(qvx_test::count(out, "XMAPASU: using grid"), 1) << out;
  EXPECT_EQ(qvx::ixcryst.NA, 60);
  EXPECT_NE(qvx::ixcryst.asu_index_heap, 0);
  // Beside a memory of 6 bytes a point, 300^3 points are a grid (4 bytes a
  // point), but the brick of its maps in P1 (a heap word a point) is more
  // than the memory: refused where the brick is formed.
  qvx::limit_heap_bytes(6 * 27000000);
  const std::string brick = build("A=100 B=100 C=100 MAPResolution=1");
  qvx::limit_heap_bytes(INT64_MAX);
  EXPECT_NE(brick.find(" %XASUDEF-ERR: the brick of 27000000 map points is more than the memory can hold:"),
            std::string::npos)
      << brick;
  EXPECT_EQ(qvx::ixcryst.asu_index_heap, 0);
}

struct UnitCase {
  const char* name;
  std::string setup;
  std::string line;  // a line the build prints
  I8 lo[3], hi[3];
  I8 points;  // asymmetric-unit points; -1: no index map
};

TEST_F(MapUnit, BrickBoundsTilingAndIllegalDefinitions) {
  const std::string p1 = "A=10 B=10 C=10 MAPResolution=3 ";
  const std::string p21 = "A=10 B=10 C=10 SYMMetry=(-X,Y+1/2,-Z) MAPResolution=2 ";
  const std::string eight = "A=8 B=8 C=8 MAPResolution=3 ";
  const UnitCase cases[] = {
      {"P1 brick", p1 + "ASYMmetric=(0<=X<1 and 0<=Y<1 and 0<=Z<1)",
       "   A=     0,...,     9  B=     0,...,     9  C=     0,...,     9", {0, 0, 0}, {9, 9, 9}, 1000},
      {"P1 line", p1, " Maps will be stored in P1:", {0, 0, 0}, {9, 9, 9}, 1000},
      {"P21 half", p21 + "ASYMmetric=(0<=X<1 and 0<=Y<1/2 and 0<=Z<1)", " Minimum brick that covers asymmetric unit:",
       {0, 0, 0}, {15, 7, 15}, 2048},
      {"P21 no unit", p21, " %XASUDEF-warning: excessive memory and CPU usage may occur.", {0, 0, 0}, {15, 15, 15},
       2048},
      {"P21 quarter", p21 + "ASYMmetric=(0<=X<1 and 0<=Y<1/4 and 0<=Z<1)",
       " %XMDOAS3 error encountered: Asymmetric map unit is incompatible with symmetry operators.", {0, 0, 0},
       {15, 3, 15}, 1024},
      {"strict upper", eight + "ASYMmetric=(0<=X<1/2 and 0<=Y<1 and 0<=Z<1)", "", {0, 0, 0}, {3, 7, 7}, 256},
      {"inclusive upper", eight + "ASYMmetric=(0<=X<=1/2 and 0<=Y<1 and 0<=Z<1)", "", {0, 0, 0}, {4, 7, 7}, 320},
      // A strict bound between two planes keeps the plane below it: 7/10 < 3/4.
      {"strict off-plane", p1 + "ASYMmetric=(0<=X<3/4 and 0<=Y<1 and 0<=Z<1)", "", {0, 0, 0}, {7, 9, 9}, 800},
      {"strict lower", eight + "ASYMmetric=(1/2<X<1 and 0<=Y<1 and 0<=Z<1)", "", {5, 0, 0}, {7, 7, 7}, 192},
      // Bounded only through X<=Y: the brick spans -N..N along a before folding.
      {"general form", eight + "ASYMmetric=(X<=Y and 0<=Y<1 and 0<=Z<1)", "", {-8, 0, 0}, {8, 7, 7}, 512},
      {"greater than", p1 + "ASYMmetric=(X>0)",
       " %XASEVAL error encountered: Illegal expression for asymmetric unit.", {-10, -10, -10}, {10, 10, 10}, -1},
      {"or", p1 + "ASYMmetric=(X<1 OR Y<1)", " %XASEVAL error encountered: Illegal expression for asymmetric unit.",
       {-10, -10, -10}, {9, 9, 10}, -1},
      {"max of five", p1 + "ASYMmetric=(MAX(X,Y,Z,X,Y)<1)",
       " %XASEVAL error encountered: MASYMM exceeded.  Too many arguments for MAX function.", {-10, -10, -10},
       {10, 10, 10}, -1},
  };
  for (const UnitCase& c : cases) {
    const std::string out = build(c.setup);
    if (!c.line.empty()) {
      EXPECT_TRUE(has_line(out, c.line)) << c.name << "\n" << out;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(qvx::ixcryst.brick_low[i], c.lo[i]) << c.name << " axis " << i;
      EXPECT_EQ(qvx::ixcryst.brick_high[i], c.hi[i]) << c.name << " axis " << i;
    }
    if (c.points < 0) {
      EXPECT_EQ(qvx::ixcryst.asu_index_heap, 0) << c.name;
    } else {
      EXPECT_EQ(qvx::ixcryst.asu_points, c.points) << c.name;
    }
  }
}

TEST_F(MapUnit, BothWarningsPrecedeStorageInP1) {
  const std::string out = build("A=10 B=10 C=10 SYMMetry=(-X,Y+1/2,-Z) MAPResolution=2");
  const auto first = out.find(" %XASUDEF-warning: no asymmetric unit for maps specified.\n");
  const auto second = out.find(" %XASUDEF-warning: excessive memory and CPU usage may occur.\n");
  const auto p1 = out.find(" Maps will be stored in P1:\n");
  ASSERT_NE(p1, std::string::npos) << out;
  EXPECT_LT(first, second) << out;
  EXPECT_LT(second, p1) << out;
}

// A twofold axis of P2 holds points that the operator keeps in place.
TEST_F(MapUnit, SpecialPositionsCountTheirStabiliser) {
  const std::string out = build("A=10 B=10 C=10 SYMMetry=(-X,Y,-Z) MAPResolution=3 "
                                "ASYMmetric=(0<=X<=1/2 and 0<=Y<1 and 0<=Z<1)");
  EXPECT_EQ(out.find("XMDOAS3"), std::string::npos) << out;
  EXPECT_EQ(mask(0, 3, 0), 2);
  EXPECT_EQ(mask(5, 3, 5), 2);
  EXPECT_EQ(mask(1, 3, 2), 1);
  EXPECT_EQ(qvx::ixcryst.asu_points, 10 * (4 * 10 + 2 * 6));
}

TEST_F(MapUnit, DefinitionIsListedInReversePolishNotation) {
  const std::string out = qvx_test::xray_block("ASYMmetric=(0<=X<1/2) ASYMmetric=? END");
  EXPECT_TRUE(has_line(out, " Definition of asymmetric unit (in RPN notation).")) << out;
  EXPECT_TRUE(has_line(out, " level | command     |   type |  #args |              constants")) << out;
  EXPECT_TRUE(has_line(out, "   2 [X   ;    ;    ;    ] DP MP  0 [  0.0  0.0 ;  0.0  0.0 ;  0.0  0.0 ;  0.0  0.0]"))
      << out;
  // A failed definition leaves none: maps are stored in P1.
  qvx_test::xray_block("ASYMmetric=(X) END");
  EXPECT_EQ(*qvx::asu_program().count, 0);
  EXPECT_EQ(*qvx::asu_program().depth, 1);
}

}  // namespace
