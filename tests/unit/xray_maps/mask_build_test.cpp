// Box masks and the symmetry reduction under the envelope masks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "engine/xray/maps/mask_build.hpp"
#include "engine/xray/maps/mask_keys.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::GridBrick;
using qvx::I8;
using qvx::R4;
using qvx::R8;

const std::string setups[] = {
    "A=10 B=12 C=14 SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z) "
    "MAPResolution=3 ASYMmetric=(0<=X<1/2 and 0<=Y<=1/2 and 0<=Z<1)",
    "A=10 B=10 C=10 SYMMetry=(-X,Y,-Z) MAPResolution=3 ASYMmetric=(0<=X<=1/2 and 0<=Y<1 and 0<=Z<1)",
};

GridBrick set_up(const std::string& setup) {
  qvx::engine_reset();
  qvx::timer.bomlev = -6;
  qvx_test::xray_block(setup + " DECLare NAME=RHO DOMAin=REAL END DO (RHO = 0) (ALL) END");
  return qvx::grid_brick();
}

// p carried by operator s (0-based) and lattice shift l, as a grid point.
void carried(const GridBrick& g, I8 s, const I8 p[3], const I8 l[3], I8 q[3]) {
  const auto& op = qvx::ixcryst.sym_op[s];
  for (int r = 0; r < 3; ++r)
    q[r] = op[r][0] * p[0] + op[r][1] * p[1] + op[r][2] * p[2] + op[r][3] * g.n[r] / qvx::SYMBASE + g.n[r] * l[r];
}

struct MaskBuild : qvx_test::XrayBlockTest {};

// Every point of a box two cells wide reaches a unit point, and the operator
// with the lattice shift reported carries the point exactly there.
TEST_F(MaskBuild, ReductionReportsTheLatticeShiftOfItsImage) {
  for (const std::string& setup : setups) {
    const GridBrick g = set_up(setup);
    ASSERT_NE(g.rhomask, nullptr) << setup;
    int bad = 0;
    for (I8 c = -g.n[2]; c < g.n[2] && bad < 5; ++c)
      for (I8 b = -g.n[1]; b < g.n[1]; ++b)
        for (I8 a = -g.n[0]; a < g.n[0]; ++a) {
          const I8 p[3] = {a, b, c};
          I8 q[3], l[3], back[3];
          const I8 s = qvx::mask_reduce(g, p, q, l);
          if (s >= 0) carried(g, s, p, l, back);
          if (s < 0 || g.asu_offset(q) < 0 || back[0] != q[0] || back[1] != q[1] || back[2] != q[2]) {
            ADD_FAILURE() << setup << ": point (" << a << "," << b << "," << c << ")";
            ++bad;
          }
        }
  }
}

// A keyed box mask: each inside point's key carries a point of the box onto
// it, the plain mask has the same inside set, and the inside fraction counts
// every symmetry mate once.
TEST_F(MaskBuild, BoxKeysNameACopyInsideTheBox) {
  const R8 lim[6] = {-0.2, 0.3, 0.1, 0.45, 0.5, 0.9};
  for (const std::string& setup : setups) {
    const GridBrick g = set_up(setup);
    std::vector<R4> keyed(static_cast<std::size_t>(qvx::ixcryst.brick_points), 7.0f);
    std::vector<R4> plain(keyed);
    const qvx::MaskVolume vk = qvx::xfbox(lim, true, keyed.data(), nullptr);
    const qvx::MaskVolume vp = qvx::xfbox(lim, false, plain.data(), nullptr);
    EXPECT_DOUBLE_EQ(vk.inside, vp.inside) << setup;
    EXPECT_NEAR(vk.inside + vk.outside, 1.0, 1e-12) << setup;
    I8 lo[3], hi[3];
    for (int r = 0; r < 3; ++r) {
      lo[r] = std::lround(lim[2 * r] * static_cast<R8>(g.n[r]));
      hi[r] = std::lround(lim[2 * r + 1] * static_cast<R8>(g.n[r]));
    }
    I8 inside = 0, p[3];
    int bad = 0;
    for (p[2] = g.lo[2]; p[2] <= g.hi[2]; ++p[2])
      for (p[1] = g.lo[1]; p[1] <= g.hi[1]; ++p[1])
        for (p[0] = g.lo[0]; p[0] <= g.hi[0]; ++p[0]) {
          const I8 off = g.asu_offset(p);
          if (off < 0) continue;
          const R4 k = keyed[static_cast<std::size_t>(off)];
          EXPECT_EQ(k <= 0, plain[static_cast<std::size_t>(off)] <= 0);
          if (k > 0) continue;
          ++inside;
          I8 s = 0, t[3] = {};
          qvx::mska2m(k, s, t[0], t[1], t[2], qvx::XRMSYM);
          // Some box point x with S_s x + shift = p: search the box.
          bool found = false;
          I8 x[3], q[3];
          for (x[2] = lo[2]; x[2] <= hi[2] && !found; ++x[2])
            for (x[1] = lo[1]; x[1] <= hi[1] && !found; ++x[1])
              for (x[0] = lo[0]; x[0] <= hi[0] && !found; ++x[0]) {
                carried(g, s - 1, x, t, q);
                found = q[0] == p[0] && q[1] == p[1] && q[2] == p[2];
              }
          if (!found && ++bad < 5)
            ADD_FAILURE() << setup << ": key " << k << " at (" << p[0] << "," << p[1] << "," << p[2] << ")";
        }
    EXPECT_GT(inside, 0) << setup;
  }
}

// The box mask as a walk over every point of the ranges writes it: each
// point's first image in the unit marked inside, a later point with the same
// image writing its key over the earlier's. Off-unit brick points keep fill.
std::vector<R4> full_walk(const GridBrick& g, const R8 lim[6], bool averaging, R4 fill) {
  std::vector<R4> out(static_cast<std::size_t>(qvx::ixcryst.brick_points), fill);
  for (I8 k = 0; k < qvx::ixcryst.brick_points; ++k)
    if (g.rhomask[k] > 0) out[static_cast<std::size_t>(k)] = 1.0F;
  I8 lo[3], hi[3], p[3], q[3], l[3];
  for (int r = 0; r < 3; ++r) {
    lo[r] = std::lround(lim[2 * r] * static_cast<R8>(g.n[r]));
    hi[r] = std::lround(lim[2 * r + 1] * static_cast<R8>(g.n[r]));
  }
  for (p[2] = lo[2]; p[2] <= hi[2]; ++p[2])
    for (p[1] = lo[1]; p[1] <= hi[1]; ++p[1])
      for (p[0] = lo[0]; p[0] <= hi[0]; ++p[0]) {
        const I8 s = qvx::mask_reduce(g, p, q, l);
        if (s < 0) continue;
        R8 key = 0.0;
        if (averaging) qvx::mskm2a(s + 1, l[0], l[1], l[2], key, qvx::XRMSYM);
        out[static_cast<std::size_t>(g.asu_offset(q))] = static_cast<R4>(key);
      }
  return out;
}

// Ranges longer than a cell along one, two or three axes (default limits
// included, one plane more than the cell) give the values and keys of the
// walk over every point, also where an operator swaps axes.
TEST_F(MaskBuild, LongRangesGiveTheValuesAndKeysOfTheFullWalk) {
  const std::string p4 = "A=10 B=10 C=8 SYMMetry=(-Y,X,Z) SYMMetry=(-X,-Y,Z) SYMMetry=(Y,-X,Z) MAPResolution=3 "
                         "ASYMmetric=(0<=X<=1/2 and 0<=Y<=1/2 and 0<=Z<1)";
  const R8 boxes[][6] = {
      {0, 1, 0, 1, 0, 1},
      {-1.3, 2.2, 0.1, 0.45, 0.5, 0.9},
      {0.2, 0.35, -0.6, 1.7, -2.05, 0.4},
      {-1, 1, -1.15, 1, -1, 1.05},
      {0.25, 1.3, 0.3, 0.35, 0.6, 0.6},
  };
  for (const std::string& setup : {setups[0], setups[1], p4}) {
    const GridBrick g = set_up(setup);
    ASSERT_NE(g.rhomask, nullptr) << setup;
    for (const auto& lim : boxes)
      for (bool averaging : {false, true}) {
        SCOPED_TRACE(setup + " box from " + std::to_string(lim[0]) + " averaging " + std::to_string(averaging));
        std::vector<R4> got(static_cast<std::size_t>(qvx::ixcryst.brick_points), 7.0F);
        qvx::xfbox(lim, averaging, got.data(), nullptr);
        EXPECT_EQ(got, full_walk(g, lim, averaging, 7.0F));
      }
  }
}

// Limits a billion cells apart (or beyond what a grid index holds) cover the
// cell as the default box does; only their last cell is walked.
TEST_F(MaskBuild, FarLimitsCoverTheCellAsTheDefaultDoes) {
  ASSERT_NE(set_up(setups[1]).rhomask, nullptr);
  const R8 unit[6] = {0, 1, 0, 1, 0, 1};
  std::vector<R4> want(static_cast<std::size_t>(qvx::ixcryst.brick_points), 7.0F);
  const qvx::MaskVolume v = qvx::xfbox(unit, false, want.data(), nullptr);
  EXPECT_NEAR(v.inside, 1.0, 1e-12);
  const R8 far[][6] = {{0, 1e9, 0, 1, 0, 1}, {-1e9, 1e9, -1e9, 1e9, -1e9, 1e9}, {-1e300, 1e300, 0, 1, 0, 1e300}};
  for (const auto& lim : far) {
    SCOPED_TRACE(lim[1]);
    std::vector<R4> got(want.size(), 7.0F);
    qvx::xfbox(lim, false, got.data(), nullptr);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
