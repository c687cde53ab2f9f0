// The flag map: FMAP on a 10 x 10 x 10 grid after EXPAnd (its symmetry,
// origin-shift and generator passes, the listings and refusals, COPY, ExMap
// loading and MAPIndependent), and the generator completion and map filling
// on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/fmap.hpp"
#include "engine/xray/maps/fmap_build.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using qvx::I8;
using qvx::R4;
using qvx_test::has_line;
using qvx_test::symbol_value;

struct Outcome {
  std::string out;
  int status = 0;
};

// The XRAY block; a fatal stop comes back as its status.
Outcome xray(const std::string& block) {
  qvx_test::feed(block);
  qvx::stop_by_exception(true);
  testing::internal::CaptureStdout();
  Outcome r;
  try {
    qvx::xray();
  } catch (const qvx::EngineStop& e) {
    r.status = e.status;
  }
  qvx::stop_by_exception(false);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

const std::string CELL = "A=10 B=10 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3\n";
const std::string P1 = CELL + "EXPAnd DECLare NAME=m1 DOMAin=REAL END\n";
const std::string P2 = CELL + "SYMMetry=(-X,Y,-Z) EXPAnd DECLare NAME=m1 DOMAin=REAL END\n";
const std::string P2_BUILD = P2 + "FMAP SYMMetry=(-X,Y,-Z) USESymmetry=TRUE ACTIon=BUILd END\n";

std::string exmap(const std::string& name, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += i == 0 ? "1.0 4 5\n" : "1.0\n";
  return qvx_test::scratch_file(name, text);
}

struct Case {
  const char* what;
  std::string block;
  std::vector<std::string> lines;
  double result;  // NaN: $RESULT not looked at
  int status = 0;
};

TEST(FlagMap, StatementCases) {
  const double none = std::nan("");
  const std::string ones = exmap("ones.txt", 1003), short_file = exmap("short.txt", 999),
                    bad_file = qvx_test::scratch_file("bad.txt", "1.0\n\n2.0\nx\n");
  const Case cases[] = {
      {"two-fold: 40 points on the axes and 480 pairs",
       P2_BUILD,
       {" FMAP: Building FlagMap", " FMAP: Removing grid points related by symmetry operations",
        " FMAP:       Total number of grid points =      1000",
        " FMAP: Remaining independent grid points =       520", " FMAP: Independent grid points =       520"},
       520},
      {"unchanged parameters keep the map", P2_BUILD + "FMAP ACTIon=BUILd END",
       {" FMAP: FlagMap still valid.", " FMAP: Independent grid points =       520"}, 520},
      {"COPY marks the dependent points", P2_BUILD + "FMAP RSOBject=m1 ACTIon=COPY END SHOW SUM (m1) (ALL)", {},
       480},
      {"no flag without EXPAnd", CELL + "FMAP ACTIon=BUILd END", {" %fmap-ERR: no previous expand:"}, none},
      {"ExMap: first value of each record, extra records ignored",
       P1 + "FMAP ACTIon=BUILd RSOBject=m1 EXMAp=" + ones + " END SHOW SUM (m1) (ALL)", {}, 1000},
      {"ExMap one record short",
       P1 + "FMAP ACTIon=BUILd RSOBject=m1 EXMAp=" + short_file + " END",
       {" %FMAP error encountered: Unexpected end-of-file reading ExMap."}, none, 1},
      {"an ExMap record that is not a number",
       P1 + "FMAP ACTIon=BUILd RSOBject=m1 EXMAp=" + bad_file + " END",
       {" %FMAP error encountered: Error reading ExMap."}, none, 1},
      {"a mirror generator brings its inverse",
       P1 + "FMAP ADDLgenerator=(X+1/4,Y,-Z) ADDLgenerator=? ADDLgenerator=?? END",
       {" --------------FMAP-ADDLgenerators" + std::string(46, '-'), " | SYMMetry=(X+1/4,Y,-Z)", " | SYMMetry=(X+3/4,Y,-Z)"}, none},
      {"a three-fold generator is refused", P1 + "FMAP ADDLgenerator=(Y,Z,X) END",
       {" %FMAP error encountered: Program restriction: Rotation parts of ADDLgenerators can only be -1, 2, m."},
       none},
      {"a repeated generator is kept once; a fourth is refused",
       P1 + "FMAP ADDL=(-X,-Y,-Z) ADDL=(-X,-Y,-Z) ADDL=(-X,-Y,Z) ADDL=(X,Y,-Z) ADDL=(-X,Y,Z) ? END",
       {" %FMAP error encountered: Too many additional generators.", " Number of ADDLgenerators =   3"}, none},
      {"generators link points", P1 + "FMAP ADDLgenerator=(-X,-Y,-Z) USEAddl=TRUE ACTIon=BUILd END",
       {" FMAP: Removing grid points related by operations due to ADDLgenerators"}, 504},
      {"origin shift of half a cell along c", P1 + "FMAP SSVM=(0,0,1,2) USE_ss=TRUE ACTIon=BUILd END",
       {" FMAP: Removing grid points related by allowed origin shifts", " FMAP:   0  0  1   2"}, 500},
      {"a continuous shift takes the grid's modulus", P1 + "FMAP SSVM=(0,0,1,0) USE_ss=TRUE ACTIon=BUILd END",
       {" FMAP:   0  0  1  10"}, 100},
      {"an origin shift off the grid", P1 + "FMAP SSVM=(0,0,1,3) USE_ss=TRUE ACTIon=BUILd END",
       {" FMAP-WRN: Some origin shift mates not on grid z."}, 1000},
      {"modulus 1 is refused", P1 + "FMAP SSVM=(0,0,1,1) END", {" %FMAP error encountered: Illegal s.s.Modulus."},
       none},
      {"three numbers are no SSVM", P1 + "FMAP SSVM=(0,0,1) END", {" %FMAP error encountered: Illegal format for SSVM."},
       none},
      {"a zero vector is refused", P1 + "FMAP SSVM=(0,0,0,2) END", {" %FMAP error encountered: Illegal s.s.Vector."},
       none},
      {"symmetry mates off the grid stay apart",
       P1 + "FMAP SYMMetry=(X,Y,Z+1/4) USESymmetry=TRUE ACTIon=BUILd END",
       {" FMAP-WRN: Some symmetry mates not on grid z."}, 1000},
      {"MAPIndependent on a map that breaks the two-fold",
       P2_BUILD + "DO (m1 = x) (ALL) FMAP RSOBject=m1 ACTIon=MAPIndependent END",
       {" %FMAP-ERR: Poor correlation of dependent and independent grid points.",
        " %FMAP error encountered: Check FMAP parameters."},
       none, 1},
      {"MAPIndependent without an object", P2_BUILD + "FMAP ACTIon=MAPI END",
       {" %FMAP error encountered: Real space object not specified."}, none},
      {"a short action word", P1 + "FMAP ACTIon=BUI END", {" %FMAP-ERR: unknown qualifier:"}, none},
      {"a screw axis along b that a P1 grid of 27 could not hold",
       "A=20 B=36 C=16 ALPHa=90 BETA=100 GAMMa=90 MAPResolution=4 SYMMetry=(-X,Y+1/2,-Z) EXPAnd\n"
       "FMAP SYMMetry=(-X,Y+1/2,-Z) USESymmetry=TRUE ACTIon=BUILd END",
       {" XMAPASU: using grid [  15,  30,  12] and sublattice [  15,  30,  12]",
        " FMAP: Independent grid points =      2700"},
       2700},
      {"three screw axes; a P1 grid of 15 along a could not hold them",
       "A=12 B=10 C=14 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=2.4\n"
       "SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z) EXPAnd\n"
       "FMAP SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z)\n"
       "USESymmetry=TRUE ACTIon=BUILd END",
       {" XMAPASU: using grid [  16,  12,  18] and sublattice [  16,  12,  18]",
        " FMAP: Independent grid points =       864"},
       864},
  };
  for (const Case& c : cases) {
    qvx::engine_reset();
    qvx::timer.bomlev = -6;
    const Outcome r = xray(c.block + "END");
    qvx::timer.bomlev = 0;
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(has_line(r.out, line)) << c.what << ": " << line << "\n" << r.out;
    }
    if (!std::isnan(c.result)) {
      EXPECT_EQ(symbol_value("RESULT"), c.result) << c.what << "\n" << r.out;
    }
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
  }
}

// Maps whose grid was chosen under other FFT settings than the saved group's
// unit now sees (set here behind the statements' back) are refused plainly.
TEST(FlagMap, GridsThatDisagreeAreAnInputError) {
  xray(P2 + "DO (m1 = 0) (ALL) END");
  qvx::ioxfft.ygrid = 4;
  qvx::timer.bomlev = -6;
  const Outcome r = xray("FMAP SYMMetry=(-X,Y,-Z) USESymmetry=TRUE ACTIon=BUILd END END");
  qvx::timer.bomlev = 0;
  EXPECT_TRUE(has_line(r.out, " %FMAP-ERR: the P1 maps' grid [  10,  10,  10] cannot hold the operators of the "
                              "group saved by EXPAnd, which need the grid [  12,  12,  12]:"))
      << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(qvx::fmlog.valid, 0);
  EXPECT_EQ(qvx_test::count(r.out, "unrecognized command"), 0) << r.out;
}

// The correlation line of a map that breaks the two-fold, the parameter
// listing and the state the next statement finds.
TEST(FlagMap, CorrelationListingAndLifecycle) {
  Outcome r = xray(P2_BUILD + "DO (m1 = x) (ALL) FMAP RSOBject=m1 ACTIon=MAPI BAILout=FALSE END SHOW SUM (m1) (ALL) END");
  EXPECT_NE(r.out.find(" FMAP: Correlation of dependent and independent grid points = "), std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);
  // Dependent points (x > 1/2 of the pairs) took their partner's value, the
  // larger of the two by MAXIndep: every pair now holds max(x, 1 - x).
  double sum = 0;
  for (int a = 0; a < 10; ++a) sum += a == 0 || a == 5 ? a / 10.0 : std::max(a, 10 - a) / 10.0;
  EXPECT_NEAR(symbol_value("RESULT"), 100 * sum, 1e-3);

  qvx::engine_reset();
  r = xray(P2 + "FMAP SSVM=(0,0,1,2) SYMMetry=(-X,Y,-Z) SYMMetry=(X,-Y,Z) USE_ss=TRUE ACTIon=BUILd "
                "RSOBject=m1 ? END END");
  for (const std::string& line : std::vector<std::string>{" --------------FMAP-parameters" + std::string(50, '-'), " ActionType=BUILd", " RSOBject=M1", " Number of symmetry operations =   3",
                           " Number of s.s.Vectors & Moduli =   1", "   s.s.Vector  Modulus", "     0  0  1   2",
                           " Number of ADDLgenerators =   0", " USESym=FALSE", " USE_ss=TRUE", " USEAddl=FALSE"})
    EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;

  // A statement that only switches a flag frees the map and builds nothing.
  EXPECT_NE(qvx::fmptr.flags, 0);
  r = xray("FMAP USESymmetry=TRUE END END");  // each block starts with fresh symbols
  EXPECT_EQ(qvx::fmptr.flags, 0);
  EXPECT_TRUE(std::isnan(symbol_value("RESULT")));
  // A later SYMMetry= starts from the identity again.
  r = xray("FMAP SYMMetry=(-X,Y,-Z) ? END END");
  EXPECT_TRUE(has_line(r.out, " Number of symmetry operations =   2")) << r.out;
  // RESEt returns to the start-up state.
  r = xray("FMAP ACTIon=RESEt END FMAP ? END END");
  EXPECT_TRUE(has_line(r.out, " Number of symmetry operations =   1")) << r.out;
  EXPECT_TRUE(has_line(r.out, " USESym=FALSE")) << r.out;
  EXPECT_EQ(qvx::fmint.ss_count, 0);

  // The crystal reset releases a built flag map and its settings.
  r = xray("FMAP SYMMetry=(-X,Y,-Z) USESymmetry=TRUE ACTIon=BUILd END END");
  ASSERT_NE(qvx::fmptr.flags, 0) << r.out;
  r = xray("RESEt END");
  EXPECT_EQ(qvx::fmptr.flags, 0);
  EXPECT_EQ(qvx::fmint.length, 0);
  EXPECT_EQ(qvx::fmsymm.count, 1);
  EXPECT_EQ(qvx::fmlog.use_symmetry, 0);
}

// The completion adds an inverse only where it differs from every generator
// so far, and refuses rotations that are not 2, m or -1.
TEST(FlagMap, GeneratorCompletion) {
  struct G {
    I8 rot[3][3];
    I8 t[3];
    bool accepted;
    I8 next;  // free slot afterwards, from 2
    I8 inverse_t[3];
  };
  const G table[] = {
      {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 12}, true, 2, {}},       // (-X,-Y,Z+1/2): its own inverse
      {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 6}, true, 3, {0, 0, 18}},  // a screw axis: Z+3/4
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {6, 0, 0}, true, 3, {18, 0, 0}},   // a glide: X+3/4
      {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {6, 0, 0}, true, 2, {}},       // an inversion centre
      {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {0, 0, 0}, false, 2, {}},          // a three-fold
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {12, 0, 0}, false, 2, {}},         // a pure translation
      {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, false, 2, {}},          // not unimodular
  };
  qvx::timer.bomlev = -6;
  for (const G& g : table) {
    I8 ops[qvx::MAXADDL][3][4] = {}, inv[qvx::MAXADDL][3][3] = {};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) ops[0][r][c] = g.rot[r][c];
      ops[0][r][3] = g.t[r];
    }
    I8 next = 2;
    testing::internal::CaptureStdout();
    const bool ok = qvx::addinvaddlgen(ops, inv, 1, next, qvx::FMBASE);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, g.accepted);
    EXPECT_EQ(next, g.next);
    if (next == 3) {
      for (int r = 0; r < 3; ++r) EXPECT_EQ(ops[1][r][3], g.inverse_t[r]);
    }
  }
  qvx::timer.bomlev = 0;
}

// Filling a map: the class maximum with MAXIndep, a plain copy without it,
// and a flat or zero map passes the check in silence.
TEST(FlagMap, MapFilling) {
  const I8 n[3] = {4, 1, 1};
  const I8 flags[4] = {0, 1, 0, 3};  // classes {1, 2} and {3, 4}
  R4 map[4] = {1, 5, 2, 0};
  qvx::mapind(map, flags, n, false, true, false, "FMAP");
  EXPECT_EQ(std::vector<R4>(map, map + 4), (std::vector<R4>{5, 5, 2, 2}));
  R4 plain[4] = {1, 5, 2, 0};
  qvx::mapind(plain, flags, n, false, false, false, "FMAP");
  EXPECT_EQ(std::vector<R4>(plain, plain + 4), (std::vector<R4>{1, 1, 2, 2}));
  for (R4 v : {3.0f, 0.0f}) {
    R4 flat[4] = {v, v, v, v};
    testing::internal::CaptureStdout();
    qvx::mapind(flat, flags, n, true, true, true, "FMAP");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << v;
  }
}

}  // namespace
