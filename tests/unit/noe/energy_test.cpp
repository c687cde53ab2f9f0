// The NOE energy term and its analyses on small hand-made structures: the
// effective distances and potentials of the Part's worked cases, the averages,
// the test set, the mended faults, and the gradient against central
// differences of the energy for every kind of restraint.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/noe/dispatch.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/support/gradient_check.hpp"

namespace {

using namespace qvx;

R8 symbol(const std::string& name) {
  std::string w = "$" + name;
  bool found = false;
  char type[2];
  R8 r = 0;
  C8 c{};
  wdsub(w, found, type, r, c);
  return found ? r : std::nan("");
}

struct P {
  R8 x, y, z;
};

class NoeEnergy : public testing::Test {
 protected:
  void SetUp() override {
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    timer.wrnlev = 5;
  }
  void TearDown() override { timer.bomlev = 0; }
  // Atom i: segment A (B from `split` on), residue i, name H<i>, at p[i-1].
  static void build(const std::vector<P>& p, I8 split = 1000) {
    mtfres();
    const I8 n = static_cast<I8>(p.size());
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set(i >= split ? "B" : "A");
      cmtf.RESID[i].set(std::to_string(i));
      cmtf.RESNAME[i].set("ALA");
      cmtf.NAME[i].set("H" + std::to_string(i));
    }
    imtf.NATOM = n;
    atmini(1, n);
    for (I8 i = 1; i <= n; ++i) coord.X[i] = p[i - 1].x, coord.Y[i] = p[i - 1].y, coord.Z[i] = p[i - 1].z;
  }
  static std::string run(const std::string& text) {
    qvx_test::feed(text + "\n");
    return qvx_test::statement_loop(qvx_test::module_statement, nullptr);
  }
  static void clear_gradient() {
    for (I8 i = 1; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  }
  static R8 energy() {
    clear_gradient();
    R8 e = 0.0;
    enoe(e, "NOAN", 0);
    return e;
  }
  static R8 analyse(I8 n) {
    clear_gradient();
    R8 e = 0.0;
    enoe(e, "ANAL", n);
    return e;
  }
  // Differences count against the size of the gradient.
  static void expect_gradient(const std::function<R8()>& f, R8 tol) {
    qvx_test::expect_gradient(f, tol, qvx_test::Tolerance::relative);
  }
};

// Effective distances and energies of the worked cases, each read back from
// the analysis record of its one restraint.
TEST_F(NoeEnergy, EffectiveDistancesAndPotentials) {
  const R8 r = 3.0;
  struct Case {
    const char* what;
    std::vector<P> atoms;
    const char* script;
    R8 geom, energy;
  };
  const R8 k = 300 * 0.0009935955;
  const Case cases[] = {
      {"coincident atoms", {{1, 1, 1}, {1, 1, 1}}, "assign (resid 1) (resid 2) 0 1 1", 1e-5, std::nan("")},
      {"R-6, four pairs at r", {{0, 0, 0}, {r, 0, 0}, {0, r, 0}, {0, 0, r}, {-r, 0, 0}},
       "assign (resid 1) (resid 2:5) 1 1 1", std::nan(""), std::nan("")},
      {"R-6, two alternatives at r", {{0, 0, 0}, {r, 0, 0}, {0, r, 0}},
       "assign (resid 1) (resid 2) 1 1 1 or (resid 1) (resid 3)", r * std::pow(2.0, -1.0 / 6), std::nan("")},
      {"SUM, MONOmers 1", {{0, 0, 0}, {r, 0, 0}, {0, r, 0}},
       "averaging * sum assign (resid 1) (resid 2 or resid 3) 1 1 1", r * std::pow(2.0, -1.0 / 6), std::nan("")},
      {"SUM, MONOmers 2", {{0, 0, 0}, {r, 0, 0}, {0, r, 0}},
       "averaging * sum monomers * 2 assign (resid 1) (resid 2 or resid 3) 1 1 1", r, std::nan("")},
      {"BIHA 1 A above, dplus 1", {{0, 0, 0}, {5, 0, 0}}, "assign (resid 1) (resid 2) 4 2.2 1", 5, k},
      {"BIHA at d: no energy", {{0, 0, 0}, {4, 0, 0}}, "assign (resid 1) (resid 2) 4 0 1", 4, 0},
      {"SQUA inside the well", {{0, 0, 0}, {4.9, 0, 0}}, "potential * squa assign (resid 1) (resid 2) 4 2.2 1", 4.9, 0},
      {"SQOFfset 0.5 with dplus 1", {{0, 0, 0}, {4.7, 0, 0}},
       "potential * squa sqoffset * 0.5 assign (resid 1) (resid 2) 4 2.2 1", 4.7, 20 * 0.2 * 0.2},
      {"SQOFfset beyond dplus", {{0, 0, 0}, {4.3, 0, 0}},
       "potential * squa sqoffset * 2 assign (resid 1) (resid 2) 4 2.2 1", 4.3, 20 * 0.3 * 0.3},
      {"SOFT at 12 above", {{0, 0, 0}, {17, 0, 0}}, "potential * soft assign (resid 1) (resid 2) 4 1 1", 17,
       20 * (200 - 10000.0 / 144)},
      // Mirrored below the bound: k (a' + b'/u + A' u) with a' = 1, b' = -1, A' = 1.
      {"SOFT 5 below, MASY 1", {{0, 0, 0}, {2, 0, 0}},
       "potential * soft mrsw * 1 masy * 1 msoe * 1 assign (resid 1) (resid 2) 8 1 1", 2, 20 * (1 - 1 / 5.0 + 5)},
      {"CEILing caps BIHA", {{0, 0, 0}, {5, 0, 0}}, "ceiling 0.1 assign (resid 1) (resid 2) 4 1 1", 5, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.atoms);
    run(std::string("noe reset end noe ") + c.script + " end");
    ASSERT_EQ(inoe.noenum, 1);
    const R8 e = analyse(1);
    const R8 geom = std::isnan(c.geom) ? r : c.geom;
    EXPECT_NEAR(pickc.GEOM, geom, 1e-12 * geom);
    if (!std::isnan(c.energy)) {
      EXPECT_NEAR(e, c.energy, 1e-12 * std::max(1.0, c.energy));
    }
    EXPECT_EQ(e, pickc.ENER);
    EXPECT_EQ(pickc.EQUI, noe_distance()[0]);
    run("noe ceiling 30 end");
  }
}

// The averages: RAVErage never enters the energy, STAT keeps the time
// average, ON advances it; analysis mode advances nothing and reports what
// ANALyse asks for.
TEST_F(NoeEnergy, RunningAndTimeAverages) {
  build({{0, 0, 0}, {5, 0, 0}});
  run("noe raverage * on end assign (resid 1) (resid 2) 4 2.2 1 end");
  const R8 plain = energy();
  EXPECT_EQ(energy(), plain);
  EXPECT_EQ(hp<I8>(inoe.noenav)[0], 3);
  const R8 rav = noe_running_average()[0];
  EXPECT_GT(rav, 4.0);
  analyse(1);
  EXPECT_EQ(pickc.GEOM, 5.0);  // CURRent
  run("noe analyse rave end");
  analyse(1);
  EXPECT_EQ(pickc.GEOM, rav);
  EXPECT_EQ(noe_running_average()[0], rav);
  run("noe analyse tave end");  // TAVErage OFF: the current distance
  analyse(1);
  EXPECT_EQ(pickc.GEOM, 5.0);

  run("noe reset end noe taverage * stat tau 10 end assign (resid 1) (resid 2) 4 2.2 1 end");
  const R8 s1 = energy(), s2 = energy();
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(noe_time_average()[0], 4.0);
  run("noe taverage * on end end");
  const R8 o1 = energy(), o2 = energy();
  EXPECT_EQ(o1, s1);
  EXPECT_NE(o2, o1);
  EXPECT_NE(noe_time_average()[0], 4.0);
}

// "NOAN" leaves the test set out; "ANAL" evaluates any restraint and adds
// its gradient.
TEST_F(NoeEnergy, TestSetAndAnalysisMode) {
  build({{0, 0, 0}, {5, 0, 0}, {0, 6, 0}});
  run("noe assign (resid 1) (resid 2) 4 2.2 1 assign (resid 1) (resid 3) 4 2.2 1 cv 2 end");
  const R8 both = energy();
  run("noe cv 2 end");
  const R8 working = energy();
  EXPECT_NEAR(working, 300 * 0.0009935955, 1e-12);
  EXPECT_GT(both, working);
  const R8 e = analyse(2);
  EXPECT_NEAR(e, both - working, 1e-12);
  EXPECT_NE(deriv.DY[3], 0.0);
  EXPECT_EQ(deriv.DX[2], 0.0);
  // Every restraint in the test set: the working set's RMS is 0, not a non-number.
  run("noe cv 99 end");
  hp<I8>(inoe.noecvp)[0] = 99;
  hp<I8>(inoe.noecvp)[1] = 99;
  run("noe print threshold=0 end");
  EXPECT_EQ(symbol("RMS"), 0.0);
  EXPECT_EQ(symbol("NUMBER"), 0.0);
}

// SYMM pairs with restraint n+1 only when it exists and is symmetric; the
// report then stops the pair, in analysis mode too.
TEST_F(NoeEnergy, SymmetricPairs) {
  build({{0, 0, 0}, {5, 0, 0}, {0, 3, 0}, {0, 0, 4}});
  run("noe potential * symm assign (resid 1) (resid 2) 0 0.5 0.5 assign (resid 1) (resid 3) 0 0.5 0.5 end");
  const R8 e = energy();
  // D = 5 - 3, beyond the upper bound by 1.5; SQCOnstant 20 of the start class.
  EXPECT_NEAR(e, 20 * 1.5 * 1.5, 1e-12);
  EXPECT_NEAR(analyse(1), e, 1e-12);
  EXPECT_EQ(pickc.GEOM, 2.0);
  EXPECT_NEAR(pickc.DELT, -1.5, 1e-12);
  expect_gradient(energy, 1e-6);
  EXPECT_EQ(analyse(2), 0.0);  // the last restraint has no successor
  run("noe class bih assign (resid 1) (resid 4) 4 2.2 1 end");
  EXPECT_EQ(analyse(2), 0.0);  // its successor is not symmetric
  // In energy mode the third restraint opens no pair with the fourth.
  run("noe reset end noe potential * symm assign (resid 1) (resid 2) 0 0.5 0.5 assign (resid 1) (resid 3) 0 0.5 0.5 "
      "assign (resid 1) (resid 4) 0 0.5 0.5 class bih assign (resid 2) (resid 4) 9 1 1 end");
  const std::string out = run("flags exclude * include noe end energy end");
  EXPECT_NE(out.find("error in SYMMETRY potential, check NOE table"), std::string::npos) << out;
}

// A zero pair distance inside R-6 averaging is floored like the direct case's.
TEST_F(NoeEnergy, CoincidentPairInsideAnAverage) {
  build({{0, 0, 0}, {0, 0, 0}, {3, 0, 0}});
  run("noe assign (resid 1) (resid 2 or resid 3) 4 2.2 1 end");
  const R8 e = energy();
  EXPECT_TRUE(std::isfinite(e));
  EXPECT_TRUE(std::isfinite(deriv.DX[1]));
  analyse(1);
  EXPECT_NEAR(pickc.GEOM, std::pow(0.5 * (std::pow(1e-10, -3) + std::pow(9.0, -3)), -1.0 / 6), 1e-18);
}

// Gradients of every kind of restraint against central differences.
TEST_F(NoeEnergy, GradientsOfEveryKind) {
  const std::vector<P> atoms = {{0.1, 0.2, -0.3}, {0.9, -0.4, 0.5},  {4.2, 0.3, 0.1},  {3.6, 1.1, -0.8},
                                {4.4, -1.0, 0.9}, {-0.5, 3.9, 1.2},  {0.7, 4.6, -0.2}, {-3.1, -2.2, 2.5}};
  struct Case {
    const char* what;
    const char* script;
  };
  const Case cases[] = {
      {"direct BIHA", "assign (resid 1) (resid 3) 3 1 0.5"},
      {"R-6 with OR and OREXponent", "orexponent * 4 assign (resid 1:2) (resid 3:5) 3 1 0.5 or (resid 1) (resid 6:7)"},
      {"R-3", "averaging * r-3 assign (resid 1:2) (resid 3:4) 2 1 0.5"},
      {"SUM MONOmers 2 with OR", "averaging * sum monomers * 2 avexponent * 5 assign (resid 1:2) (resid 3:4) 2 1 0.5 "
                                 "or (resid 8) (resid 6)"},
      {"SUM with equal exponents", "averaging * sum orexponent * 6 assign (resid 1) (resid 3:4) 2 1 0.5 or (resid 2) (resid 6:7)"},
      {"CENTer with OR", "averaging * cent assign (resid 1:2) (resid 3:5) 2 1 0.5 or (resid 8) (resid 6:7)"},
      {"SQUA exponent 4 with offsets", "potential * squa sqexponent * 4 sqoffset * 0.2 sqmoffset * 0.3 "
                                       "assign (resid 1:2) (resid 3:4) 2 1 0.5"},
      {"SOFT upper branch", "potential * soft rswitch * 0.3 asymptote * 0.5 soexponent * 3 "
                            "assign (resid 1:2) (resid 3:4) 2 1 0.5"},
      {"SOFT lower branch", "potential * soft mrsw * 0.3 masy * 0.4 msoe * 1 assign (resid 1:2) (resid 3:4) 9 1 0.5"},
      {"ensemble weights with DIMEr and occupancy",
       "ensemble on dimer A B occupancy true end assign (resid 1:2) (resid 3:8) 3 1 0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(atoms, 6);
    for (I8 i = 1; i <= 8; ++i) coord.Q[i] = 0.3 + 0.1 * static_cast<R8>(i);
    run(std::string("noe reset end noe ") + c.script + " end");
    ASSERT_EQ(inoe.noenum, 1);
    EXPECT_GT(energy(), 0.0);
    expect_gradient(energy, 1e-6);
  }
}

// Ensemble weights: pairs across segments count only for declared DIMEr
// pairs; weights are the smaller occupancy only under OCCUpancy refinement.
TEST_F(NoeEnergy, EnsembleWeights) {
  build({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 3);
  coord.Q[1] = 0.5, coord.Q[2] = 0.8, coord.Q[3] = 0.2;
  run("noe ensemble on end end");
  EXPECT_EQ(ensble(1, 2), 1.0);
  EXPECT_EQ(ensble(1, 3), -1.0);
  run("noe ensemble dimer B A occupancy true end end");
  EXPECT_EQ(ensble(1, 2), 0.5);
  EXPECT_EQ(ensble(3, 1), 0.2);
}

// A restraint whose atom pairs all cross the segments holds no distance under
// ENSEmble without DIMEr: no energy, no gradient, one warning naming it, zeros
// in the analysis record, and COUNt and DISTance leave it where it is.
TEST_F(NoeEnergy, RestraintWithoutDistance) {
  build({{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {6, 0, 0}}, 3);
  run("noe ensemble on end assign (resid 1) (resid 2) 4 1 1 class far assign (resid 1:2) (resid 3:4) 9 1 1 end");
  pickc.DELT = 7.0;  // what an earlier analysis left
  testing::internal::CaptureStdout();
  const R8 e = energy();
  EXPECT_EQ(analyse(2), 0.0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(e, 300 * 0.0009935955 * 9, 1e-12);  // the first restraint alone, 3 A below d
  EXPECT_EQ(deriv.DX[3], 0.0);
  EXPECT_FALSE(noe_analysis_has_distance());
  EXPECT_EQ(pickc.DELT, 0.0);
  EXPECT_EQ(pickc.GEOM, 0.0);
  EXPECT_EQ(qvx_test::count(out, "%ENOE-WRN"), 1) << out;
  EXPECT_TRUE(qvx_test::has_line(out, " %ENOE-WRN: restraint 2 (peak 2; A 1 ALA H1 to B 3 ALA H3): the ensemble "
                                      "weights leave out all its atom pairs, so it adds no energy and the listings "
                                      "leave it out")) << out;
  analyse(1);
  EXPECT_TRUE(noe_analysis_has_distance());
  run("noe count far end");
  EXPECT_EQ(symbol("MIN_VIOLATIONS"), -1.0);  // nothing of the class to analyse
  out = run("noe distance nil far 5 distance far nil 5 end");
  EXPECT_EQ(noe_class()[1], 2);
  EXPECT_EQ(qvx_test::count(out, " DISNOE:    0 restraints reclassified"), 1) << out;
  EXPECT_EQ(qvx_test::count(out, "%ENOE-WRN"), 0) << out;
  // A new database is reported anew.
  run("noe reset end noe ensemble on end assign (resid 1:2) (resid 3:4) 9 1 1 end");
  testing::internal::CaptureStdout();
  energy();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(qvx_test::count(out, "%ENOE-WRN: restraint 1 "), 1) << out;
}

// DEN, the reset of averages to the current distances and PREDict take a
// restraint without a distance as it is: its reference, target, averages and
// bounds stay, and PREDict writes only the restraint it recomputed.
TEST_F(NoeEnergy, OperationsLeaveARestraintWithoutDistanceAsItIs) {
  build({{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {6, 0, 0}}, 3);
  const std::string list = qvx_test::scratch_dir() + "/predicted.tbl";
  const struct {
    const char* op;
    R8* (*values)();
    R8 sound;  // what restraint 1, 1 A long, gets
  } cases[] = {
      {"den init", [] { return hp<R8>(inoe.noedrf); }, 1.0},
      {"den update gamma 1 kappa 1", noe_distance, 1.0},
      {"taverage * reset curr end", noe_time_average, 1.0},
      {"raverage * reset curr end", noe_running_average, 1.0},
      {"predict mode bins boundary 5 output %LIST end", noe_distance, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    run("noe reset end noe ensemble on end assign (resid 1) (resid 2) 4 1 1 assign (resid 1:2) (resid 3:4) 9 1 1 end");
    c.values()[0] = c.values()[1] = 7.5;
    std::string op = c.op;
    if (const std::size_t at = op.find("%LIST"); at != std::string::npos) op.replace(at, 5, "\"" + list + "\"");
    run("noe " + op + " end");
    EXPECT_EQ(c.values()[0], c.sound);
    EXPECT_EQ(c.values()[1], 7.5);
    EXPECT_EQ(noe_lower_error()[1], 1.0);
    EXPECT_EQ(noe_upper_error()[1], 1.0);
  }
  std::ifstream f(list);
  const std::string written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("resid 2 "), std::string::npos) << written;
  EXPECT_EQ(written.find("resid 3"), std::string::npos) << written;
}

// The work arrays are sized by the largest restraint's pairs and kept.
TEST_F(NoeEnergy, WorkArraysKeptAndSizedByPairs) {
  std::vector<P> atoms;
  for (int i = 0; i < 10; ++i) atoms.push_back({static_cast<R8>(i), 0.0, 0.0});
  build(atoms);
  run("noe assign (resid 1) (resid 2:10) 4 2.2 1 assign (resid 1:2) (resid 3:4) 4 2.2 1 or (resid 5) (resid 6) end");
  EXPECT_EQ(noe_work_size(noe_table()), 9);
  // The heap's trace shows every allocation: only the first evaluation makes
  // the arrays, the later ones reuse them.
  timer.wrnlev = 15;
  const std::string first = run("flags exclude * include noe end energy end");
  const std::string second = run("energy end"), third = run("energy end");
  timer.wrnlev = 5;
  EXPECT_LT(qvx_test::count(second, "@DM"), qvx_test::count(first, "@DM"));
  EXPECT_EQ(qvx_test::count(second, "@DM"), qvx_test::count(third, "@DM"));
}

// COUNt and DISTance read the deviations of the analysis mode.
TEST_F(NoeEnergy, CountAndReclassification) {
  build({{0, 0, 0}, {5, 0, 0}, {0, 4.5, 0}, {0, 0, 4}});
  run("noe assign (resid 1) (resid 2) 4 1 1 assign (resid 1) (resid 3) 4 1 1 assign (resid 1) (resid 4) 4 1 1 "
      "class far end");
  run("noe count nil end");
  EXPECT_EQ(symbol("MIN_VIOLATIONS"), 0.5);
  EXPECT_EQ(symbol("RESULT"), 0.5);
  const std::string out = run("noe distance nil far 0.7 end");
  EXPECT_NE(out.find(" DISNOE:    1 restraints reclassified"), std::string::npos) << out;
  EXPECT_EQ(noe_class()[0], 2);
  EXPECT_EQ(noe_class()[1], 1);
  run("noe count far end");
  EXPECT_EQ(symbol("MIN_VIOLATIONS"), 1.0);
}

}  // namespace

// ---- the multi-dimensional potentials ------------------------------------------------

// Two members at centre distances ra and rb: atoms 1-2 and 3-4 on the x axis
// lines y = 0 and y = 10, so the members do not see each other.
std::vector<P> two_members(R8 ra, R8 rb) { return {{0, 0, 0}, {ra, 0, 0}, {0, 10, 0}, {rb, 10, 0}}; }

constexpr const char* HIGH_PAIR =
    "noe reset end noe potential * high averaging * cent ncount * 2 bhigh * 0.1 "
    "assign (resid 1) (resid 2) 2 3 %PA assign (resid 3) (resid 4) 4 5 %PB end";

std::string high_pair(const std::string& pa, const std::string& pb) {
  std::string s = HIGH_PAIR;
  s.replace(s.find("%PA"), 3, pa);
  s.replace(s.find("%PB"), 3, pb);
  return s;
}

// A HIGH pair is satisfied by either assignment of its bounds; only a
// structure that violates both states costs energy.
TEST_F(NoeEnergy, HighPairEitherAssignment) {
  struct Case {
    const char* what;
    R8 ra, rb;
    bool zero;
  };
  const Case cases[] = {{"state 1", 2.5, 4.5, true},
                        {"state 2", 4.5, 2.5, true},
                        {"both violated", 3.5, 3.6, false},
                        {"both far above", 7.0, 8.0, false}};
  for (const char* band : {"0.5 3", "-1 3"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " band " + band);
      build(two_members(c.ra, c.rb));
      const std::string b(band);
      run(high_pair(b.substr(0, b.find(' ')), b.substr(b.find(' ') + 1)));
      ASSERT_EQ(inoe.noenum, 2);
      const R8 e = energy();
      if (c.zero) EXPECT_EQ(e, 0.0);
      else EXPECT_GT(e, 0.0);
      // the second member adds nothing by itself
      EXPECT_DOUBLE_EQ(analyse(1), e);
    }
}

// Gradients of HIGH in the plain and the barrier regime, with corners, and of
// 3DPO under both averagings, against central differences.
TEST_F(NoeEnergy, MultiDimensionalGradients) {
  const std::vector<P> atoms = {{0.1, 0.2, -0.3}, {3.9, -0.4, 0.5}, {4.2, 0.3, 0.1},  {1.6, 1.1, -0.8},
                                {4.4, -1.0, 0.9}, {-0.5, 3.9, 1.2}, {0.7, 4.6, -0.2}, {-3.1, -2.2, 2.5}};
  struct Case {
    const char* what;
    const char* script;
  };
  const Case cases[] = {
      {"HIGH plain, four members",
       "potential * high averaging * cent ncount * 4 assign (resid 1:2) (resid 3) 2 3 -1 "
       "assign (resid 4) (resid 5:6) 3.5 4.5 1 assign (resid 7) (resid 8) 2 2.5 -0.5 assign (resid 1) (resid 8) 4 5 0.5"},
      {"HIGH barrier, positive band, both distances in corners",
       "potential * high averaging * cent ncount * 2 bhigh * 2 assign (resid 1) (resid 3) 1 1.5 0.5 "
       "assign (resid 4) (resid 5) 2 3 2"},
      {"HIGH barrier, negative band",
       "potential * high averaging * cent ncount * 2 assign (resid 1) (resid 3) 5 6 -2 "
       "assign (resid 4) (resid 5) 1 1.5 -0.5"},
      {"3DPO R-6", "potential * 3dpo rswitch * 1e-4 assign (resid 1:2) (resid 3:4) 1e-2 1e-3 1e-3 "
                   "assign (resid 5) (resid 6:7) 0 0 0"},
      {"3DPO CENTer", "potential * 3dpo averaging * cent rswitch * 1 assign (resid 1:2) (resid 3:4) 1e-6 1e-7 0 "
                      "assign (resid 5) (resid 6:7) 0 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(atoms);
    run(std::string("noe reset end noe ") + c.script + " end");
    EXPECT_GT(energy(), 0.0);
    expect_gradient(energy, 1e-6);
  }
}

// 3DPO: equal distances give Reff = r; a lower error not below the intensity
// is cut to a tenth of it once.
TEST_F(NoeEnergy, ThreeDimensionalIntensity) {
  const R8 r = 3.0, i0 = 1e-6;
  build(two_members(r, r));
  run("noe reset end noe potential * 3dpo averaging * cent rswitch * 1 scale * 2 "
      "assign (resid 1) (resid 2) 1e-6 5e-6 0 assign (resid 3) (resid 4) 0 0 0 end");
  const R8 e = energy();
  const R8 upper = std::pow(i0 - 0.1 * i0, -1.0 / 12.0), lower = std::pow(i0, -1.0 / 12.0);
  const R8 v = r > upper ? r - upper : r < lower ? r - lower : 0.0;
  EXPECT_NEAR(e, 2.0 * v * v, 1e-12);
  EXPECT_DOUBLE_EQ(hp<R8>(inoe.noelow)[0], 0.1 * i0);
  EXPECT_DOUBLE_EQ(energy(), e);
  EXPECT_DOUBLE_EQ(hp<R8>(inoe.noelow)[0], 0.1 * i0);
}

// Groups that cannot be evaluated are reported and add nothing; the analysis
// record of a member holds its energy only.
TEST_F(NoeEnergy, MultiDimensionalRefusals) {
  struct Case {
    const char* what;
    const char* script;
    const char* line;
  };
  const Case cases[] = {
      {"group past the end", "potential * high averaging * cent ncount * 4 assign (resid 1) (resid 2) 2 3 -1 "
                             "assign (resid 3) (resid 4) 4 5 1",
       " %ENOE-ERR: multi-dimensional group runs past its class"},
      {"odd NCOUnt", "potential * high averaging * cent ncount * 1 assign (resid 1) (resid 2) 2 3 -1",
       " %ENOE-ERR: multi-dimensional group runs past its class"},
      {"3DPO pair across classes", "potential * 3dpo assign (resid 1) (resid 2) 1 0.1 0.1 "
                                   "class other potential * 3dpo assign (resid 3) (resid 4) 1 0.1 0.1",
       " %ENOE-ERR: multi-dimensional group runs past its class"},
      {"3DPO under SUM", "potential * 3dpo averaging * sum assign (resid 1) (resid 2) 1 0.1 0.1 "
                         "assign (resid 3) (resid 4) 1 0.1 0.1",
       "%ENOE-ERR: averaging - check code"},
      {"OR in a group", "potential * high averaging * cent assign (resid 1) (resid 2) 2 3 -1 "
                        "assign (resid 3) (resid 4) 4 5 1 or (resid 1) (resid 4)",
       "%ENOE-ERR: OR not allowed in MULTID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(two_members(7.0, 8.0));
    run(std::string("noe reset end noe ") + c.script + " end");
    testing::internal::CaptureStdout();
    const R8 e = energy();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e, 0.0);
    EXPECT_TRUE(qvx_test::has_line(out, c.line)) << out;
  }
  build(two_members(3.5, 3.6));
  run(high_pair("-1", "1"));
  pickc.GEOM = pickc.CONS = pickc.DELT = 9.0;
  const R8 e = analyse(1);
  EXPECT_GT(e, 0.0);
  EXPECT_EQ(pickc.ENER, e);
  EXPECT_EQ(pickc.GEOM, 0.0);
  EXPECT_EQ(pickc.CONS, 0.0);
  EXPECT_EQ(pickc.DELT, 0.0);
}

// ---- operations on the whole database ----------------------------------------------------

// RESEt of the averages: CURRent takes the analysed distance, CONStraint the
// target; the running reset also restarts its step count; another word
// changes nothing.
TEST_F(NoeEnergy, ResetOfAverages) {
  struct Case {
    const char* block;
    const char* word;
    R8 expected;
  };
  const Case cases[] = {{"taverage", "curr", 5.0}, {"taverage", "cons", 4.0}, {"taverage", "other", 7.0},
                        {"raverage", "curr", 5.0}, {"raverage", "cons", 4.0}, {"raverage", "other", 7.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.block) + " " + c.word);
    build(two_members(5.0, 5.0));
    run("noe reset end noe assign (resid 1) (resid 2) 4.0 1.0 1.0 end");
    const bool timed = std::string(c.block) == "taverage";
    R8* avg = hp<R8>(timed ? inoe.noetav : inoe.noerav);
    avg[0] = 7.0;
    hp<I8>(inoe.noenav)[0] = 9;
    run(std::string("noe ") + c.block + " * reset " + c.word + " end end");
    EXPECT_DOUBLE_EQ(avg[0], c.expected);
    if (!timed) {
      EXPECT_EQ(hp<I8>(inoe.noenav)[0], c.expected == 7.0 ? 9 : 0);
    }
  }
}

// DEN moves the working-set targets towards the current and the reference
// distances; a restraint read with CV 0 is in the test set while none is
// chosen and keeps its target.
TEST_F(NoeEnergy, DenUpdate) {
  build(two_members(5.0, 6.0));
  run("noe reset end noe assign (resid 1) (resid 2) 4.0 1.0 1.0 assign (resid 3) (resid 4) 4.0 1.0 1.0 cv 0 "
      "den init end");
  coord.X[2] = 7.0;  // R = 7 now, the reference stays 5
  run("noe den update gamma=0.25 kappa=0.5 end");
  const R8* d = hp<R8>(inoe.noedis);
  EXPECT_DOUBLE_EQ(d[0], 4.0 + 0.5 * (0.75 * (5.0 - 4.0) + 0.25 * (7.0 - 4.0)));
  EXPECT_DOUBLE_EQ(d[1], 4.0);
  EXPECT_DOUBLE_EQ(hp<R8>(inoe.noedrf)[1], 0.0);
}

// A partition count above the restraint count leaves a set empty in every
// draw: twenty new trials, then the error.
TEST_F(NoeEnergy, PartitionsThatCannotBeFilled) {
  build(two_members(5.0, 6.0));
  run("noe reset end noe assign (resid 1) (resid 2) 4.0 1.0 1.0 end");
  const std::string out = run("noe partition=3 end");
  EXPECT_EQ(qvx_test::count(out, " Test set with 0 constraints! New trial..."), 20);
  EXPECT_EQ(qvx_test::count(out, "Unable to correctly partition the NOE data within 20 trials"), 1);
  const I8 p = hp<I8>(inoe.noecvp)[0];
  EXPECT_TRUE(p >= 1 && p <= 3);
}
