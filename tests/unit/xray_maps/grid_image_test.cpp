// The grid-point symmetry image and the carrying of grid points into the map
// asymmetric unit; a map stored in P1 over one period against the same map
// over a wider brick, which reaches the unit through the operators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::GridBrick;
using qvx::I8;
using qvx::R4;

struct ImageCase {
  const char* name;
  I8 op[3][4];
  I8 p[3];
  I8 want[3];
};

// A grid of 10 x 8 x 12 with a brick that starts at (-2, 1, 0).
TEST(GridImage, ImageFollowsTheIntegerFormula) {
  GridBrick g;
  const I8 n[3] = {10, 8, 12}, lo[3] = {-2, 1, 0}, hi[3] = {7, 8, 11};
  for (int r = 0; r < 3; ++r) g.n[r] = n[r], g.lo[r] = lo[r], g.hi[r] = hi[r];
  const ImageCase cases[] = {
      // The identity folds a point into lo..lo+n-1 along each axis.
      {"identity", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {-5, 0, 25}, {5, 8, 1}},
      // 1/2 on a grid of 10 is 5 steps; -x, -y and z+1/2 from negative indices.
      {"screw", {{-1, 0, 0, 12}, {0, -1, 0, 0}, {0, 0, 1, 12}}, {3, -2, -7}, {2, 2, 11}},
      // 1/3 on 10 is 80/24: truncated to 3 steps, not rounded.
      {"third truncates", {{1, 0, 0, 8}, {0, 1, 0, 8}, {0, 0, 1, 8}}, {0, 0, 0}, {3, 2, 4}},
      // A rotation mixing axes: (y, x - y, z).
      {"mixing", {{0, 1, 0, 0}, {1, -1, 0, 0}, {0, 0, 1, 0}}, {4, 9, 3}, {-1, 3, 3}},
  };
  for (const ImageCase& c : cases) {
    I8 out[3];
    qvx::grid_image(g, c.op, c.p, out);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(out[r], c.want[r]) << c.name << " axis " << r;
  }
}

TEST(GridImage, BrickOffsetIsAFastest) {
  GridBrick g;
  const I8 lo[3] = {-1, 0, 2}, hi[3] = {2, 1, 3};
  const I8 mask[16] = {1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
  for (int r = 0; r < 3; ++r) g.n[r] = 4, g.lo[r] = lo[r], g.hi[r] = hi[r];
  g.rhomask = mask;
  const I8 inside[3] = {2, 1, 3}, zero[3] = {0, 0, 2}, outside[3] = {3, 0, 2};
  EXPECT_EQ(g.offset(inside), 15);
  EXPECT_EQ(g.asu_offset(inside), 15);
  EXPECT_EQ(g.offset(zero), 1);
  EXPECT_EQ(g.asu_offset(zero), -1) << "an index-map entry of 0 is no unit point";
  EXPECT_EQ(g.offset(outside), -1);
}

// Which bricks are carried into the unit by whole periods alone.
TEST(GridImage, OnlyTheIdentityOverOnePeriodWrapsInPeriods) {
  const I8 identity[1][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const I8 shifted[1][3][4] = {{{1, 0, 0, 24}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  std::vector<I8> mask(4 * 3 * 5, 1);
  const auto brick = [&](I8 lo0, I8 hi0) {
    GridBrick g;
    const I8 n[3] = {4, 3, 5};
    for (int r = 0; r < 3; ++r) g.n[r] = n[r], g.lo[r] = 0, g.hi[r] = n[r] - 1;
    g.lo[0] = lo0, g.hi[0] = hi0;
    g.rhomask = mask.data();
    return g;
  };
  EXPECT_TRUE(qvx::wraps_in_periods(brick(0, 3), identity, 1));
  EXPECT_TRUE(qvx::wraps_in_periods(brick(-2, 1), identity, 1)) << "one period that starts anywhere";
  EXPECT_FALSE(qvx::wraps_in_periods(brick(0, 2), identity, 1)) << "less than a period";
  EXPECT_FALSE(qvx::wraps_in_periods(brick(0, 3), shifted, 1)) << "x+1 is the identity only modulo the lattice";
  EXPECT_FALSE(qvx::wraps_in_periods(brick(0, 3), identity, 2)) << "a second operator";
  GridBrick counted = brick(0, 3);
  counted.unit_points = 59;
  EXPECT_FALSE(qvx::wraps_in_periods(counted, identity, 1)) << "a point off the unit, by the count";
  mask[7] = 0;
  EXPECT_FALSE(qvx::wraps_in_periods(brick(0, 3), identity, 1)) << "a point off the unit, by the map";

  const GridBrick g = brick(0, 3);
  I8 v = 0;
  EXPECT_TRUE(qvx::period_index(g, 0, -1, v) && v == 3);
  EXPECT_TRUE(qvx::period_index(g, 0, 7, v) && v == 3);
  EXPECT_FALSE(qvx::period_index(g, 0, -5, v)) << "more than a period away";
  EXPECT_FALSE(qvx::period_index(g, 0, 8, v));
}

// A P1 map stored over one period walks its faces by whole periods; stored
// over a brick one plane wider (the extra plane off the unit) it goes through
// the operators. PEAKpik, MASK and AVERage must give the same results on the
// same unit points either way.
TEST(GridImage, PeriodicShortcutsAgreeWithTheOperatorsPath) {
  struct Result {
    std::string peaks;
    std::vector<std::vector<R4>> maps;  // each map's values at the unit points, in brick order
  };
  const auto run = [](const std::string& asymmetric) {
    qvx::engine_reset();
    qvx::timer.bomlev = -6;
    // Atoms on the faces and at half grid steps, so that spheres and rounding cross the cell's edges.
    maps_test::atoms({{0.2, 5.0, 6.5}, {11.9, 0.3, 12.8}, {6.0, 10.5, 0.0}, {3.5, 3.5, 3.5}});
    qvx_test::xray_block("A=12 B=11 C=13 GAMMa=100 MAPResolution=1.5 " + asymmetric +
                         "\n DECLare NAME=M DOMAin=REAL END DECLare NAME=K DOMAin=REAL END"
                         "\n DECLare NAME=S DOMAin=REAL END DECLare NAME=J DOMAin=REAL END"
                         "\n DO (M = SIN(18.85*X + 1) * COS(25.13*Y) + SIN(12.57*Z) + 0.3*X*Y) (ALL) END");
    Result r;
    r.peaks = qvx_test::xray_block("PEAKpik FROM=M MPEAks=100 END END");
    qvx_test::xray_block(
        "MASK MODE=PROBe PROBe=2.2 SELEction=( all ) TO=S END\n"
        "MASK MODE=PROBe PROBe=2.6 AVERaging=TRUE PARTitions=3 THICkness=0.8 SHRInk=0.5 SELEction=( all ) TO=K END\n"
        "MASK MODE=PROBe PROBe=2.6 AVERaging=TRUE SELEction=( all ) TO=J END\n"
        "AVERage MANIpulate MASK=J MATRix=(0.9 -0.4358899 0)(0.4358899 0.9 0)(0 0 1) CENTer=(4 4 4) END END\n"
        "AVERage FROM=M GROUp MASK=K MATRix=(1 0 0)(0 1 0)(0 0 1) TRANslation=(0 0 0) END\n"
        " GROUp MATRix=(0.9 -0.4358899 0)(0.4358899 0.9 0)(0 0 1) TRANslation=(3 1 0.5) END\n"
        " GROUp MASK=K MATRix=(0 -1 0)(1 0 0)(0 0 1) TRANslation=(-2 4 1) END\nEND\nEND");
    const GridBrick g = qvx::grid_brick();
    for (const char* name : {"M", "K", "S", "J"}) {
      const R4* v = qvx::hp<R4>(qvx::ixcryst.map_real_heap[qvx::find_map(name) - 1]);
      std::vector<R4>& out = r.maps.emplace_back();
      for (I8 k = 0; k < qvx::ixcryst.brick_points; ++k)
        if (g.rhomask[k] > 0) out.push_back(v[k]);
    }
    return r;
  };
  const Result periodic = run("");
  ASSERT_TRUE(qvx::wraps_in_periods(qvx::grid_brick(), qvx::ixcryst.sym_op, qvx::ixcryst.sym_count));
  const Result operators = run("ASYMmetric=(0<=X<=1 and 0<=Y<1 and 0<=Z<1)");
  ASSERT_FALSE(qvx::wraps_in_periods(qvx::grid_brick(), qvx::ixcryst.sym_op, qvx::ixcryst.sym_count));
  EXPECT_NE(periodic.peaks.find("    10"), std::string::npos) << periodic.peaks;
  EXPECT_EQ(periodic.peaks, operators.peaks);
  const char* names[] = {"M", "K", "S", "J"};
  for (std::size_t m = 0; m < periodic.maps.size(); ++m) {
    ASSERT_EQ(periodic.maps[m].size(), operators.maps[m].size()) << names[m];
    std::size_t differ = 0;
    for (std::size_t k = 0; k < periodic.maps[m].size(); ++k)
      differ += std::memcmp(&periodic.maps[m][k], &operators.maps[m][k], sizeof(R4)) != 0;
    EXPECT_EQ(differ, 0u) << names[m];
  }
}

struct CarryToAsu : qvx_test::XrayBlockTest {};

// Every point of a box two cells wide is carried to the one unit point of its
// orbit, and lattice translates land on the same point.
TEST_F(CarryToAsu, EveryBoxPointReachesItsOrbitsUnitPoint) {
  const std::string setups[] = {
      "A=10 B=12 C=14 SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z) "
      "MAPResolution=3 ASYMmetric=(0<=X<1/2 and 0<=Y<=1/2 and 0<=Z<1)",
      "A=10 B=10 C=10 SYMMetry=(-X,Y,-Z) MAPResolution=3 ASYMmetric=(0<=X<=1/2 and 0<=Y<1 and 0<=Z<1)",
  };
  for (const std::string& setup : setups) {
    qvx::engine_reset();
    qvx::timer.bomlev = -6;
    qvx_test::xray_block(setup + " DECLare NAME=RHO DOMAin=REAL END DO (RHO = 0) (ALL) END");
    const GridBrick g = qvx::grid_brick();
    ASSERT_NE(g.rhomask, nullptr) << setup;
    const I8 nsym = qvx::ixcryst.sym_count;
    const auto* ops = qvx::ixcryst.sym_op;
    int bad = 0;
    for (I8 c = -g.n[2]; c < g.n[2] && bad < 5; ++c)
      for (I8 b = -g.n[1]; b < g.n[1]; ++b)
        for (I8 a = -g.n[0]; a < g.n[0]; ++a) {
          const I8 p[3] = {a, b, c};
          const I8 off = qvx::carry_to_asu(g, ops, nsym, p);
          const I8 shifted[3] = {a + g.n[0], b + 2 * g.n[1], c - g.n[2]};
          bool in_orbit = false;
          for (I8 s = 0; s < nsym; ++s) {
            I8 q[3];
            qvx::grid_image(g, ops[s], p, q);
            in_orbit = in_orbit || g.asu_offset(q) == off;
          }
          if (off < 0 || !in_orbit || qvx::carry_to_asu(g, ops, nsym, shifted) != off) {
            ADD_FAILURE() << setup << ": point (" << a << "," << b << "," << c << ") offset " << off;
            ++bad;
          }
        }
    // A unit point is taken as it is.
    const I8 corner[3] = {g.lo[0], g.lo[1], g.lo[2]};
    EXPECT_EQ(qvx::carry_to_asu(g, ops, nsym, corner), 0) << setup;
  }
}

}  // namespace
