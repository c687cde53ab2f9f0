// Group refinement on a three-atom anomalous crystal: the analytic gradient
// of every kind of group against finite differences (direct and FFT), the
// recovery of perturbed values, the limits, and the overlap and
// scattering-class checks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xray.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx {
namespace {

// One carbon (segment PEAK, class 1 with f' = 0.5, f'' = 2) and two oxygens
// (segment W, class 2), B = 20 and Q = 1; FOBS holds their anomalous
// structure factors and the target is the plain amplitude least squares.
const char* const setup = R"(
  A=8 B=9 C=7 ALPHa=90 BETA=90 GAMMa=90
  ANOMalous=TRUE
  REFLection
    DECLare NAME=FOBS  DOMAin=RECIprocal TYPE=COMP END
    DECLare NAME=FCALC DOMAin=RECIprocal TYPE=COMP END
    DECLare NAME=FPART DOMAin=RECIprocal TYPE=COMP END
  END
  GENErate INFInity 2
  METHod=DIREct
  DO ( FPART = 0 ) ( ALL )
  TARGet=( (amplitude(fobs)-amplitude(fcalc))^2 )
  DTARget=( 2*(amplitude(fcalc)-amplitude(fobs))*fcalc/amplitude(fcalc) )
)";

std::string scatter(R8 fp, R8 fdp) {
  std::ostringstream s;
  s << "SCATter RESEt\n"
    << "SCATter ( segid PEAK ) 2.31 20.8439 1.02 10.2075 1.5886 0.5687 0.865 51.6512 0.2156 FP=" << fp
    << " FDP=" << fdp << "\n"
    << "SCATter ( segid W ) 3.0485 13.2771 2.2868 5.7011 1.5463 0.3239 0.867 32.9089 0.2508\n";
  return s.str();
}

std::string xray(const std::string& block) {
  qvx_test::feed(block + "\nEND\n");
  testing::internal::CaptureStdout();
  qvx::xray();
  return testing::internal::GetCapturedStdout();
}

class GroupTest : public testing::Test {
 protected:
  void SetUp() override {
    mtfres();
    const std::array<std::array<R8, 3>, 3> xyz{{{1.1, 2.3, 0.7}, {4.1, 5.3, 3.7}, {6.2, 1.1, 5.1}}};
    const char* names[] = {"PEAK", "O1", "O2"};
    for (I8 i = 1; i <= 3; ++i) {
      cmtf.SEGID[i].set(i == 1 ? "PEAK" : "W");
      cmtf.RESNAME[i].set(i == 1 ? "PEAK" : "TWO");
      cmtf.RESID[i].set("1");
      cmtf.NAME[i].set(names[i - 1]);
      mtf.MASS[i] = i == 1 ? 12.011 : 15.999;
    }
    imtf.NATOM = 3;
    atmini(1, 3);
    for (I8 i = 1; i <= 3; ++i) {
      const auto& p = xyz[static_cast<std::size_t>(i - 1)];
      coord.X[i] = p[0], coord.Y[i] = p[1], coord.Z[i] = p[2], coord.B[i] = 20.0, coord.Q[i] = 1.0;
    }
    xray(std::string(setup) + scatter(0.5, 2.0) + "PREDict MODE=RECI TO=FOBS ATOMselection=( all ) END");
  }
  // Moves every kind of value away from the data's: B of PEAK, Q of O1 and
  // both anomalous terms of class 1.
  std::string perturb() {
    coord.B[1] = 30.0;
    coord.Q[2] = 0.7;
    return xray(scatter(1.5, 3.0));
  }
  std::string optimize(const std::string& words) { return xray("OPTImize GROUp " + words + " END"); }
};

// (analytic, finite) of every XGDEBUG line.
std::vector<std::array<R8, 2>> debug_lines(const std::string& out) {
  std::vector<std::array<R8, 2>> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto a = line.find("analyt.="), f = line.find("finite=");
    if (line.starts_with(" XGDEBUG: group #") && a != std::string::npos && f != std::string::npos)
      v.push_back({std::stod(line.substr(a + 8, f - a - 8)), std::stod(line.substr(f + 7))});
  }
  return v;
}

TEST_F(GroupTest, AnalyticGradientOfEveryKindMatchesFiniteDifferences) {
  // The FFT forms the f' derivative of the anomalous scatterer as well as
  // the direct f'' pass does; counted once, it matches. (FFT B-factors are
  // left out: the density cut-off makes small steps uneven.)
  struct Row {
    const char* method;
    const char* groups;
    std::size_t lines;
  } rows[] = {{"METHod=DIREct", "b ( segid PEAK ) q ( name O1 ) fp ( segid PEAK ) fdp ( segid PEAK )", 4},
              {"METHod=FFT MAPResolution=2", "q ( name O1 ) fp ( segid PEAK ) fdp ( segid PEAK )", 3}};
  for (const Row& r : rows) {
    perturb();
    xray(r.method);
    const std::string out = optimize(std::string(r.groups) + " DEBUg=TRUE DROP=0.001");
    const auto v = debug_lines(out);
    ASSERT_EQ(v.size(), r.lines) << out;
    for (const auto& [analytic, finite] : v) {
      EXPECT_GT(std::fabs(analytic), 0.1) << r.method;
      EXPECT_NEAR(analytic, finite, 1e-3 * std::max(1.0, std::fabs(finite))) << r.method << "\n" << out;
    }
    EXPECT_EQ(out.find("cycle="), std::string::npos);
    EXPECT_EQ(out.find("XGROUP: using"), std::string::npos);
  }
}

TEST_F(GroupTest, BothMinimisersRecoverThePerturbedValues) {
  struct Row {
    const char* options;
  } rows[] = {{"METHod=LBFGS NSTEp=200"}, {"METHod=POWELL NSTEp=200 DROP=0.01"}};
  for (const Row& r : rows) {
    perturb();
    const std::string out =
        optimize(std::string("b ( segid PEAK ) q ( name O1 ) fp ( segid PEAK ) fdp ( segid PEAK ) ") + r.options);
    EXPECT_NE(out.find(" XGROUP: using the parameters (at cycle "), std::string::npos) << out;
    EXPECT_NEAR(coord.B[1], 20.0, 0.01) << r.options;
    EXPECT_NEAR(coord.Q[2], 1.0, 1e-3) << r.options;
    EXPECT_NEAR(dxtarg.scat_fp[0], 0.5, 1e-3) << r.options;
    EXPECT_NEAR(dxtarg.scat_fdp[0], 2.0, 1e-3) << r.options;
    // Atoms and classes outside the groups keep their values.
    EXPECT_EQ(coord.B[2], 20.0);
    EXPECT_EQ(coord.Q[3], 1.0);
    EXPECT_EQ(dxtarg.scat_fp[1], 0.0);
  }
}

TEST_F(GroupTest, LimitsHoldTheModelAndZeroTheGradient) {
  // The check evaluates last at zero shift, so the model shows the start
  // value moved inside the limits.
  struct Row {
    const char* words;
    R8 start;
    R8* value;
    R8 expected;
  } rows[] = {
      {"b ( segid PEAK )", 150.0, &coord.B[1], 100.0},
      {"b ( segid PEAK )", 1.0, &coord.B[1], 2.0},
      {"b ( segid PEAK ) BFMIN=35", 30.0, &coord.B[1], 35.0},
      {"b ( segid PEAK ) BMIN=50 BMAX=40", 30.0, &coord.B[1], 40.0},
      {"q ( name O1 ) QMAX=0.5", 0.7, &coord.Q[2], 0.5},
      {"fp ( segid PEAK ) FPMAX=1", 1.5, &dxtarg.scat_fp[0], 1.0},
      {"fdp ( segid PEAK ) FDPMIN=4", 3.0, &dxtarg.scat_fdp[0], 4.0},
  };
  for (const Row& r : rows) {
    perturb();
    *r.value = r.start;
    const auto v = debug_lines(optimize(std::string(r.words) + " DEBUg=TRUE DROP=0.001"));
    ASSERT_EQ(v.size(), 1u) << r.words;
    EXPECT_EQ(*r.value, r.expected) << r.words;
    EXPECT_EQ(v[0][0], 0.0) << r.words;
  }
  // A run writes back the best of its evaluations, inside the limits.
  coord.B[1] = 150.0;
  optimize("b ( segid PEAK ) BMAX=60 NSTEp=10 DROP=0.01");
  EXPECT_LE(coord.B[1], 60.0);
  EXPECT_GE(coord.B[1], 20.0);
}

// The warning lines of a run's output.
std::vector<std::string> warnings(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find("-WRN:") != std::string::npos) v.push_back(line);
  return v;
}

TEST_F(GroupTest, ARunThatEndsAtALimitSaysSo) {
  const std::string tail = "; a value at a limit gets no gradient";
  const std::string peak = "( PEAK PEAK 1    PEAK )" + tail, o1 = "( W    TWO  1    O1   )" + tail,
                    o2 = "( W    TWO  1    O2   )" + tail;
  struct Row {
    const char* words;
    std::vector<std::string> lines;
  } rows[] = {
      // Inside the limits: recovered, nothing to say.
      {"OPTImize GROUp b ( segid PEAK ) q ( name O1 ) fp ( segid PEAK ) METHod=LBFGS NSTEp=100 END", {}},
      // Held above the data's B = 20, below their Q = 1 and f' = 0.5.
      {"OPTImize GROUp b ( segid PEAK ) q ( name O1 ) fp ( segid PEAK ) BMIN=25 QMAX=0.9 FPMAX=0.2"
       " METHod=LBFGS NSTEp=100 END",
       {" %XGROUP-WRN: group 1 (B) ends with 1 of 1 atoms at BMIN=25.00000, first " + peak,
        " %XGROUP-WRN: group 2 (Q) ends with 1 of 1 atoms at QMAX=0.90000, first " + o1,
        " %XGROUP-WRN: group 3 (FP) ends with 1 of 1 atoms at FPMAX=0.20000, first " + peak}},
      // A minimum above the maximum leaves every value at the maximum.
      {"OPTImize GROUp b ( segid W ) BMIN=50 BMAX=40 NSTEp=5 END",
       {" %XGROUP-WRN: group 1 (B) ends with 2 of 2 atoms at BMAX=40.00000, first " + o1}},
  };
  // The data's values but B(PEAK) = 30 and the given Q(O1) and f'.
  const auto start = [&](R8 q, R8 fp) {
    coord.B[1] = 30.0, coord.B[2] = coord.B[3] = 20.0;
    coord.Q[2] = q;
    return scatter(fp, 2.0);
  };
  for (const Row& r : rows) {
    const std::string out = xray(start(0.7, 0.0) + r.words);
    EXPECT_EQ(warnings(out), r.lines) << r.words << "\n" << out;
  }
  // B-factor refinement, each atom a group of its own, from B(PEAK) = 30.
  const Row brows[] = {{"OPTImize BFACtor RWEIght=0 METHod=LBFGS NSTEp=100 END", {}},
                       {"OPTImize BFACtor RWEIght=0 BMAX=18 METHod=LBFGS NSTEp=100 END",
                        {" %XBREF-WRN: group 1 (B) ends with 1 of 1 atoms at BMAX=18.00000, first " + peak,
                         " %XBREF-WRN: group 2 (B) ends with 1 of 1 atoms at BMAX=18.00000, first " + o1,
                         " %XBREF-WRN: group 3 (B) ends with 1 of 1 atoms at BMAX=18.00000, first " + o2}}};
  for (const Row& r : brows) {
    const std::string out = xray(start(1.0, 0.5) + r.words);
    EXPECT_EQ(warnings(out), r.lines) << r.words << "\n" << out;
  }
  EXPECT_EQ(coord.B[3], 18.0);
  // The check is no run: values held at a limit, no warning.
  EXPECT_EQ(warnings(optimize("q ( name O1 ) QMAX=0.5 DEBUg=TRUE")), std::vector<std::string>{});
}

TEST_F(GroupTest, OverlapAndScatteringClassChecksStopTheRun) {
  const std::string peak = "PEAK PEAK 1    PEAK )", o1 = "W    TWO  1    O1   )", o2 = "W    TWO  1    O2   )";
  const std::string fp = " %XGROUP-ERR: FP-GROUP incompatible with SCATter for ( ";
  const std::string fdp = " %XGROUP-ERR: FDP-GROUP incompatible with SCATter for ( ";
  struct Row {
    const char* groups;
    std::vector<std::string> lines;
  } rows[] = {
      {"b ( segid PEAK ) b ( all )", {" %XGROUP-ERR: B-GROUP definition overlap for ( " + peak}},
      {"q ( all ) q ( name O1 )", {" %XGROUP-ERR: Q-GROUP definition overlap for ( " + o1}},
      {"fp ( segid PEAK ) fp ( segid PEAK )", {" %XGROUP-ERR: FP definition overlap for ( " + peak}},
      {"fdp ( segid W ) fdp ( name O2 )", {" %XGROUP-ERR: FDP-GROUP definition overlap for ( " + o2}},
      // A class group that leaves out one atom of its class.
      {"fp ( name O1 )", {fp + o2}},
      // Atoms of two classes: those not of the first member's class.
      {"fp ( all )", {fp + o1, fp + o2}},
      // Two groups splitting one class: the later group's atom.
      {"fp ( name O1 ) fp ( name O2 )", {fp + o2}},
      {"fdp ( name O2 )", {fdp + o1}},
      // Every check reports before the run is refused.
      {"b ( all ) b ( name O2 ) fp ( name O1 )",
       {" %XGROUP-ERR: B-GROUP definition overlap for ( " + o2, fp + o2}},
  };
  for (const Row& r : rows) {
    const std::string out = optimize(std::string(r.groups) + " NSTEp=5");
    std::size_t at = 0;
    for (const std::string& line : r.lines) {
      const std::size_t found = out.find(line + "\n", at);
      ASSERT_NE(found, std::string::npos) << r.groups << "\n" << out;
      at = found + line.size();
    }
    EXPECT_EQ(qvx_test::count(out, "%XGROUP-ERR"), static_cast<int>(r.lines.size())) << out;
    EXPECT_EQ(out.find("XGROUP: using"), std::string::npos) << r.groups;
  }
  // A B group and a Q group may share an atom; whole-class groups pass.
  const std::string out = optimize("b ( segid PEAK ) q ( segid PEAK ) fp ( segid W ) fdp ( segid PEAK ) NSTEp=2");
  EXPECT_EQ(out.find("ERR"), std::string::npos) << out;
  EXPECT_NE(out.find(" XGROUP: using the parameters (at cycle "), std::string::npos) << out;
}

}  // namespace
}  // namespace qvx
