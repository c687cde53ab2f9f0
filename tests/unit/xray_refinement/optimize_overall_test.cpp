// OPTImize OVERall on small synthetic data: FCALC with varied amplitudes and
// phases, FOBS its amplitudes times a known K and temperature factor, and a
// residual target with a fixed scale, so that the minimum is the K and B used.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/refinement/optimize_frame.hpp"
#include "engine/xray/refinement/scaling.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;
using qvx_test::has_line;
using qvx_test::symbol_value;

struct Cell {
  R8 p[6];
};
constexpr Cell CUBIC{{10, 10, 10, 90, 90, 90}};
constexpr Cell MONOCLINIC{{9, 11, 13, 90, 104, 90}};
constexpr Cell RHOMBOHEDRAL{{10, 10, 10, 80, 80, 80}};

// K and the tensor (B11, B22, B33, B12, B13, B23 on h a*, k b*, l c*) of the
// data; an isotropic B is the tensor B on the diagonal of a cubic cell.
// A noise above 0 moves FOBS off the model by up to that fraction.
struct Truth {
  R8 k;
  R8 t[6];
  R8 noise = 0.0;
};

std::string cell_words(const Cell& c) {
  char s[160];
  std::snprintf(s, sizeof s, "A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n", c.p[0], c.p[1], c.p[2], c.p[3], c.p[4],
                c.p[5]);
  return s;
}

// The XRAY block up to the target: reflections with h, k, l in 1..4 and
// -3..-1 for h, FCALC, FOBS, a zero FPART, a real object FO and an unassigned
// FNEW.
std::string crystal(const Cell& c, const Truth& t) {
  R8 rlen[3], rcos[3], volume = 0;
  qvx::xrabcs(rlen, rcos, c.p, volume);
  std::ostringstream s;
  s << cell_words(c) << "REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n"
    << "DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END DECLare NAME=FO DOMAin=RECI TYPE=REAL END\n"
    << "DECLare NAME=FNEW DOMAin=RECI TYPE=COMP END DECLare NAME=FPART DOMAin=RECI TYPE=COMP END\n";
  for (int h = -3; h <= 4; ++h)
    for (int k = 1; k <= 4; ++k)
      for (int l = 1; l <= 4; ++l) {
        if (h == 0) continue;
        const R8 amp = 10.0 + (7 * h + 3 * k + 5 * l + 40) % 11, phase = (37 * h + 61 * k + 23 * l + 360) % 360;
        const R8 wobble = 1.0 + t.noise * (((13 * h + 7 * k + 3 * l + 50) % 5) - 2) / 2.0;
        const R8 hp = h * rlen[0], kp = k * rlen[1], lp = l * rlen[2];
        const R8 e = std::exp(-(t.t[0] * hp * hp + t.t[1] * kp * kp + t.t[2] * lp * lp +
                                2.0 * (t.t[3] * hp * kp + t.t[4] * hp * lp + t.t[5] * kp * lp)) /
                              4.0);
        char line[160];
        std::snprintf(line, sizeof line, "INDE %d %d %d FCALC %.10g %g FOBS %.12g 0 FO 1\n", h, k, l, amp, phase,
                      t.k * e * amp * wobble);
        s << line;
      }
  // FPART enters the default monitor of PRINt TARGet.
  s << "END\nDO ( FPART = 0 ) ( ALL )\nTARGet=( RESI[K=1](AMPLITUDE(FOBS), FCALC, 1) )\n"
    << "DTARget=( DRESI[K=1](AMPLITUDE(FOBS), FCALC, 1) )\n";
  return s.str();
}

std::string overall(const Cell& c, const Truth& t, const std::string& options) {
  return qvx_test::xray_block(crystal(c, t) + "OPTImize OVERall " + options + " END\nEND\n");
}

std::vector<C8> fcalc() {
  const C8* v = qvx::hp<C8>(qvx::ixcryst.obj_heap[qvx::find_object("FCALC") - 1]);
  return {v, v + qvx::ixcryst.refl_count};
}

struct OptimizeOverall : qvx_test::XrayBlockTest {};

TEST_F(OptimizeOverall, FixedScaleTargetAndRefusedRuns) {
  // FOBS is 2 |FCALC|; the target's own scale is fixed at 1, so K must become 2.
  const R8 none = std::nan("");
  struct Row {
    const char* options;
    std::vector<std::string> lines;
    R8 kscale, bscale;  // NaN: not published
  } rows[] = {
      {"KSCAle=TRUE BSCAle=FALSE NSTEp=50",
       {" XOVERB: overall scale K ( $KSCALE=   2.00000 )", " XOVERB: overall B-factor ( $BSCALE=   0.00000 )",
        " XOVERB: To apply use", "  $KSCALE*exp(-$BSCALE*s^2/4.0)*<structure-factor-array>"},
       2.0, 0.0},
      {"BSCAle=TRUE ANISotropic=FALSE ISOTropic=FALSE",
       {" %XOVERB-ERR: Inconsistent options: QBSCAle=TRUE, QISO=FALSE",
        "              and QANISO=FALSE.  QBSCAle set to FALSE."},
       none, none},
      {"NAME=FO", {" %XOFUNC-ERR: reciprocal space object \"FO\" is of the wrong type."}, none, none},
      {"NAME=FOBS", {" %XOFUNC-ERR: Object FOBS has no dtarget expression associated."}, none, none},
      {"NAME=NOSUCH", {" %XOFUNC-ERR: reciprocal space object \"NOSUCH\" not declared."}, none, none},
      {"NAME=FNEW", {" %XOFUNC-ERR: reciprocal space object \"FNEW\" has not been defined."}, none, none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.options);
    qvx_test::xray_block(crystal(CUBIC, {2.0, {}}) + "END\n");
    const std::vector<C8> before = fcalc();
    const std::string out = qvx_test::xray_block("OPTImize OVERall " + std::string(r.options) + " END END\n");
    for (const std::string& line : r.lines) EXPECT_TRUE(has_line(out, line)) << out;
    if (std::isnan(r.kscale)) {
      EXPECT_EQ(out.find(" --------------- cycle="), std::string::npos);
      EXPECT_TRUE(std::isnan(symbol_value("KSCALE")));
    } else {
      EXPECT_NEAR(symbol_value("KSCALE"), r.kscale, 1e-4);
    }
    if (std::isnan(r.bscale)) EXPECT_TRUE(std::isnan(symbol_value("BSCALE")));
    else EXPECT_EQ(symbol_value("BSCALE"), r.bscale);
    EXPECT_EQ(fcalc(), before);
  }
}

TEST_F(OptimizeOverall, AnEmptyReflectionListIsSilent) {
  const std::string out = qvx_test::xray_block(cell_words(CUBIC) + "OPTImize OVERall KSCAle=TRUE END END\n");
  EXPECT_EQ(out.find('%'), std::string::npos) << out;
  EXPECT_EQ(out.find("XOVERB"), std::string::npos);
  EXPECT_TRUE(std::isnan(symbol_value("KSCALE")));
}

// The expression the run printed under " XOVERB: To apply use", with the
// object's name put in for the placeholder: what a user pastes into DO.
std::string recipe(const std::string& out, const std::string& object) {
  std::istringstream lines(out);
  std::string line, text;
  while (std::getline(lines, line) && line != " XOVERB: To apply use") {
  }
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) text += line + "\n";
  const std::string placeholder = "<structure-factor-array>";
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), object);
  return text;
}

TEST_F(OptimizeOverall, ThePastedRecipeGivesTheBestTarget) {
  // The noise leaves a minimum above zero. An isotropic B of 15 is the tensor
  // 15 on the diagonal of the cubic cell; the monoclinic tensor has B13 < 0,
  // and without its isotropic part the applied tensor is the traceless one.
  struct Row {
    const char* label;
    Cell cell;
    Truth truth;
    const char* options;
  } rows[] = {
      {"isotropic", CUBIC, {1.5, {15, 15, 15, 0, 0, 0}, 0.03}, "KSCAle=TRUE NSTEp=200 TOLErance=1e-8"},
      {"anisotropic", MONOCLINIC, {0.8, {12, 20, 9, 0, -3, 0}, 0.03},
       "KSCAle=TRUE ANISotropic=TRUE NSTEp=400 TOLErance=1e-8"},
      {"traceless", MONOCLINIC, {0.8, {12, 20, 9, 0, -3, 0}, 0.03},
       "KSCAle=TRUE ANISotropic=TRUE ISOTropic=FALSE NSTEp=400 TOLErance=1e-8"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string text = recipe(overall(r.cell, r.truth, r.options), "FCALC");
    ASSERT_NE(text.find("FCALC"), std::string::npos);
    // The same run again with the recipe pasted after it: a new block starts
    // a fresh parser, which knows none of the symbols of the first, and the
    // cell declares $ASTAR and the others only when it changes.
    const std::string out =
        qvx_test::xray_block(cell_words({{1, 1, 1, 90, 90, 90}}) + crystal(r.cell, r.truth) + "OPTImize OVERall " +
                             r.options + " END\nDO ( FCALC = " + text + " ) ( ALL ) PRINt TARGet\nEND\n");
    EXPECT_EQ(out.find("WDSUB"), std::string::npos) << out;
    EXPECT_EQ(out.find("%XDO"), std::string::npos) << out;
    const R8 best = qvx::xropt.best_target;
    ASSERT_GT(best, 1e-6);
    // The symbols go into DO as the texts they substitute to, six digits.
    EXPECT_NEAR(symbol_value("TARGET"), best, 1e-5 * best) << text;
  }
}

TEST_F(OptimizeOverall, BothMethodsFindTheSameMinimum) {
  qvx_test::xray_block(crystal(CUBIC, {1.5, {15, 15, 15, 0, 0, 0}, 0.03}) + "END\n");
  R8 k[2] = {0, 0}, b[2] = {0, 0};
  int m = 0;
  for (const char* method : {"POWELL", "LBFGS"}) {
    SCOPED_TRACE(method);
    const std::string out = qvx_test::xray_block("OPTImize OVERall KSCAle=TRUE METHod=" + std::string(method) +
                                                 " NSTEp=200 TOLErance=1e-8 END END\n");
    k[m] = symbol_value("KSCALE"), b[m] = symbol_value("BSCALE");
    EXPECT_NEAR(k[m], 1.5, 0.05) << out;
    EXPECT_NEAR(b[m], 15.0, 1.0);
    ++m;
  }
  EXPECT_NEAR(k[0], k[1], 1e-5);
  EXPECT_NEAR(b[0], b[1], 1e-3);
}

TEST_F(OptimizeOverall, AnisotropicRecoversTheTensorOfAMonoclinicCell) {
  // The b axis is unique: B12 and B23 vanish by the cell's shape.
  const Truth truth{0.8, {12, 20, 9, 0, -3, 0}};
  const std::string out = overall(MONOCLINIC, truth, "KSCAle=TRUE ANISotropic=TRUE NSTEp=400 TOLErance=1e-8");
  EXPECT_NEAR(symbol_value("KSCALE"), truth.k, 1e-4) << out;
  const char* names[6] = {"B_11", "B_22", "B_33", "B_12", "B_13", "B_23"};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(symbol_value(names[i]), truth.t[i], 1e-3) << names[i];
  EXPECT_EQ(symbol_value("B_12"), 0.0);
  EXPECT_EQ(symbol_value("B_23"), 0.0);
  EXPECT_TRUE(std::isnan(symbol_value("BSCALE")));
  EXPECT_TRUE(has_line(out, " XOVERB: overall anisotropic B values: "));
  EXPECT_TRUE(has_line(out, "                 )/4.0) * <structure-factor-array>"));
}

TEST_F(OptimizeOverall, RestrictionsFollowTheCellShape) {
  struct Row {
    const char* label;
    Cell cell;
    const char* restriction;
    bool equal_diagonal, zero_off, equal_off;
  } rows[] = {
      {"cubic ALL", CUBIC, "ALL", true, true, false},
      {"cubic OFFD", CUBIC, "OFFD", false, true, false},
      {"rhombohedral ALL", RHOMBOHEDRAL, "ALL", true, false, true},
  };
  const Truth truth{1.0, {10, 14, 18, 2, 3, 4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    overall(r.cell, truth, std::string("ANISotropic=TRUE NSTEp=100 RESTriction=") + r.restriction);
    R8 b[6];
    const char* names[6] = {"B_11", "B_22", "B_33", "B_12", "B_13", "B_23"};
    for (int i = 0; i < 6; ++i) b[i] = symbol_value(names[i]);
    EXPECT_EQ(b[0] == b[1] && b[1] == b[2], r.equal_diagonal) << b[0] << " " << b[1] << " " << b[2];
    if (r.zero_off) {
      EXPECT_TRUE(b[3] == 0.0 && b[4] == 0.0 && b[5] == 0.0);
    }
    if (r.equal_off) {
      EXPECT_TRUE(b[3] == b[4] && b[4] == b[5]);
      EXPECT_NE(b[3], 0.0);
    }
  }
}

TEST_F(OptimizeOverall, WithoutTheIsotropicPartTheTensorIsTraceless) {
  const std::string out =
      overall(MONOCLINIC, {1.0, {12, 20, 9, 0, -3, 0}}, "ANISotropic=TRUE ISOTropic=FALSE NSTEp=50");
  const R8 trace = symbol_value("B_11") + symbol_value("B_22") + symbol_value("B_33");
  EXPECT_NEAR(trace, 0.0, 1e-10) << out;
  EXPECT_GT(std::abs(symbol_value("B_22") - symbol_value("B_11")), 1.0);
}

TEST_F(OptimizeOverall, DebugCheckAgreesWithFiniteDifferencesAndPublishesNothing) {
  const std::string out = overall(MONOCLINIC, {1.3, {12, 20, 9, 0, -3, 0}},
                                  "KSCAle=TRUE ANISotropic=TRUE RESTriction=NONE K=1.1 B11=5 B22=5 B33=5 "
                                  "B13=1 DEBUg=TRUE STEP=0.0001");
  std::istringstream lines(out);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    int i = 0;
    double analytic = 0, finite = 0;
    if (std::sscanf(line.c_str(), " XBDEBUG: parameter # %d analyt.= %lf finite= %lf", &i, &analytic, &finite) != 3)
      continue;
    ++checked;
    EXPECT_EQ(i, checked);
    EXPECT_NEAR(analytic, finite, 1e-4 * std::max(1.0, std::abs(finite))) << line;
  }
  EXPECT_EQ(checked, 7) << out;
  EXPECT_EQ(out.find(" --------------- cycle="), std::string::npos);
  EXPECT_TRUE(std::isnan(symbol_value("KSCALE")));
}

}  // namespace
