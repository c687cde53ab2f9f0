// The grid-point symmetry image and the carrying of grid points into the map
// asymmetric unit.
#include <gtest/gtest.h>

#include <string>

#include "engine/app/main_program.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::GridBrick;
using qvx::I8;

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
