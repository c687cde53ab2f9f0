// The reduction to the standard asymmetric unit: the phase shift that comes
// with a moved reflection (and twice that angle for the second HL pair), the
// Friedel conjugation, the merge in which the first nonzero value wins,
// absences, and a failed group check that leaves the set alone.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/reflections/reduction.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_reflections/object_value.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;

std::string xray(const std::string& block) { return qvx_test::xray_block(block); }

std::string reduce() {
  testing::internal::CaptureStdout();
  qvx::xreduc();
  return testing::internal::GetCapturedStdout();
}

using xray_test::value;

I8 index(I8 p, I8 i) { return qvx::hp<I8>(p)[i]; }

struct Reduction : qvx_test::XrayBlockTest {};

// Command lines are kept short: a line has a length limit.
const char* const kP21 = "A=10 B=12 C=14 SYMMetry=(X,Y,Z) SYMMetry=(-X,Y+1/2,-Z)\n";
const char* const kObjects =
    "DECLare NAME=F DOMAin=RECI TYPE=COMP END DECLare NAME=W DOMAin=RECI TYPE=REAL END\n"
    "DECLare NAME=N DOMAin=RECI TYPE=INTE END\n"
    "DECLare NAME=HA DOMAin=RECI TYPE=REAL END DECLare NAME=HB DOMAin=RECI TYPE=REAL END\n"
    "DECLare NAME=HC DOMAin=RECI TYPE=REAL END DECLare NAME=HD DOMAin=RECI TYPE=REAL END\n"
    "GROUp TYPE=HL OBJEct=HA OBJEct=HB OBJEct=HC OBJEct=HD END\n";

TEST_F(Reduction, AMovedReflectionCarriesItsPhaseShiftAndHlCoefficients) {
  // In P2(1) (-1,1,0) and the Friedel mate of (1,-1,0) both go to (1,1,0) by
  // the screw axis, whose translation shifts the phase by pi.
  struct Case {
    const char* hkl;
    C8 f;
    R8 ha, hb, hc, hd;
  };
  const Case cases[] = {
      {"-1 1 0", C8(-1.0, -2.0), -1.0, -2.0, 3.0, 4.0},
      {"1 -1 0", C8(-1.0, 2.0), -1.0, 2.0, 3.0, -4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hkl);
    const std::string read = xray(std::string("RESEt ") + kP21 + "REFLection " + kObjects + "INDE " + c.hkl +
         " F 2.2360679774997896 63.43494882292201 W 5 N 3 HA 1 HB 2 HC 3 HD 4 END END");
    const std::string out = reduce();
    EXPECT_TRUE(qvx_test::has_line(out, " XREDUC: some reflection(s) converted to QVX standard asymm. unit.")) << out;
    ASSERT_EQ(qvx::ixcryst.refl_count, 1) << read;
    EXPECT_EQ(index(qvx::ixcryst.refl_h_heap, 0), 1);
    EXPECT_EQ(index(qvx::ixcryst.refl_k_heap, 0), 1);
    EXPECT_EQ(index(qvx::ixcryst.refl_l_heap, 0), 0);
    EXPECT_NEAR(std::abs(value<C8>("F", 0) - c.f), 0.0, 1e-12);
    EXPECT_EQ(value<R8>("W", 0), 5.0) << "REAL objects do not turn";
    EXPECT_EQ(value<I8>("N", 0), 3);
    EXPECT_NEAR(value<R8>("HA", 0), c.ha, 1e-12);
    EXPECT_NEAR(value<R8>("HB", 0), c.hb, 1e-12);
    EXPECT_NEAR(value<R8>("HC", 0), c.hc, 1e-12);
    EXPECT_NEAR(value<R8>("HD", 0), c.hd, 1e-12);
    EXPECT_FALSE(qvx::lxcryst.needs_reduction);
    EXPECT_EQ(reduce(), "") << "a second call finds nothing to do";
  }
}

TEST_F(Reduction, DuplicatesKeepTheFirstNonzeroValueAndAbsencesGo) {
  xray(std::string(kP21) +
       "REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END DECLare NAME=W DOMAin=RECI TYPE=REAL END\n"
       "INDE 1 2 3 F 0 0 INDE 1 2 3 F 1 0 INDE 1 2 3 F 2 0 W 7 INDE 0 3 0 F 9 0 INDE 0 4 0 F 8 0 END END");
  const std::string out = reduce();
  EXPECT_TRUE(qvx_test::has_line(out, " XREDU2: multiple instances found for some reflections.")) << out;
  EXPECT_TRUE(qvx_test::has_line(out, " XREDU2:        3 reflections have been deleted.")) << out;
  ASSERT_EQ(qvx::ixcryst.refl_count, 2);
  // Sorted by l, k, h: (0,4,0) first, then (1,2,3).
  EXPECT_EQ(index(qvx::ixcryst.refl_k_heap, 0), 4);
  EXPECT_EQ(index(qvx::ixcryst.refl_l_heap, 1), 3);
  EXPECT_NEAR(std::abs(value<C8>("F", 1) - C8(1.0, 0.0)), 0.0, 1e-12);
  EXPECT_EQ(value<R8>("W", 1), 7.0);
  // P2(1) with Friedel mates equivalent: multiplicity 2 * 2 / 1 for (1,2,3);
  // (0,4,0) on the axis is its own image, so half that.
  EXPECT_EQ(index(qvx::ixcryst.refl_mult_heap, 1), 4);
  EXPECT_EQ(index(qvx::ixcryst.refl_centric_heap, 1), 1);
  EXPECT_EQ(index(qvx::ixcryst.refl_mult_heap, 0), 2);
}

TEST_F(Reduction, ScrewAxisAbsences) {
  xray("SYMMetry=(X,Y,Z) SYMMetry=(-X,-Y,Z+1/2) END");
  struct Case {
    I8 h, k, l;
    bool absent;
  };
  const Case cases[] = {{0, 0, 1, true}, {0, 0, 2, false}, {1, 0, 1, false}, {0, 0, -3, true}};
  for (const Case& c : cases) EXPECT_EQ(qvx::xrsysab(c.h, c.k, c.l), c.absent) << c.h << c.k << c.l;
}

TEST_F(Reduction, AFailedGroupCheckLeavesTheSetAndClearsTheFlag) {
  xray("REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END INDE -1 -2 -3 F 1 0 END END");
  // A fourfold axis without its square is no group.
  qvx::ixcryst.sym_count = 2;
  I8(&op)[3][4] = qvx::ixcryst.sym_op[1];
  const I8 four[3][4] = {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) op[r][c] = four[r][c];
  qvx::lxcryst.needs_reduction = 1;
  reduce();
  EXPECT_FALSE(qvx::lxcryst.needs_reduction);
  EXPECT_EQ(index(qvx::ixcryst.refl_h_heap, 0), -1) << "the reflection is not moved";
}

}  // namespace
