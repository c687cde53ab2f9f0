// The QIRO statement on small hand-made structures: the equivalence walks
// and group swaps, CFLI, VFLI and the energy-checked FLIP, the summary, DO
// over the per-restraint values, and violation counting with its hand-computed
// exclusion, loosening, reweighting and listing cases.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/noe/dispatch.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::count;
using qvx_test::has_line;

class Qiro : public testing::Test {
 protected:
  void SetUp() override {
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    timer.wrnlev = 5;
    build({0, 5, 9, 20, 30, 40});
  }
  void TearDown() override { timer.bomlev = 0; }
  // Atom i: segment A, residue i, name H<i>, at x = xs[i-1] on the x axis.
  static void build(const std::vector<R8>& xs) {
    mtfres();
    const I8 n = static_cast<I8>(xs.size());
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set("A");
      cmtf.RESID[i].set(std::to_string(i));
      cmtf.RESNAME[i].set("ALA");
      cmtf.NAME[i].set("H" + std::to_string(i));
    }
    imtf.NATOM = n;
    atmini(1, n);
    for (I8 i = 1; i <= n; ++i) coord.X[i] = xs[i - 1], coord.Y[i] = coord.Z[i] = 0.0;
  }
  static std::string run(const std::string& text) {
    qvx_test::feed(text + "\n");
    return qvx_test::statement_loop(qvx_test::module_statement, nullptr);
  }
  static R8 energy() {
    R8 e = 0.0;
    enoe(e, "NOAN", 0);
    return e;
  }
  static std::vector<I8> first_atoms() { return {noe_i_atoms(), noe_i_atoms() + noe_i_start()[inoe.noealt]}; }
  static std::vector<I8> second_atoms() { return {noe_j_atoms(), noe_j_atoms() + noe_j_start()[inoe.noealt]}; }
  // The ring array after a QIRO statement made it, as a vector of successors.
  static I8* rings() {
    run("qiro end");
    return hp<I8>(inoe.qiro_equivalent);
  }
};

// The ring {5, 6, 7} with 1 and 2 groups of their own and 3 outside.
TEST_F(Qiro, RingWalksAndRepresentatives) {
  std::vector<I8> eq = {1, 2, 0, 4, 7, 5, 6};
  struct Step {
    I8 to;
    bool more;
  };
  I8 a = 5;
  bool more = false;
  for (const Step s : {Step{7, true}, Step{6, true}, Step{5, false}}) {
    nexthy(a, eq.data(), more);
    EXPECT_EQ(a, s.to);
    EXPECT_EQ(more, s.more);
  }
  a = 2;
  nexthy(a, eq.data(), more);
  EXPECT_EQ(a, 2);
  EXPECT_FALSE(more);
  const bool representative[] = {true, true, false, true, true, false, false};
  for (I8 i = 1; i <= 7; ++i) EXPECT_EQ(frstel(i, eq.data()), representative[i - 1]) << "atom " << i;
}

// Two methyl-like groups trade members in walking order: 2<->5, 4<->7, 3<->6;
// groups of different size trade nothing.
TEST_F(Qiro, GroupSwapPairsMembersInWalkingOrder) {
  std::vector<I8> eq = {1, 4, 2, 3, 7, 5, 6, 8};
  std::vector<I8> first = {2, 3, 4, 8}, second = {5, 6, 7, 1};
  std::vector<I8> l1(8), l2(8);
  l1[0] = 2, l2[0] = 5;
  qirfli(l1.data(), l2.data(), first, second, eq.data());
  EXPECT_EQ(first, (std::vector<I8>{5, 6, 7, 8}));
  EXPECT_EQ(second, (std::vector<I8>{2, 3, 4, 1}));
  EXPECT_EQ(std::vector<I8>(l1.begin(), l1.begin() + 3), (std::vector<I8>{2, 4, 3}));
  l1[0] = 2, l2[0] = 8;
  qirfli(l1.data(), l2.data(), first, second, eq.data());
  EXPECT_EQ(first, (std::vector<I8>{5, 6, 7, 8}));
  EXPECT_EQ(second, (std::vector<I8>{2, 3, 4, 1}));
}

TEST_F(Qiro, AtomSwaps) {
  for (I8 i = 1; i <= 6; ++i) deriv.VX[i] = 10.0 * i, deriv.VY[i] = -1.0 * i, deriv.VZ[i] = 0.5 * i;
  run("qiro cflip (resid 2 or resid 4) end");
  EXPECT_EQ(coord.X[2], 20.0);
  EXPECT_EQ(coord.X[4], 5.0);
  EXPECT_EQ(deriv.VX[2], 40.0);
  EXPECT_EQ(deriv.VZ[4], 1.0);
  run("qiro cflip (resid 2 or resid 4) end");  // the same swap restores both
  EXPECT_EQ(coord.X[2], 5.0);
  EXPECT_EQ(deriv.VX[2], 20.0);
  EXPECT_EQ(deriv.VY[4], -4.0);
  run("qiro vflip (resid 1 or resid 3) end");
  EXPECT_EQ(coord.X[1], 0.0);
  EXPECT_EQ(deriv.VX[1], 30.0);
  EXPECT_EQ(deriv.VX[3], 10.0);
  // One of the two with unknown coordinates, or three atoms: nothing happens.
  coord.X[6] = 9999.0;
  run("qiro cflip (resid 5 or resid 6) cflip (resid 1:3) vflip (resid 5:6) end");
  EXPECT_EQ(coord.X[5], 30.0);
  EXPECT_EQ(coord.X[1], 0.0);
  EXPECT_EQ(deriv.VX[5], 50.0);
}

TEST_F(Qiro, FlipKeepsOnlySwapsThatDoNotRaiseTheEnergy) {
  // Restraint 1 holds H1-H2 at its target; swapping H2 and H3 stretches it.
  run("noe assign (resid 1) (resid 2) 5.0 1.0 1.0 assign (resid 3) (resid 4) 11.0 1.0 1.0 end");
  const R8 e0 = energy();
  std::string out = run("qiro flip (resid 2 or resid 3) end");
  ASSERT_EQ(count(out, " QIRFLI: "), 2) << out;
  const std::size_t at = out.find(" QIRFLI: ");
  const R8 e1 = std::stod(out.substr(at + 9, 15)), e2 = std::stod(out.substr(at + 34, 15));
  EXPECT_NEAR(e1, e0, 1e-5);
  EXPECT_GT(e2, e1);
  EXPECT_EQ(first_atoms(), (std::vector<I8>{1, 3}));
  EXPECT_EQ(second_atoms(), (std::vector<I8>{2, 4}));
  EXPECT_EQ(energy(), e0);
  // The reverse: restraint 1 asks for H1-H3, so the swap lowers the energy and stays.
  run("noe reset end noe assign (resid 1) (resid 2) 9.0 1.0 1.0 end");
  out = run("qiro flip (resid 2 or resid 3) end");
  EXPECT_EQ(count(out, " QIRFLI: "), 2) << out;
  EXPECT_EQ(second_atoms(), (std::vector<I8>{3}));
  EXPECT_EQ(energy(), 0.0);
}

TEST_F(Qiro, FlipEdgeCases) {
  std::string out = run("qiro flip (resid 2 or resid 3) end");
  EXPECT_EQ(count(out, " QIRFLI:         0.00000"), 2) << out;
  // H2 and H3 one group (representative H2): H3 is dropped, one atom is left.
  run("noe assign (resid 3) (resid 4) 11.0 1.0 1.0 end");
  I8* eq = rings();
  eq[1] = 3, eq[2] = 2;
  out = run("qiro flip (resid 3 or resid 4) end");
  EXPECT_EQ(count(out, " QIRFLI: "), 0) << out;
  // Groups of different size: both energies, equal, and nothing swapped.
  out = run("qiro flip (resid 2 or resid 4) end");
  EXPECT_EQ(count(out, " QIRFLI: "), 2) << out;
  EXPECT_EQ(first_atoms(), (std::vector<I8>{3}));
}

// The energy check reads the running and time averages without advancing them.
TEST_F(Qiro, FlipLeavesTheAveragesAlone) {
  run("noe assign (resid 1) (resid 2) 4.0 1.0 1.0 taverage * on end raverage * on end end");
  const R8 time = noe_time_average()[0], running = noe_running_average()[0];
  const I8 steps = hp<I8>(inoe.noenav)[0];
  run("qiro flip (resid 2 or resid 3) end");
  EXPECT_EQ(noe_time_average()[0], time);
  EXPECT_EQ(noe_running_average()[0], running);
  EXPECT_EQ(hp<I8>(inoe.noenav)[0], steps);
}

TEST_F(Qiro, Summary) {
  run("noe assign (resid 1) (resid 2) 4.0 1.0 1.0 end");
  std::string out = run("qiro ? end");
  EXPECT_TRUE(has_line(out, " NOE: total number of restraints:     1 partitioned into      1 classes")) << out;
  EXPECT_TRUE(has_line(out, " NOE: ceiling=  30.000 current allocation=   200")) << out;
  EXPECT_EQ(count(out, " NOE: "), 2);
  out = run("noe cv 3 end qiro ? end");
  EXPECT_TRUE(has_line(out, " NOE: data are partitioned into working set and test set.")) << out;
  EXPECT_TRUE(has_line(out, " NOE: test set number=     3")) << out;
}

// The per-atom arrays are made once and kept; a structure change drops them.
TEST_F(Qiro, RingArrayLifetime) {
  I8* eq = rings();
  std::vector<I8> own(6);
  std::iota(own.begin(), own.end(), I8{1});
  EXPECT_EQ(std::vector<I8>(eq, eq + 6), own);
  eq[1] = 3, eq[2] = 2;
  EXPECT_EQ(rings()[1], 3);
  run("noe reset end");
  EXPECT_EQ(inoe.qiro_equivalent, 0);
  EXPECT_EQ(rings()[1], 2);
  build({0, 1, 2, 3, 4, 5, 6, 7});  // a larger structure gets arrays of its size
  EXPECT_EQ(rings()[7], 8);
  EXPECT_EQ(inoe.qiro_atoms, 8);
}

TEST_F(Qiro, DoOverRestraintValues) {
  const std::string list =
      "noe reset end noe assign (resid 1) (resid 2) 4.0 2.0 1.0 volume 7.5 assign (resid 3) (resid 4) 6.0 1.0 0.5 "
      "weight 2 end ";
  struct Case {
    const char* what;
    const char* statement;
    std::vector<R8> upper, weight;
    std::vector<I8> partition;
  };
  const Case cases[] = {
      {"upper errors scaled", "do (noe_higher-error = noe_higher-error * 1.2)", {1.2, 0.6}, {1, 2}, {-1, -1}},
      {"partition truncated", "do ( NOE_TEST = 2.7 )", {1, 0.5}, {1, 2}, {2, 2}},
      {"toward zero", "do (noe_test = -2.9)", {1, 0.5}, {1, 2}, {-2, -2}},
      {"weights from volumes", "do (noe_weight = noe_volume)", {1, 0.5}, {7.5, 0}, {-1, -1}},
      {"abbreviated names", "do (noe_w = noe_dist + noe_lower-error)", {1, 0.5}, {6, 7}, {-1, -1}},
      {"a hyphenated name after an operator", "do (noe_weight = 2*noe_lower-error)", {1, 0.5}, {4, 2}, {-1, -1}},
      {"a minus that is an operator", "do (noe_weight = noe_distance - 1)", {1, 0.5}, {3, 5}, {-1, -1}},
      {"other target ignored", "do (foo = 3)", {1, 0.5}, {1, 2}, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = run(list + "qiro " + c.statement + " end stop");
    EXPECT_EQ(out.find("-ERR"), std::string::npos) << out;
    for (I8 n = 0; n < 2; ++n) {
      EXPECT_NEAR(noe_upper_error()[n], c.upper[n], 1e-12);
      EXPECT_EQ(noe_weight()[n], c.weight[n]);
      EXPECT_EQ(noe_partition()[n], c.partition[n]);
    }
  }
}

TEST_F(Qiro, DoErrors) {
  run("noe assign (resid 1) (resid 2) 4.0 2.0 1.0 end");
  std::string out = run("qiro do help end");
  EXPECT_TRUE(has_line(out, " %QIRO-DO-ERR: Illegal computational mode:")) << out;
  out = run("qiro do noe_weight = 3 end");
  EXPECT_TRUE(has_line(out, " %QIRO-DO-ERR: Illegal computational mode:")) << out;
  // A misspelt operand is a type error at the first restraint; nothing changes.
  out = run("qiro do (noe_weight = noe_weigth) end");
  EXPECT_TRUE(has_line(out, " %NOEMAN-ERR: Assignment aborted:")) << out;
  EXPECT_TRUE(has_line(out, " Starting with reflection index:       1")) << out;
  EXPECT_EQ(noe_weight()[0], 1.0);
  // Without restraints the expression is parsed and its errors reported.
  out = run("noe reset end qiro do (noe_weight = ) end");
  EXPECT_NE(out.find("-ERR"), std::string::npos) << out;
}

// ---- violation counting -------------------------------------------------------------

class Countv : public Qiro {
 protected:
  // H2 at x from H1 at 0: restraint 1 asks for 4 A, so its violation is x - 4.
  static std::string structure(R8 x, R8 threshold) {
    coord.X[2] = x;
    return run("qiro countviolations threshold=" + std::to_string(threshold) + " end end");
  }
};

TEST_F(Countv, CountsAndTheThreshold) {
  run("noe assign (resid 1) (resid 2) 4.0 1.0 1.0 assign (resid 1) (resid 3) 9.0 1.0 1.0 end "
      "qiro countviolations reset end end");
  std::string out = structure(4.5, 0.5);  // exactly at the threshold: not counted
  EXPECT_TRUE(has_line(out, " COUNTV:    0 violations above         0.50000")) << out;
  out = structure(4.5, 0.49);
  EXPECT_TRUE(has_line(out, " COUNTV:    1 violations above         0.49000")) << out;
  EXPECT_EQ(inoe.noe_structure_count, 2);
  EXPECT_EQ(noe_violation_count()[0], 1);
  EXPECT_EQ(noe_violation_count()[1], 0);
  EXPECT_NEAR(qiro_violation_sum()[0], 0.5, 1e-12);
  // The NOE term's own averages are not QIRO's.
  EXPECT_EQ(noe_running_average()[0], 4.0);
  EXPECT_EQ(noe_time_average()[0], 4.0);
  out = run("qiro countviolations reset end end");
  EXPECT_TRUE(has_line(out, " COUNtviolations: database initialized")) << out;
  EXPECT_EQ(inoe.noe_structure_count, 0);
  EXPECT_EQ(noe_violation_count()[0], 0);
  EXPECT_EQ(qiro_violation_sum()[0], 0.0);
  EXPECT_EQ(noe_partition()[0], 1);
}

// Ten structures, restraint 1 violated in three: q = 0.7, which the ratio 0.3
// reaches and 0.31 does not.
TEST_F(Countv, ExclusionRatioOverTenStructures) {
  run("noe assign (resid 1) (resid 2) 4.0 1.0 1.0 assign (resid 1) (resid 3) 9.0 1.0 1.0 end "
      "qiro countviolations reset end end");
  for (int s = 0; s < 10; ++s) structure(s < 3 ? 6.0 : 4.0, 0.5);
  std::string out = run("qiro countviolations exclude * 0.31 end end");
  EXPECT_TRUE(has_line(out, " COUNtviolations: average initial weight:           1.000")) << out;
  EXPECT_TRUE(has_line(out, " COUNtviolations: average figure of merit:           0.000")) << out;
  EXPECT_TRUE(has_line(out, " COUNtviolations:     0 restraints excluded ")) << out;
  out = run("qiro countviolations exclude * 0.3 end end");
  EXPECT_TRUE(has_line(out, " COUNtviolations:     1 restraints excluded ")) << out;
  EXPECT_EQ(noe_partition()[0], 0);
  EXPECT_EQ(noe_partition()[1], 1);
  coord.X[2] = 10.0;  // the excluded restraint no longer counts in the energy
  EXPECT_EQ(energy(), 0.0);
  EXPECT_EQ(noe.qiro_ratio, 0.3);
}

TEST_F(Countv, LoosenAndReweigh) {
  const std::string start =
      "noe reset end noe assign (resid 1) (resid 2) 4.0 2.0 0.5 assign (resid 1) (resid 3) 9.0 1.0 1.0 end "
      "qiro countviolations reset end end ";
  struct Case {
    const char* what;
    const char* words;
    R8 lower, upper, weight;
  };
  const Case cases[] = {
      {"SET upper only", "set * 0.5 TOKEN 5.0", 2.0, 1.0, 1.0},
      {"SET below the target", "set * 0.5 toke = 3.5", 2.0, 0.0, 1.0},
      {"SET both", "set * 0.5 2.5 6", 1.5, 2.0, 1.0},
      {"MULT by 1.5", "mult * 0.5 1.5 1.5", 3.0, 0.75, 1.0},
      {"WEIG after a ratio", "list * 0.5 weig *", 2.0, 0.5, std::exp(-0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(start);
    for (int s = 0; s < 2; ++s) structure(s == 0 ? 6.0 : 4.0, 0.5);  // violated in half: q = 0.5
    const std::string out = run(std::string("qiro countviolations ") + c.words + " end end");
    EXPECT_NEAR(noe_lower_error()[0], c.lower, 1e-12);
    EXPECT_NEAR(noe_upper_error()[0], c.upper, 1e-12);
    EXPECT_NEAR(noe_weight()[0], c.weight, 1e-7);
    EXPECT_EQ(noe_upper_error()[1], 1.0);  // never violated: left alone
    EXPECT_TRUE(has_line(out, " COUNtviolations:     1 limits reset ")) << out;
  }
  EXPECT_TRUE(has_line(run(start + "qiro countviolations set * 0 3 5 end end"),
                       " COUNtviolations: new error estimates:           1.000          1.000"));
}

// Figures of merit and weights scale the criterion against their class means.
TEST_F(Countv, MeritAndWeightScaling) {
  run("noe assign (resid 1) (resid 2) 4.0 1.0 1.0 weight 0.5 assign (resid 1) (resid 3) 9.0 1.0 1.0 "
      "assign (resid 1) (resid 4) 20.0 1.0 1.0 weight 3 end qiro countviolations reset end end");
  qiro_figure_of_merit()[0] = 1.0;
  qiro_figure_of_merit()[1] = 3.0;
  // Means 0.75 and 2: q1 = 0.5 / 0.75 x 0.5 = 1/3, q2 = 1 / 0.75 x 1.5 = 2; above 1.0 never acted on.
  const std::string out = run("qiro countviolations exclude * 0.6 end end");
  EXPECT_TRUE(has_line(out, " COUNtviolations: average initial weight:           0.750")) << out;
  EXPECT_TRUE(has_line(out, " COUNtviolations: average figure of merit:           2.000")) << out;
  EXPECT_EQ(noe_partition()[0], 0);
  EXPECT_EQ(noe_partition()[1], 1);
  EXPECT_EQ(noe_partition()[2], 1);
  run("qiro countviolations weig * end end");  // with the ratio 0.6 of the exclusion
  EXPECT_NEAR(noe_weight()[0], std::exp(-1.0 / 9.0), 1e-12);
  EXPECT_EQ(noe_weight()[1], 1.0);
  EXPECT_EQ(noe_weight()[2], 3.0);
  EXPECT_EQ(noe_partition()[0], 1);  // back in use
}

TEST_F(Countv, NoWeightUpToOne) {
  run("noe assign (resid 1) (resid 2) 4.0 1.0 1.0 weight 2 end qiro countviolations reset end end");
  noe_partition()[0] = 0;
  const std::string out = run("qiro countviolations exclude * 0.9 end end");
  EXPECT_TRUE(has_line(out, " COUNtviolations: average initial weight: " + std::string(12, ' ') + "NaN")) << out;
  EXPECT_TRUE(has_line(out, " COUNtviolations:     0 restraints excluded ")) << out;
  EXPECT_EQ(noe_partition()[0], 1);  // back in use
}

// After four structures a ratio of 0.5 lists the restraints violated in three
// or four; each matching class gets its own listing.
TEST_F(Countv, ListingPerClass) {
  run("noe class aaa1 assign (resid 1) (resid 2) 4.0 1.0 1.0 class aaa2 assign (resid 1) (resid 2) 3.0 1.0 0.5 "
      "assign (resid 1) (resid 3) 9.0 1.0 1.0 class bbb assign (resid 1) (resid 2) 2.0 1.0 1.0 end "
      "qiro countviolations reset end end");
  for (R8 x : {6.0, 6.0, 6.0, 4.0}) structure(x, 0.5);
  const std::string out = run("qiro countviolations list aaa* 0.5 end end");
  EXPECT_EQ(count(out, " ========== restraint "), 2) << out;
  EXPECT_TRUE(has_line(out, " ========== restraint     1 ==========")) << out;
  EXPECT_TRUE(has_line(out, " ========== restraint     2 ==========")) << out;
  EXPECT_TRUE(has_line(out, "          A    2    ALA  H2  ")) << out;
  // Restraint 1: three violations of 2 A: rms sqrt(12 / 3).
  EXPECT_TRUE(has_line(out, "    3 Violations above threshold, rms violation= 2.00 Target distance= 4.00 (- 1.00/+ 1.00)"))
      << out;
  EXPECT_TRUE(has_line(out, "    4 Violations above threshold, rms violation= 2.65 Target distance= 3.00 (- 1.00/+ 0.50)"))
      << out;
  EXPECT_LT(out.find("restraint     1"), out.find("restraint     2"));
}

TEST_F(Countv, TestSetGuards) {
  run("noe assign (resid 1) (resid 2) 4.0 1.0 1.0 cv 1 assign (resid 1) (resid 3) 9.0 1.0 1.0 cv 2 end "
      "noe cv 1 end qiro countviolations threshold=0.5 end end");
  for (const char* words : {"exclude * 0.1", "set * 0.1 toke 5", "mult * 0.1 1.5 toke", "weig *"}) {
    SCOPED_TRACE(words);
    const std::string out = run(std::string("qiro countviolations ") + words + " end end");
    EXPECT_TRUE(has_line(out, " %COUNTV-ERR: not possible while a cross-validation test set is active")) << out;
    EXPECT_EQ(out.find("COUNtviolations:"), std::string::npos) << out;
    EXPECT_EQ(noe_partition()[0], 1);
    EXPECT_EQ(noe_partition()[1], 2);
    EXPECT_EQ(noe_upper_error()[0], 1.0);
    EXPECT_EQ(noe.qiro_ratio, 0.0);
  }
  const std::string out = run("qiro countviolations reset end end");
  EXPECT_TRUE(has_line(out, " COUNtviolations: database initialized")) << out;
  EXPECT_EQ(count(out, " COUNtviolations: warning: "), 1) << out;
  EXPECT_EQ(noe_partition()[1], 1);
  EXPECT_EQ(energy(), 0.0);  // every restraint is now in the test set
}

}  // namespace
