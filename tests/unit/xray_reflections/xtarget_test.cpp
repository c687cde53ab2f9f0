// Test-set flags from TSELection and CVSElection and the evaluation of the
// target with its derivatives over one set.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xtarget.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;

std::string xray(const std::string& block) { return qvx_test::xray_block(block); }

// Four reflections, FCALC off FOBS by a different factor at each.
struct XrayTargets : qvx_test::XrayBlockTest {
  void SetUp() override {
    XrayBlockTest::SetUp();
    xray("A=10 B=10 C=10 REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n"
         "DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END DECLare NAME=FPART DOMAin=RECI TYPE=COMP END\n"
         "INDE 1 0 0 FOBS 10 0 FCALC 11 0 INDE 0 2 0 FOBS 20 90 FCALC 17 80\n"
         "INDE 0 0 3 FOBS 30 180 FCALC 36 170 INDE 0 0 4 FOBS 40 0 FCALC 38 20\nEND\n"
         "DO (FPART = 0) (ALL) END");
  }
  static std::vector<I8> flags() {
    const I8* f = qvx::hp<I8>(qvx::ixtarg.tsel_flag_heap);
    return {f, f + qvx::ixcryst.refl_count};
  }
};

// A reflection that TSELection rejects is in neither set, even where
// CVSElection holds; the count covers both sets.
TEST_F(XrayTargets, SelectionsGiveTheFlags) {
  const std::string out = xray("TSELection=(L # 4) CVSElection=(H = 0) PRINt TARGet END");
  EXPECT_EQ(flags(), (std::vector<I8>{1, -1, -1, 0}));
  EXPECT_NE(out.find(" XRTSELSET: number of selected reflections       3\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" XTAREXPR: ->[TEST SET]    monitor="), std::string::npos) << out;
  // Flags are recomputed only after a change of a selection.
  const std::string again = xray("PRINt TARGet END");
  EXPECT_EQ(again.find("XRTSELSET"), std::string::npos) << again;
  EXPECT_NE(xray("TSELection=(L = 9) PRINt TARGet END").find(" %XTSELSET-ERR: number of selected reflections is zero."),
            std::string::npos);
}

// A DO that changes what CVSElection reads forms the test set again before
// the next target: moving every reflection out of TE = 4 leaves no test set.
TEST_F(XrayTargets, DoFormsTheTestSetAgain) {
  xray("DECLare NAME=TE DOMAin=RECI TYPE=INTE END DO (TE = 0) (ALL) DO (TE = 4) (L = 3)\n"
       "CVSElection=(TE = 4) PRINt TARGet END");
  EXPECT_EQ(flags(), (std::vector<I8>{1, 1, -1, 1}));
  const std::string out = xray("DO (TE = 7) (ALL) PRINt TARGet END");
  EXPECT_EQ(flags(), (std::vector<I8>{1, 1, 1, 1}));
  EXPECT_EQ(qvx::lxtarg.test_set_present, 0);
  EXPECT_NE(out.find(" XRTSELSET: number of selected reflections       4\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("[TEST SET]"), std::string::npos) << out;
}

// WA scales the target and the derivative of the set; the other set's
// reflections get 0, and an undefined derivative program is reported.
TEST_F(XrayTargets, WeightedTargetAndDerivatives) {
  xray("CVSElection=(L = 3) WA=2 END");
  qvx::xtselset();
  const I8 n = qvx::ixcryst.refl_count;
  std::vector<C8> d(2 * n);
  R8 weighted = 0, plain = 0;
  testing::internal::CaptureStdout();
  qvx::xtargets(true, false, 1, weighted, d.data(), 2, qvx::crystal_symmetry_context());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Some dtarget expressions for associate objects undefined."), std::string::npos) << out;
  qvx::dxtarg.wa = 1.0;
  std::vector<C8> d1(n);
  qvx::xtargets(true, false, 1, plain, d1.data(), 1, qvx::crystal_symmetry_context());
  EXPECT_GT(plain, 0.0);
  EXPECT_NEAR(weighted, 2 * plain, 1e-15);
  for (I8 i = 0; i < n; ++i) {
    EXPECT_NEAR(std::abs(d[i] - 2.0 * d1[i]), 0.0, 1e-15) << i;
    EXPECT_EQ(d[n + i], C8()) << i;  // the undefined second program
  }
  EXPECT_EQ(d1[2], C8());  // the test reflection
  EXPECT_NE(d1[0], C8());
}

// The symmetry-dependent words of the target read the operators handed to
// the evaluation, and only during it: a two-operator table doubles every
// EPSIlon of the P1 crystal, and the crystal's own count is in force again
// afterwards.
TEST_F(XrayTargets, TargetSeesTheOperatorsItIsHanded) {
  xray("TARGet=(EPSIlon) END");
  qvx::xtselset();
  I8 ops[2][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 0}}};
  I8 inv[2][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
  R8 own = 0, two = 0;
  qvx::xtargets(false, false, 1, own, nullptr, 0, qvx::crystal_symmetry_context());
  qvx::xtargets(false, false, 1, two, nullptr, 0, qvx::SymmetryContext{2, ops, inv});
  EXPECT_GT(own, 0.0);
  EXPECT_NEAR(two, 2 * own, 1e-12);
  EXPECT_EQ(qvx::xdo_symmetry().count, 1);
  R8 again = 0;
  qvx::xtargets(false, false, 1, again, nullptr, 0, qvx::crystal_symmetry_context());
  EXPECT_EQ(again, own);
}

// Targets and monitors computed in pieces give the reports, the printed
// values and the symbols of the evaluation over the whole set, to the last
// bit: a set of several pieces and selections of fewer reflections than one, a
// test set, weights from objects, a fixed scale, a fitted one and one that
// cannot be fitted, the MULT option, binned RVALUE with reflections outside
// the shells (reported once), and programs not of the form, which are
// evaluated over the set in either case.
struct TargetPieces : qvx_test::XrayBlockTest {};

TEST_F(TargetPieces, GiveTheBitsOfTheWholeSet) {
  std::string b = "RESEt A=30 B=35 C=40 BETA=100 REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n"
                  "DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END DECLare NAME=FPART DOMAin=RECI TYPE=COMP END\n"
                  "DECLare NAME=W DOMAin=RECI TYPE=REAL END DECLare NAME=N DOMAin=RECI TYPE=INTE END\n";
  for (I8 i = 0; i < 20000; ++i)
    b += "INDE " + std::to_string(i % 25 - 12) + " " + std::to_string(i / 25 % 20) + " " + std::to_string(1 + i / 500) +
         " FOBS " + std::to_string(5 + (i * 37) % 83) + " " + std::to_string((i * 53) % 360) + " FCALC " +
         std::to_string(4 + (i * 29) % 79) + " " + std::to_string((i * 7) % 360) + " FPART 1.5 " +
         std::to_string(i % 360) + " W " + std::to_string(0.5 + (i % 9) * 0.25) + " N " + std::to_string(i % 4) + "\n";
  const struct {
    const char* target;
    const char* monitor;
    const char* words;  // selections and bins
    bool pieces;
  } cases[] = {
      {"RESI(AMPLITUDE(FOBS), FCALC+FPART, 1)", "RVALUE(FOBS, FCALC+FPART)", "", true},
      {"RESI[K=1.3](AMPLITUDE(FOBS), FCALC, W)", "RVALUE[MULT=TRUE](FOBS, FCALC)", "CVSElection=(L=3)", true},
      {"RESI(AMPLITUDE(FOBS), FCALC*0.5 + FPART, W*2 + N)", "RVALUE[BINWISE](FOBS, FCALC+FPART)",
       "BINResolution 6 3 BINs=4", true},
      {"RESI(AMPLITUDE(FOBS), 0*FPART, 1)", "RVALUE[BINWISE, MULT=TRUE, K=0.9](FOBS, FCALC)",
       "BINResolution 20 2 BINs=5 TSELection=(H > 2)", true},
      {"RESI(AMPLITUDE(FOBS), MAX(AMPLITUDE(FCALC), 30), 1)", "RVALUE(AMPLITUDE(FOBS)*2, FCALC)",
       "TSELection=(H = 1 AND K = 1)", true},
      {"RESI(AMPLITUDE(FOBS), FCALC, 1/W)", "F1F1(AMPLITUDE(FOBS), FCALC)", "", false},
  };
  qvx_test::xray_block(b + "END END");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto print = [&](bool pieces) {
      qvx::xtarget_pieces(pieces);
      const std::string out = xray(std::string("TSELection=() CVSElection=() TARGet=(") + c.target + ") MONItor=(" +
                                   c.monitor + ") " + c.words + " PRINt TARGet END");
      EXPECT_EQ(qvx::xtarget_pieces(true) > 0, pieces && c.pieces) << out;
      std::vector<std::uint64_t> bits;
      for (const char* s : {"TARGET", "MONITOR", "TEST_TARGET", "TEST_MONITOR"})
        bits.push_back(std::bit_cast<std::uint64_t>(qvx_test::symbol_value(s)));
      return std::pair{out, bits};
    };
    EXPECT_EQ(print(true), print(false));
  }
}

}  // namespace
