// NCS averaging on the ramp map of the 10 A P1 cell: identity and shifted
// copies, the refusals, a lone group, the group table's capacity, and masks
// moved by an operator and back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/average_interp.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using AverageTest = maps_test::MapsTest;
using maps_test::xray;
using qvx::I8;
using qvx::R4;
using qvx::R8;
using qvx_test::has_line;
using qvx_test::symbol_value;

// MAP1 = a + 10 b + 100 c; MASK1 the whole cell inside.
std::string ramp() {
  maps_test::atoms({{5, 5, 5}});
  return std::string(maps_test::P1_SETUP) +
         " DECLare NAME=MASK1 DOMAin=REAL END DECLare NAME=MASK2 DOMAin=REAL END\n"
         " DO (MAP1 = A + 10*B + 100*C) (TRUE)\n MASK TO=MASK1 MODE=FBOX SELEction=( ALL ) END\n";
}

const std::string IDENTITY = "MATRix=(1 0 0)(0 1 0)(0 0 1) TRANslation=(0 0 0)";

const R4* object(const char* name) {
  for (I8 i = 1; i <= qvx::ixcryst.map_count; ++i)
    if (qvx::cxcryst.map_name[i - 1].is(name)) return qvx::hp<R4>(qvx::ixcryst.map_real_heap[i - 1]);
  return nullptr;
}

TEST_F(AverageTest, CopiesCorrelateAndRefusalsAreReported) {
  struct Case {
    const char* what;
    std::string block;
    std::vector<std::string> lines;
    R8 op2, corr;  // NaN: not declared
    R8 sum;        // SHOW SUM of MAP1 afterwards
    std::string before = "";
  };
  const R8 none = std::nan("");
  // v against v shifted by one plane along a, periodic: (3.75 + 8.25 * 10100) / 83333.25.
  const R8 shifted = (3.75 + 8.25 * 10100.0) / 83333.25;
  const Case cases[] = {
      {"identity", "GROUp MASK=MASK1 " + IDENTITY + " END GROUp " + IDENTITY + " END", {}, 1.0, 1.0, 499500},
      {"one step along a", "GROUp MASK=MASK1 " + IDENTITY + " END GROUp MATRix=(1 0 0)(0 1 0)(0 0 1) TRAN=(1 0 0) END",
       {}, shifted, shifted, 499500},
      {"determinant 2",
       "GROUp MASK=MASK1 MATRix=(2 0 0)(0 1 0)(0 0 1) TRAN=(0 0 0) END",
       {" %XMAVRT-ERR: invalid determinant = 2.00000"}, none, 1.0, none},
      {"matrix only", "GROUp MASK=MASK1 MATRix=(1 0 0)(0 1 0)(0 0 1) END", {}, none, none, 499500},
      {"no group", "FROM=MAP1", {}, none, none, 499500},
      {"group 1 without mask", "GROUp " + IDENTITY + " END GROUp MASK=MASK1 " + IDENTITY + " END",
       {" %MAPAVER-ERR: group 1 has no mask."}, none, none, 499500},
      {"lone group", "GROUp MASK=MASK1 " + IDENTITY + " END", {}, none, 1.0, 499500},
      {"undeclared mask", "GROUp MASK=NOSUCH " + IDENTITY + " END",
       {" %MAPAVER-ERR: real space object NOSUCH not declared."}, none, none, 499500},
      {"mask without data", "GROUp MASK=MASK2 " + IDENTITY + " END",
       {" %MAPAVER-ERR: real space object MASK2                undefined."}, none, none, 499500},
      // Gives MASK2 data: the cases above rely on it having none.
      {"empty reference mask", "GROUp MASK=MASK2 " + IDENTITY + " END GROUp " + IDENTITY + " END",
       {" %MAPAVER-WRN: mask of group 2 holds no point."}, 0.0, 0.0, 499500, " DO (MASK2 = 1) (TRUE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = xray(ramp() + c.before + " AVERage " + c.block + " END\n SHOW SUM (MAP1) (TRUE)");
    for (const std::string& l : c.lines) EXPECT_TRUE(has_line(out, l)) << out;
    const R8 op2 = symbol_value("AV_CORR_OP_2"), corr = symbol_value("AV_CORR");
    if (std::isnan(c.op2)) {
      EXPECT_TRUE(std::isnan(op2)) << out;
    } else {
      EXPECT_NEAR(op2, c.op2, 1e-6) << out;
    }
    if (std::isnan(c.corr)) {
      EXPECT_TRUE(std::isnan(corr)) << out;
    } else {
      EXPECT_NEAR(corr, c.corr, 1e-6) << out;
    }
    if (!std::isnan(c.corr)) {
      EXPECT_EQ(symbol_value("AV_CORR_OP_1"), 1.0);
    }
    if (!std::isnan(c.sum)) {
      EXPECT_NEAR(symbol_value("RESULT"), c.sum, 1e-3) << out;
    }
  }
}

TEST_F(AverageTest, IncompleteGroupsAreDroppedWithTheirReason) {
  const std::string out = xray(ramp() + " AVERage GROUp MASK=MASK1 " + IDENTITY + " END GROUp TRAN=(0 0 0) END "
                                        "GROUp MATRix=(1 0 0)(0 1 0)(0 0 1) END GROUp " + IDENTITY + " END ? END");
  EXPECT_NE(out.find("group matrix undefined."), std::string::npos) << out;
  EXPECT_NE(out.find("group translation undefined."), std::string::npos) << out;
  // The two complete groups remain: the listing shows groups 1 and 2, no third.
  EXPECT_TRUE(has_line(out, " | Group    2                                            |")) << out;
  EXPECT_FALSE(has_line(out, " | Group    3                                            |")) << out;
  EXPECT_TRUE(has_line(out, " | Mask = MASK1                                          |")) << out;
  EXPECT_NEAR(symbol_value("AV_CORR_OP_2"), 1.0, 1e-6);
}

TEST_F(AverageTest, TheTableHoldsTwoHundredGroups) {
  std::string block = " AVERage GROUp MASK=MASK1 " + IDENTITY + " END";
  for (int g = 2; g <= 201; ++g) block += "\n GROUp " + IDENTITY + " END";
  const std::string out = xray(ramp() + block + " END");
  EXPECT_TRUE(has_line(out, " %MAPAVER-ERR: maximum number of groups exceeded - increase MXMAVG.")) << out;
  EXPECT_NEAR(symbol_value("AV_CORR_OP_200"), 1.0, 1e-6);
  EXPECT_TRUE(std::isnan(symbol_value("AV_CORR_OP_201")));
}

// Interpolated copies of the ramp under a shift along a: on a grid point the
// value itself, below the cell origin the blend with the plane across it.
TEST_F(AverageTest, InterpolationWrapsAcrossTheCell) {
  xray(ramp());
  const qvx::AverageGrid a = qvx::average_grid();
  struct Case {
    R8 shift;  // A, one grid step each
    I8 at;     // plane a of the point read
    R8 want;   // the copy at (at, 2, 3)
  };
  for (const Case& c : {Case{2.0, 9, 1 + 320}, Case{-0.5, 0, 4.5 + 320}, Case{-0.5, 4, 3.5 + 320},
                        Case{0.25, 9, 6.75 + 320}, Case{-3.0, 1, 8 + 320}}) {
    SCOPED_TRACE(c.shift);
    qvx::NcsOperator op;
    op.t[0] = c.shift;
    std::vector<qvx::GridTransform> t(1);
    qvx::premat(a.g.n, a.nsym, qvx::dxcryst.xrintr, op, qvx::dxcryst.xrtr, t.data(), false, a.ops, a.inverse_rot);
    const std::size_t n = static_cast<std::size_t>(qvx::ixcryst.brick_points);
    std::vector<R4> target(n, 0.0F), copy(n, 0.0F);
    std::vector<I8> count(n, 0);
    qvx::AverageFaults faults;
    const qvx::ForwardResult r = qvx::mavint(a, object("MAP1"), object("MASK1"), t.data(), target.data(),
                                             count.data(), copy.data(), "FORW", faults);
    EXPECT_EQ(r.points, 1000);
    const I8 p[3] = {c.at, 2, 3};
    const I8 k = a.g.offset(p);
    EXPECT_NEAR(copy[k], c.want, 1e-4);
    EXPECT_EQ(target[k], copy[k]);
    EXPECT_EQ(count[k], 1);
  }
}

// The inside points of a mask, as flags over the brick.
std::vector<bool> inside(const R4* mask) {
  std::vector<bool> in(static_cast<std::size_t>(qvx::ixcryst.brick_points));
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = mask[k] <= 0.0F;
  return in;
}

TEST_F(AverageTest, ManipulateByIdentityKeepsTheMask) {
  const std::string out = xray(ramp() + " DO (MASK2 = MASK1) (TRUE) AVERage MANIpulate MASK=MASK1 END END\n"
                                        " SHOW SUM (STEP(0.5 - MASK1)) (TRUE)");
  EXPECT_NEAR(symbol_value("RESULT"), 1000.0, 1e-6) << out;
  EXPECT_EQ(out.find(" MSKTRN-WRN"), std::string::npos) << out;
  EXPECT_EQ(inside(object("MASK1")), inside(object("MASK2")));
}

// A mask moved one grid step along a carries the ramp with it: the new
// inside points take the value one plane back, all others keep theirs.
TEST_F(AverageTest, ManipulateCarriesTheMapWithTheMask) {
  const std::string setup = ramp() + " MASK TO=MASK2 MODE=PROBe PROBe=2.0 SELEction=( ALL ) END\n";
  xray(setup);
  const std::vector<bool> before = inside(object("MASK2"));
  const std::string out = xray(setup + " AVERage MANIpulate MASK=MASK2 MAP=MAP1 TRANslation=(1 0 0) END END");
  const std::vector<bool> after = inside(object("MASK2"));
  const R4* map = object("MAP1");
  const qvx::GridBrick g = qvx::grid_brick();
  I8 moved = 0;
  for (I8 c = 0; c < 10; ++c)
    for (I8 b = 0; b < 10; ++b)
      for (I8 a = 0; a < 10; ++a) {
        const I8 p[3] = {a, b, c}, back[3] = {(a + 9) % 10, b, c};
        const I8 k = g.offset(p);
        EXPECT_EQ(after[k], before[g.offset(back)]) << a << " " << b << " " << c << out;
        const R8 want = after[k] ? static_cast<R8>(back[0] + 10 * b + 100 * c) : static_cast<R8>(a + 10 * b + 100 * c);
        EXPECT_NEAR(map[k], want, 1e-4) << a << " " << b << " " << c;
        moved += after[k];
      }
  EXPECT_GT(moved, 10);
  EXPECT_EQ(out.find(" MSKTRN-WRN"), std::string::npos) << out;
}

// An operator far from a rotation spreads the moved mask over a box no
// machine holds (petabytes): refused with its size before anything is
// allocated, the mask left as it was. A lattice translation beside it moves
// the mask onto its own inside set, as before.
TEST_F(AverageTest, MovedMaskBoxThatCannotBeHeldIsRefused) {
  const std::string far = "MATRix=(-1e12 0 0)(0 1 0)(0 0 1) TRANslation=(0 0 0)";
  const std::string cell = "MATRix=(1 0 0)(0 1 0)(0 0 1) TRANslation=(10 0 0)";
  const std::string refused = " %MAPAVER error encountered: moved mask too large.";
  const R8 none = std::nan("");
  struct Case {
    const char* what;
    std::string block;
    bool refused;
    R8 op2;  // $AV_CORR_OP_2; NaN: not a group run
  } cases[] = {
      {"manipulate far", "MANIpulate MASK=MASK2 " + far + " END", true, none},
      {"group far", "GROUp MASK=MASK1 " + IDENTITY + " END GROUp " + far + " END", true, none},
      {"manipulate by a cell", "MANIpulate MASK=MASK2 " + cell + " END", false, none},
      {"group shifted by a cell", "GROUp MASK=MASK1 " + IDENTITY + " END GROUp " + cell + " END", false, 1.0},
  };
  const std::string setup = ramp() + " MASK TO=MASK2 MODE=PROBe PROBe=2.0 SELEction=( ALL ) END\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xray(setup);
    const std::vector<bool> before = inside(object("MASK2"));
    const std::string out = xray(setup + " AVERage " + c.block + " END");
    EXPECT_EQ(has_line(out, refused), c.refused) << out;
    EXPECT_EQ(out.find(" grid points, is more than the memory can hold.") != std::string::npos, c.refused) << out;
    EXPECT_EQ(inside(object("MASK2")), before);
    if (!std::isnan(c.op2)) {
      EXPECT_NEAR(symbol_value("AV_CORR_OP_2"), c.op2, 1e-6) << out;
    }
  }
}

// A sphere of atoms rotated 20 degrees about z through a centre, then back:
// the inside set returns but for points one grid step from its boundary.
TEST_F(AverageTest, ManipulateThereAndBackRestoresTheInsideSet) {
  maps_test::atoms({{3, 4, 5}, {4.5, 4, 5}, {4, 5.5, 5}, {4, 4.5, 6.2}});
  const std::string setup =
      "A=20 B=20 C=20 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3\n"
      " DECLare NAME=MASK1 DOMAin=REAL END DECLare NAME=MASK2 DOMAin=REAL END\n"
      " MASK TO=MASK1 MODE=PROBe PROBe=2.0 SELEction=( ALL ) END DO (MASK2 = MASK1) (TRUE)\n";
  const std::string there = "MANIpulate MASK=MASK1 AXIS=(0 0 1) 20 CENTer=(10 10 10) END ";
  const std::string back = "MANIpulate MASK=MASK1 AXIS=(0 0 1) -20 CENTer=(10 10 10) END ";
  const std::string out = xray(setup + " AVERage " + there + back + "END");
  const qvx::GridBrick g = qvx::grid_brick();
  const std::vector<bool> before = inside(object("MASK2")), after = inside(object("MASK1"));
  I8 n_before = 0, differ = 0;
  for (I8 c = g.lo[2]; c <= g.hi[2]; ++c)
    for (I8 b = g.lo[1]; b <= g.hi[1]; ++b)
      for (I8 a = g.lo[0]; a <= g.hi[0]; ++a) {
        const I8 p[3] = {a, b, c};
        const I8 k = g.offset(p);
        n_before += before[k];
        if (before[k] == after[k]) continue;
        ++differ;
        // A changed point has a neighbour on the other side of the boundary.
        bool boundary = false;
        for (int r = 0; r < 3 && !boundary; ++r)
          for (int d : {-1, 1}) {
            I8 q[3] = {a, b, c};
            q[r] = g.lo[r] + (q[r] + d - g.lo[r] + g.n[r]) % g.n[r];
            if (const I8 j = g.offset(q); j >= 0 && before[j] != before[k]) boundary = true;
          }
        EXPECT_TRUE(boundary) << a << " " << b << " " << c;
      }
  EXPECT_GT(n_before, 20) << out;
  EXPECT_LT(differ, n_before / 2) << out;
}

// Operators that send the mask beyond the ten thousand cells the symmetry
// search folds (a corner a whole number of cells below the brick would still
// fold back: the shear's fraction keeps every corner off them, and off
// rounding across them): the points walked have
// corners without a representative, left as the walk leaves them. The first
// is reported as it happens, the rest only counted, and one line per routine
// gives the statement's count over all its passes. MASK2 is the line
// (5, 0, c). Two forward passes by -2e6 A lose all eight corners of each of
// its ten points. The shear keeps the line in its box of 4 x 4 x 14 points
// (the images and their neighbours away from zero, a grid point of margin),
// and its transpose, which the mask transformation applies, sends every box
// point's b about 4e5 points or more below the cell. At the normal abort
// level the first report stops the run.
TEST_F(AverageTest, CornersWithoutRepresentativeAreReportedOncePerStatement) {
  const std::string far = "MATRix=(1 0 0)(0 1 0)(0 0 1) TRANslation=(-2e6 0 0)";
  struct Case {
    const char* routine;
    std::string block;
    I8 corners;
  } const cases[] = {
      {"XMAVER", "GROUp MASK=MASK2 " + IDENTITY + " END GROUp MASK=MASK2 " + far + " END GROUp MASK=MASK2 " + far + " END",
       2 * 10 * 8},
      {"MSKTRN", "MANIpulate MASK=MASK2 MATRix=(1 -100000.53 0)(0 1 0)(0 0 1) END", 4 * 4 * 14 * 8},
  };
  xray(ramp());
  const std::string line = " DO (MASK2 = 1) (TRUE) DO (MASK2 = 0) (A = 5 AND B = 0)\n AVERage FROM=MAP1 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    const std::string report = std::string(" %") + c.routine + " error encountered: Internal error: grid point outside ASU";
    const std::string total = std::string(" %") + c.routine +
                              "-ERR: Internal error: grid point outside ASU; corners without a representative in this "
                              "AVERage statement: " + std::to_string(c.corners);
    const std::string out = xray(line + c.block + " END");
    EXPECT_EQ(qvx_test::count(out, " error encountered: "), 1) << out;
    EXPECT_EQ(qvx_test::count(out, report), 1) << out;
    EXPECT_TRUE(has_line(out, total)) << out;
    EXPECT_LT(out.find(report), out.find(total)) << out;
    const maps_test::Stopped stop = maps_test::xray_at_normal_level(line + c.block + " END");
    EXPECT_EQ(stop.status, qvx::EXIT_FATAL) << stop.out;
    EXPECT_EQ(qvx_test::count(stop.out, " error encountered: "), 1) << stop.out;
    EXPECT_NE(stop.out.find(report + "\n   (QVX is in mode: SET ABORT=NORMal END)\n " + std::string(53, '*') +
                            "\n ABORT mode will terminate program execution."),
              std::string::npos)
        << stop.out;
    EXPECT_EQ(stop.out.find("-ERR: Internal error"), std::string::npos) << stop.out;
  }
}

// The mask transformation over a box of 2 x 2 x 2 points 3e5 cells below the
// cell (off a whole number of cells), which no symmetry search folds back:
// under the identity every
// corner of every box point is lost and no box point remapped; moved there
// by a translation, the corners are the cell's own and only the remapping
// fails. Each fault is reported once, with its count.
TEST_F(AverageTest, BoxPointsThatCannotBeRemappedAreCountedOnce) {
  xray(ramp());
  const qvx::AverageGrid a = qvx::average_grid();
  const I8 lo[3] = {-3000003, 0, 0}, hi[3] = {-3000002, 1, 1};
  const R8 origin[3] = {0, 0, 0};
  struct Case {
    R8 shift;  // A along a
    I8 corners, remap;
  } const cases[] = {{0.0, 64, 8}, {-3000000.0, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    qvx::NcsOperator op;
    op.t[0] = c.shift;
    std::vector<R4> mask(object("MASK1"), object("MASK1") + qvx::ixcryst.brick_points), box(8);
    qvx::AverageFaults faults;
    testing::internal::CaptureStdout();
    qvx::msktrn(a, qvx::dxcryst.xrtr, qvx::dxcryst.xrintr, mask.data(), nullptr, op, origin, lo, hi, box.data(),
                nullptr, faults);
    EXPECT_EQ(faults.transformation.count, c.corners);
    EXPECT_EQ(faults.remap.count, c.remap);
    faults.close();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(qvx_test::count(out, " %MSKTRN error encountered: could not remap lattice point to ASU"), 1) << out;
    EXPECT_EQ(qvx_test::count(out, " %MSKTRN error encountered: Internal error: grid point outside ASU"),
              c.corners > 0 ? 1 : 0)
        << out;
    EXPECT_TRUE(has_line(out, " %MSKTRN-ERR: could not remap lattice point to ASU; box points not remapped in this "
                              "AVERage statement: 8"))
        << out;
    EXPECT_EQ(faults.remap.count, 0) << "closed";
  }
}

}  // namespace
