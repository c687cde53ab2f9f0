// Loop variables, the binned whole-set functions and the Friedel functions,
// run through DO over small reflection sets and on arrays.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"
#include "engine/xray/reflections/xdo_friedel.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"
#include "tests/unit/xray_reflections/object_value.hpp"
#include "tests/unit/xray_reflections/xdo_driver.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::L8;
using qvx::R8;
using xray_test::value;

std::string xray(const std::string& block) { return qvx_test::xray_block(block); }

// The four reflections of a 10 A cube in P1 (s^2 = 0.01, 0.04, 0.09, 0.16).
const char* FOUR =
    "A=10 B=10 C=10 REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n"
    "DECLare NAME=W DOMAin=RECI TYPE=REAL END DECLare NAME=V DOMAin=RECI TYPE=REAL END\n"
    "INDE 1 0 0 FOBS 10 0 W 1 INDE 0 2 0 FOBS 20 90 W 2 INDE 0 0 3 FOBS 30 180 W 3 INDE 0 0 4 FOBS 40 0 W 4\n"
    "END\n";

struct XdoWhole : qvx_test::XrayBlockTest {
  void SetUp() override {
    XrayBlockTest::SetUp();
    xray(std::string(FOUR) + "END");
  }
  // V after DO (V = expr) (ALL), by reflection.
  std::vector<R8> w_of(const std::string& expr, std::string* out = nullptr) {
    const std::string o = xray("DO (V = " + expr + ") (ALL) END");
    if (out != nullptr) *out = o;
    std::vector<R8> w;
    for (I8 i = 0; i < 4; ++i) w.push_back(value<R8>("V", i));
    return w;
  }
  // Four shells, one reflection each: bin 1 holds (0,0,4), bin 4 (1,0,0).
  static void four_shells() {
    qvx::ixcryst.bin_count = 4;
    qvx::dxcryst.binres_low = 0.07;
    qvx::dxcryst.binres_high = 0.45;
    const R8 limits[] = {0.2, 0.12, 0.07, 0.03, 0.005};
    std::copy(std::begin(limits), std::end(limits), qvx::dxcryst.bin_shell);
  }
};

TEST_F(XdoWhole, LoopsCombineTheirPasses) {
  struct Case {
    const char* expr;
    R8 want;
  };
  const Case cases[] = {
      {"ADD[_i,1,3,1](_i)", 6.0},
      {"MULTIPLY[_i,1,4,1](_i)", 24.0},
      {"INTEGRATE[_x,0,1,0.5](_x)", 0.5},
      {"INTEGRATE[_x,0,1,0.3](1)", 0.9},
      {"ADD[_i,0,1,0.1](1)", 11.0},  // the upper bound is inclusive within 1e-10
      {"IMAXIMIZE[_x,0,360,10](COS(_x - 100))", 100.0},
      {"IMAXIMIZE[_x,0,360,90](1)", 0.0},  // ties keep the first value
      {"MAXIMIZE[_x,0,4,1](H - (_x - 2)*(_x - 2))", 0.0},
      {"ADD[_i,5,1,1](_i)", 5.0},  // a reversed range makes one pass
      {"IMAXIMIZE[_i,5,1,1](_i*2) + 1", 6.0},
      {"INTEGRATE[_x,3,1,1](4)", 2.0},  // one value: half of it, without the step
      {"ADD[_i,1,4,1](2)", 8.0},  // the loop item creates an unused variable
      {"3 + ADD[_i,1,3,1](_i*K)", 15.0},  // K = 2; the item of 3 runs once
      {"ADD[_i,1,2,1](ADD[_j,1,3,1](_i*_j))", 18.0},
      {"ADD[_i,1,2,1](_i) + ADD[_i,1,3,1](_i)", 9.0},  // a freed name is used again
  };
  for (const Case& c : cases) EXPECT_NEAR(w_of(c.expr)[1], c.want, 1e-12) << c.expr;
  EXPECT_EQ(w_of("MAXIMIZE[_x,0,4,1](H - (_x - 2)*(_x - 2))")[0], 1.0);
}

TEST_F(XdoWhole, LoopErrorsStopTheEvaluation) {
  struct Case {
    const char* expr;
    const char* line;
  };
  const std::string name = "\"_I" + std::string(262, ' ');
  const Case cases[] = {
      {"ADD[_i,1,2,1](ADD[_i,1,3,1](_i))", "Duplicate variable definition in int/add/mult."},
      {"ADD[_a,1,1,1](ADD[_b,1,1,1](ADD[_c,1,1,1](ADD[_d,1,1,1](ADD[_e,1,1,1](ADD[_f,1,1,1](ADD[_g,1,1,1]("
       "ADD[_h,1,1,1](ADD[_i,1,1,1](ADD[_j,1,1,1](ADD[_k,1,1,1](_a+_b+_c+_d+_e+_f+_g+_h+_i+_j+_k)))))))))))",
       "Exceeded max. number of int/add/mult variables (MCOUNT)."},
  };
  for (const Case& c : cases) {
    xray("DO (V = 7) (ALL) END");
    std::string out;
    const std::vector<R8> w = w_of(c.expr, &out);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(w[0], 7.0) << "the statement ends before it stores";
    EXPECT_EQ(out.find("Total of"), std::string::npos) << out;
  }
  std::string out;
  w_of("ADD[_i,1,2,1](ADD[_i,1,3,1](_i))", &out);
  EXPECT_NE(out.find(" XCSUM: duplicate nested definition of " + name + "\n"), std::string::npos) << out;
  // Ten variables alive at once are allowed.
  EXPECT_EQ(w_of("ADD[_a,1,1,1](ADD[_b,1,1,1](ADD[_c,1,1,1](ADD[_d,1,1,1](ADD[_e,1,1,1](ADD[_f,1,1,1](ADD[_g,1,1,"
                 "1](ADD[_h,1,1,1](ADD[_i,1,1,1](ADD[_j,1,1,1](_a+_b+_c+_d+_e+_f+_g+_h+_i+_j))))))))))")[0],
            10.0);
}

// A loop that could not finish is refused before its first pass, whatever the
// abort level: the run stops, or with ABORT=OFF the statement ends and the
// object keeps its values (as after a compile error).
TEST_F(XdoWhole, LoopsThatCannotFinishAreRefused) {
  struct Case {
    const char* expr;
    const char* line;  // the error that ends the statement
  };
  const char* const step = " %XCSUM error encountered: step has to be positive.";
  const char* const passes = " %XCSUM error encountered: Too many passes in int/add/mult.";
  const Case cases[] = {
      {"ADD[_i,1,3,0](_i)", step},
      {"ADD[_i,1,3,$neg](_i)", step},
      {"INTEGRATE[_x,0,1,1e-300](_x)", passes},
      {"ADD[_i,0,1,1e-300](2)", passes},  // the loop item creates the variable
      {"ADD[_i,0,1e12,1](_i)", passes},
      // The reader refuses a bound that is not a finite number, and the rest
      // of the bracket fails to compile.
      {"ADD[_i,$inf,$inf,1](_i)", " %XDO error encountered: There were errors in DO expression."},
      {"ADD[_i,$nan,3,1](_i)", " %XDO error encountered: There were errors in DO expression."},
      {"ADD[_i,$lo,1e308,1](_i)", passes},  // the span overflows
      {"MULTIPLY[_i,1e20,1e20,1](_i)", " %XCSUM error encountered: Step lost in rounding in int/add/mult."},
      {"ADD[_i,1,2,1](ADD[_j,0,1,0](_j))", step},
  };
  const std::string symbols =
      "EVALuate ($neg = -1) EVALuate ($lo = -1e308) EVALuate ($inf = 1e308*10) EVALuate ($nan = $inf - $inf)\n";
  for (const char* abort : {"OFF", "NORMal", "ALL"}) {
    for (const Case& c : cases) {
      xray("DO (V = 7) (ALL) END");
      qvx::stop_by_exception(true);
      int status = 0;
      std::string out;
      try {
        out = xray(symbols + "SET ABORT=" + abort + " END DO (V = " + c.expr + ") (ALL) END");
      } catch (const qvx::EngineStop& e) {
        out = testing::internal::GetCapturedStdout();
        status = e.status;
      }
      qvx::stop_by_exception(false);
      qvx::timer.bomlev = -6;
      const std::string where = std::string(abort) + " " + c.expr;
      EXPECT_TRUE(qvx_test::has_line(out, c.line)) << where << out;
      EXPECT_EQ(status, std::string(abort) == "OFF" ? 0 : 1) << where;
      EXPECT_EQ(value<R8>("V", 1), 7.0) << where;
      EXPECT_EQ(out.find("Total of"), std::string::npos) << where;
    }
  }
  // The reports name the variable as written.
  std::string out = xray(symbols + "DO (V = ADD[_i,0,1e12,1](_i)) (ALL) END");
  EXPECT_TRUE(qvx_test::has_line(
      out, " %XCSUM-ERR: int/add/mult variable \"_I\" needs 1.000E+012 passes; at most 1000000000 are run."))
      << out;
  out = xray(symbols + "DO (V = MULTIPLY[_i,1e20,1e20,1](_i)) (ALL) END");
  EXPECT_TRUE(qvx_test::has_line(out, " %XCSUM-ERR: int/add/mult variable \"_I\": its step 1.000E+000 is lost in "
                                      "rounding at 1.000E+020, so the loop would never end."))
      << out;
}

// Bounds that are not finite, set in a compiled program past the reader:
// their count is not a number or infinite, and the loop is refused.
TEST_F(XdoWhole, LoopsOverBoundsThatAreNotNumbersAreRefused) {
  const R8 inf = std::numeric_limits<R8>::infinity(), nan = std::numeric_limits<R8>::quiet_NaN();
  const R8 bounds[][2] = {{nan, 3.0}, {0.0, nan}, {inf, inf}, {-inf, 1.0}, {0.0, inf}};
  for (const auto& b : bounds) {
    xdo_test::Driver d;
    xdo_test::Compiled c = d.compile("ADD[_I, 0, 1, 1](_I)");
    qvx::RpnItem& loop = c.prog.item[static_cast<std::size_t>(c.prog.rpnn - 1)];
    ASSERT_TRUE(loop.is("ADD"));
    loop.rpndb[0] = C8(b[0], 0.0);
    loop.rpndb[1] = C8(b[1], 0.0);
    const I8 depth = c.prog.depth, list[2] = {1, 2};
    std::vector<C8> v(static_cast<std::size_t>(2 * depth));
    std::vector<L8> lg(v.size());
    I8 sp = 0;
    testing::internal::CaptureStdout();
    const bool ran = qvx::xdoeval(c.prog, sp, depth, 2, v.data(), lg.data(), list);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(qvx_test::has_line(out, " %XCSUM error encountered: Too many passes in int/add/mult."))
        << b[0] << " " << b[1] << out;
  }
}

// A loop of many small steps is no refusal.
TEST_F(XdoWhole, LoopsOfManyPassesRun) { EXPECT_EQ(w_of("ADD[_i,0,1,1e-6](1)")[0], 1000001.0); }

TEST_F(XdoWhole, LoopTraceAtHighMessageLevels) {
  qvx::timer.wrnlev = 10;
  std::string out;
  w_of("ADD[_i,1,2,1](_i)", &out);
  qvx::timer.wrnlev = 5;
  const std::string name = "\"_I" + std::string(262, ' ') + "\"";
  for (const std::string& line : std::vector<std::string>
       {" XCSUM: initial. int/add/mult variable " + name + " to       1.0000",
        " XCSUM: increment. int/add/mult variable " + name + "; it is now       2.0000",
        " XCSUM: jumping back to stack entry      1", " XCSUM: using int/add/mult variable " + name + " value=       2.0000",
        " XCSUM:freeing-up int/add/mult variable " + name})
    EXPECT_TRUE(qvx_test::has_line(out, line)) << line << "\n" << out;
  w_of("ADD[_i,1,2,1](_i)", &out);
  EXPECT_EQ(out.find("XCSUM"), std::string::npos);
}

TEST_F(XdoWhole, BinnedFunctionsPerShell) {
  four_shells();
  struct Case {
    const char* expr;
    std::vector<R8> want;  // by reflection: bins 4, 3, 2, 1
  };
  const Case cases[] = {
      {"SUM(W)", {1, 2, 3, 4}},
      {"SUM[OVERALL](W)", {10, 10, 10, 10}},
      {"AVE[OVERALL](W)", {2.5, 2.5, 2.5, 2.5}},
      {"CORR(W, 2*W + 3)", {0, 0, 0, 0}},  // one element per bin
      {"CORR[OVERALL](W, 2*W + 3)", {1, 1, 1, 1}},
      {"RVALUE(0*W, W)", {1, 1, 1, 1}},  // a vanishing denominator
      {"RVALUE[OVERALL](W, W)", {0, 0, 0, 0}},
      {"RVALUE[K=1, OVERALL](W, 0*W)", {1, 1, 1, 1}},
      {"RVALUE[OVERALL](W, 0*W)", {1, 1, 1, 1}},  // no scale to fit: k = 1
      {"NORM(W)", {1, 1, 1, 1}},
      {"NORM(0*W)", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(w_of(c.expr), c.want) << c.expr;
  // A value on a shared limit goes to the lower bin number.
  const qvx::BinFrame fr = qvx::xdo_bin_frame();
  qvx::dxcryst.bin_shell[2] = qvx::s_squared(3, fr.h, fr.k, fr.l, fr.f);
  qvx::dxcryst.bin_shell[3] = qvx::s_squared(2, fr.h, fr.k, fr.l, fr.f);
  EXPECT_EQ(w_of("SUM(W)"), (std::vector<R8>{1, 2, 3, 4}));
}

TEST_F(XdoWhole, DistributeFillsBinsWithoutData) {
  four_shells();
  struct Case {
    const char* values;    // W at bins 4, 3, 2, 1
    std::vector<R8> want;  // DISTRIBUTE(W) there
  };
  const Case cases[] = {
      {"7 0 3 0", {7, 5, 3, 1}},    // bin 1: 1.5 * 3 - 0.5 * 7
      {"3 0 7 0", {3, 5, 7, 7}},    // no growth toward bin 1: the mean of bin 2
      {"4 2 0 0", {4, 2, 0, -2}},   // bins 2 and 1 from the two bins above
      {"2 4 0 0", {2, 4, 4, 4}},
      {"0 0 2 4", {-2, 0, 2, 4}},   // bins 3 and 4 from the two bins below
      {"0 4 0 0", {4, 4, 4, 4}},    // one defined bin: everywhere
      {"0 0 0 0", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<R8> w;
    for (const char* p = c.values; *p != 0; ++p)
      if (*p != ' ') w.push_back(*p - '0');
    for (I8 i = 0; i < 4; ++i) qvx::hp<R8>(qvx::ixcryst.obj_heap[qvx::find_object("W") - 1])[i] = w[i];
    EXPECT_EQ(w_of("DISTRIBUTE(W)"), c.want) << c.values;
  }
}

TEST_F(XdoWhole, BinsWithoutResolutionLimits) {
  // The overall forms and a single bin cover the whole set; the shells report.
  EXPECT_EQ(w_of("SUM[OVERALL](1)"), (std::vector<R8>{4, 4, 4, 4}));
  xray("BINs=1 END");
  EXPECT_EQ(w_of("SUM(1)"), (std::vector<R8>{4, 4, 4, 4}));
  xray("BINs=8 END");
  std::string out;
  EXPECT_EQ(w_of("NORM(W) + 1", &out), (std::vector<R8>{1, 1, 1, 1}));
  EXPECT_NE(out.find(" %XDOBINPP error encountered:  Fatal error -- BINResolution not specified. "), std::string::npos)
      << out;
}

// Bins are assigned four elements at a time. With s^2 = h^2 + k^2 + l^2
// landing on the limits, equal limits, a limit that is no number and elements
// beyond every shell, each element gets the first bin whose test holds, as
// the test over one element alone gives it.
TEST(XdoBins, LanesGiveTheBinOfEachElementAlone) {
  std::vector<I8> h, k, l, list;
  for (I8 a = 0; a < 12; ++a)
    for (I8 b = 0; b < 9; ++b)
      for (I8 c = 0; c < 7; ++c) h.push_back(a), k.push_back(b), l.push_back(c), list.push_back(h.size());
  list.pop_back();  // 755 elements: a tail past the last four
  const R8 f[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const R8 limits[] = {150, 121, 100, 100, 64, 25, 9, 4, std::numeric_limits<R8>::quiet_NaN()};
  const qvx::BinFrame fr{h.data(), k.data(), l.data(), f, 8, 1.0, 1.0, limits};
  const I8 n = static_cast<I8>(list.size());
  std::vector<I8> bins(static_cast<std::size_t>(n), -1);
  testing::internal::CaptureStdout();
  qvx::xdobinpp(n, list.data(), fr, bins.data());
  const std::string out = testing::internal::GetCapturedStdout();
  I8 differ = 0, outside = 0;
  for (I8 i = 0; i < n; ++i) {
    const R8 s2 = qvx::s_squared(list[i], h.data(), k.data(), l.data(), f);
    I8 want = 0;
    for (I8 b = 1; b <= 8 && want == 0; ++b)
      if (!(limits[b] > s2) && !(s2 > limits[b - 1])) want = b;
    differ += bins[i] != want;
    outside += want == 0;
  }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(outside, 0);
  EXPECT_EQ(qvx_test::count(out, "BINResolution range smaller than selection!"), 1);
}

TEST(XdoBins, NeighbourSearch) {
  struct Case {
    std::vector<bool> defined;
    I8 j, n1, n2;
  };
  const Case cases[] = {
      {{1, 0, 1, 0, 0, 1, 1, 0}, 5, 6, 3}, {{0, 1, 1, 0, 1}, 1, 2, 3}, {{1, 0, 1, 1, 0}, 5, 4, 3},
      {{1, 1, 1, 1, 1}, 3, 4, 2},          {{1, 1, 1, 1, 1}, 1, 2, 3}, {{1, 1, 1, 1, 1}, 5, 4, 3},
      {{1, 0, 0, 1, 0}, 2, 4, 1},
  };
  for (const Case& c : cases) {
    I8 n1 = 0, n2 = 0;
    qvx::naybrs(c.defined, static_cast<I8>(c.defined.size()), c.j, n1, n2);
    EXPECT_EQ(n1, c.n1) << c.j;
    EXPECT_EQ(n2, c.n2) << c.j;
  }
  qvx::timer.bomlev = -6;
  I8 n1 = 0, n2 = 9;
  testing::internal::CaptureStdout();
  qvx::naybrs({true, true}, 2, 1, n1, n2);
  const std::string out = testing::internal::GetCapturedStdout();
  qvx::timer.bomlev = 0;
  EXPECT_EQ(n1, 2);
  EXPECT_EQ(n2, 0);
  EXPECT_TRUE(qvx_test::has_line(out, "Data point     1 could be used")) << out;
  EXPECT_NE(out.find("Less than two data points for interpolation/extrapolation"), std::string::npos) << out;
}

// Two operators, the second with translation (0, 0, 12): reflection 1 (0,0,1)
// and 2 (0,0,-1) are mates by the second, 3 (2,0,0) by the identity with 4,
// 5 has a mate part 0, 6 records none.
struct FriedelSet {
  I8 h[6] = {0, 0, 2, -2, 1, 1}, k[6] = {0, 0, 0, 0, 0, 0}, l[6] = {1, -1, 0, 0, 0, 0};
  I8 type[6] = {2 * 2 + 2, 1 * 2 + 2, 4 * 2 + 1, 3 * 2 + 1, 2, 1};
  I8 op[2][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {{-1, 0, 0, 12}, {0, -1, 0, 0}, {0, 0, 1, 12}}};
  qvx::FriedelFrame frame(bool hermitian = false) { return {h, k, l, type, 6, hermitian, 2, op}; }
};

TEST(XdoFriedel, MatesWithPhaseShiftsAndMissingOnes) {
  FriedelSet s;
  const I8 list[] = {1, 2, 3, 4, 5, 6};
  struct Case {
    bool complex;
    std::vector<C8> want;
  };
  for (const Case& c : {Case{true, {C8(-3, -4), C8(-1, -2), C8(7, 8), C8(5, 6), C8(), C8()}},
                        Case{false, {C8(3, 4), C8(1, 2), C8(7, 8), C8(5, 6), C8(), C8()}}}) {
    std::vector<C8> v = {C8(1, 2), C8(3, 4), C8(5, 6), C8(7, 8), C8(9, 9), C8(9, 9)};
    std::vector<L8> lg(6);
    testing::internal::CaptureStdout();
    qvx::xdofried(s.frame(), 1, c.complex, 1, 1, v.data(), lg.data(), 6, list);
    const std::string out = testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(v[i].real(), c.want[i].real(), 1e-12) << i;
      EXPECT_NEAR(v[i].imag(), c.want[i].imag(), 1e-12) << i;
    }
    EXPECT_TRUE(qvx_test::has_line(
        out, " XDOFRIED-warning: Friedel mate for reflection      1     0     0 not found in selected set."))
        << out;
  }
  // A mate outside the list is missing; Hermitian data are conjugated.
  std::vector<C8> v = {C8(1, 2), C8(5, 6)};
  std::vector<L8> lg(2);
  const I8 part[] = {1, 3};
  testing::internal::CaptureStdout();
  qvx::xdofried(s.frame(), 1, true, 1, 1, v.data(), lg.data(), 2, part);
  EXPECT_TRUE(qvx_test::has_line(testing::internal::GetCapturedStdout(),
                                 " XDOFRIED-warning: Friedel mate for reflection      0     0     1 not found in selected set."));
  EXPECT_EQ(v, (std::vector<C8>{C8(), C8()}));
  v = {C8(3, 4), C8(-1, 0)};
  qvx::xdofried(s.frame(true), 1, true, 1, 1, v.data(), lg.data(), 2, part);
  EXPECT_EQ(v, (std::vector<C8>{C8(3, -4), C8(-1, -0.0)}));
}

TEST(XdoFriedel, PairsKeepReflectionsWhoseMateIsSelected) {
  FriedelSet s;
  const I8 list[] = {1, 2, 3, 4, 5, 6};
  std::vector<C8> v(6);
  for (const auto& [in, want] : {std::pair<std::vector<L8>, std::vector<L8>>{{1, 1, 1, 0, 1, 1}, {1, 1, 0, 0, 0, 0}},
                                 {{1, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 0, 0}}}) {
    std::vector<L8> lg = in;
    qvx::xdofried(s.frame(), 2, false, 1, 1, v.data(), lg.data(), 6, list);
    EXPECT_EQ(lg, want);
    lg = in;
    qvx::xdofried(s.frame(true), 2, false, 1, 1, v.data(), lg.data(), 6, list);
    EXPECT_EQ(lg, in) << "Hermitian data keep the flags";
  }
}

TEST(XdoFriedel, CentricPhases) {
  FriedelSet s;
  // Centric codes by the second operator on (1,0,0), (0,0,1) and (3,0,5), by
  // the identity; an acentric code and 0.
  const I8 h[] = {1, 0, 3, 1, 1, 1}, k[] = {0, 0, 0, 0, 0, 0}, l[] = {0, 1, 5, 0, 0, 0};
  I8 type[] = {-(2 * 1 + 2), -(2 * 1 + 2), -2, -(2 * 1 + 1), 5, 0};
  qvx::FriedelFrame fr{h, k, l, type, 6, true, 2, s.op};
  const I8 list[] = {1, 2, 3, 4, 5, 6};
  std::vector<C8> v(2 * 6);
  I8 sp = 1;
  qvx::xdocphas(fr, sp, 2, v.data(), 6, list);
  EXPECT_EQ(sp, 2);
  const std::vector<C8> got(v.begin() + 6, v.end());
  // (3,0,5): 180 * 96 / 24 + 720 = 1440 -> 0; a sum below -720 stays negative.
  EXPECT_EQ(got, (std::vector<C8>{C8(90, 0), C8(90, 0), C8(0, 0), C8(0, 0), C8(0, 0), C8(0, 0)}));
  const I8 far[] = {-81};
  const I8 zero[] = {0};
  I8 centric[] = {-(2 * 1 + 2)};
  qvx::FriedelFrame neg{far, zero, zero, centric, 1, true, 2, s.op};
  sp = 0;
  qvx::xdocphas(neg, sp, 2, v.data(), 1, list);
  EXPECT_EQ(v[0], C8(-90, 0));  // 180 * (-972) / 24 + 720 = -6570
  sp = 0;
  qvx::xdocphas(fr, sp, 1, v.data(), 0, list);
  EXPECT_EQ(sp, 1) << "an empty list still pushes";
}

TEST(XdoFriedel, RenumberingAfterReordering) {
  // Three reflections, nsym 2: 1 and 3 are mates; the new order is 3, 1, 2.
  I8 type[] = {-(3 * 2 + 2), 1, 1 * 2 + 1};
  const I8 order[] = {3, 1, 2};
  // Codes moved with the reflections.
  I8 moved[] = {type[2], type[0], type[1]};
  qvx::xtypmap(order, moved, 3, 2);
  EXPECT_EQ(moved[0], 2 * 2 + 1) << "the mate, old 1, is now at 2";
  EXPECT_EQ(moved[1], -(1 * 2 + 2));
  EXPECT_EQ(moved[2], 1);
  const I8 bad[] = {3, 7, 2};
  I8 codes[] = {1, 1, 1};
  testing::internal::CaptureStdout();
  qvx::xtypmap(bad, codes, 3, 2);
  EXPECT_TRUE(qvx_test::has_line(testing::internal::GetCapturedStdout(), " XTYPMAP: internal error no. 1.     2     7"));
}

}  // namespace
