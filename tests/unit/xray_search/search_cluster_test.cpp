// SEARch CLUSter and the rotation peak clustering behind it: ranking, greedy
// clustering under the statement's operators, the two listings, the peak-list
// file, the symbols, the run-long list and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/app/main_program.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/search/search_asu.hpp"
#include "engine/xray/search/search_cluster.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::I8;
using qvx::R8;
using qvx_test::has_line;
using qvx_test::symbol_value;

// The block text must carry its own closing END, because callers such as RefusedOutsideP1 pass
// one.
std::string xray(const std::string& block) { return qvx_test::xray_block(block); }
// The first END closes the SEARch CLUSter statement and the second the block around it. Nothing is
// clustered unless the words contain CLUSter=TRUE; without it the options are only read and the
// peaks only stored.
std::string cluster(const std::string& words) { return xray("SEARch CLUSter " + words + " END END"); }

using SearchCluster = qvx_test::XrayBlockTest;

// These titles belong to the first listing only. The list of cluster heads has no line about [],
// since its rows show no operator pair.
const char* TITLES =
    " (the [] indicate a symmetry operation)\n"
    "     no.  priority     theta1, theta2, theta3          RF\n"
    " ===========================================================\n";

TEST_F(SearchCluster, RanksClustersAndLeavesDuplicatesOut) {
  // Sorted by value the peaks are 5, 4, 3 with ranks 1, 2, 3. Rank 2 has the same angles as rank 1
  // and is dropped, yet it keeps its number, so the next row is rank 3 in cluster 2.
  const std::string out = cluster(
      "SYMBol=rf CLUSter=TRUE PEAK 100 50 60 3 PEAK 10 20 30 5 PEAK 10 20 30 4");
  const std::string want = std::string(" Clustered list (EPSIlon= 0.20) of first      3 highest peaks\n") + TITLES +
                           "      1      1           (  10.000  20.000  30.000)      5.0000\n"
                           " \n"
                           "      3      2           ( 100.000  50.000  60.000)      3.0000\n"
                           " List of the highest peaks of the clusters (EPSIlon= 0.20)\n"
                           "     no.  priority     theta1, theta2, theta3          RF\n"
                           " ===========================================================\n"
                           "      1      1       (  10.000  20.000  30.000)      5.0000\n"
                           "      3      2       ( 100.000  50.000  60.000)      3.0000\n";
  // One search for the whole text also pins the order of the rows and the blank line between the
  // clusters, which separate line checks would miss.
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_EQ(symbol_value("RESULT"), 5.0);
  EXPECT_EQ(symbol_value("RF_NLIST"), 2.0);
  // The numeric suffix is the cluster number, not the rank: the peak of value 3 is rank 3 but is
  // published as number 2.
  EXPECT_EQ(symbol_value("RF_RFVALUE_2"), 3.0);
  EXPECT_EQ(symbol_value("RF_THETA1_2"), 100.0);
  EXPECT_EQ(symbol_value("RF_THETA3_1"), 30.0);
}

// Orientations at theta2 = 0, where the Eulerian angles degenerate: a 0.05
// degree neighbour is a duplicate, and the 2-fold mate of the identity is
// found under the statement's operator.
TEST_F(SearchCluster, DegenerateEulerianAngles) {
  // With theta2 = 0 only theta1 + theta3 matters, so the second peak is a turn of 0.05 degrees
  // from the first and the third a turn of 90. By value the near one ranks last, behind 0.8, so
  // its removal leaves ranks 1 and 2 without a gap.
  std::string out = cluster("MODE=EULE EPSIlon=0.2 NLISt=10 SYMBol=rf CLUSter=TRUE "
                            "PEAK 0 0 0 1.0 PEAK 0.05 0 0 0.5 PEAK 90 0 0 0.8");
  for (const char* line : {"      1      1           (   0.000   0.000   0.000)      1.0000",
                           "      2      2           (  90.000   0.000   0.000)      0.8000",
                           "      1      1       (   0.000   0.000   0.000)      1.0000",
                           "      2      2       (  90.000   0.000   0.000)      0.8000"})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  EXPECT_EQ(qvx_test::count(out, "0.5000"), 0) << out;
  EXPECT_EQ(symbol_value("RESULT"), 1.0);
  EXPECT_EQ(symbol_value("RF_NLIST"), 2.0);
  EXPECT_EQ(symbol_value("RF_RFVALUE_2"), 0.8);
  EXPECT_EQ(symbol_value("RF_THETA1_2"), 90.0);

  // Peaks outlive a statement, so without this reset the three above would be ranked together with
  // the two below.
  qvx::engine_reset();
  // Angles (180, 180, 0) are the 2-fold about y, which is the operator given here. The mate
  // therefore joins cluster 1 through the pair [1, 2], where 1 is the identity and 2 the operator
  // of this statement.
  out = cluster("SYMMetry=(-X,Y,-Z) SYMBol=rf CLUSter=TRUE PEAK 0 0 0 1.0 PEAK 180 180 0 0.9");
  EXPECT_TRUE(has_line(out, "      2      1 [  1,  2] ( 180.000 180.000   0.000)      0.9000")) << out;
  EXPECT_EQ(symbol_value("RF_NLIST"), 1.0);
}

// A peak near two heads joins the higher one, even when the lower is nearer;
// with EPSIlon 0 every peak heads its own cluster, and near-equal values keep
// their input order.
TEST_F(SearchCluster, GreedyHeadsAndTies) {
  // The third peak is 16 degrees in theta1 from the head of value 9 and 14 from the head of value
  // 8. It still goes to cluster 1, because heads are tried from the highest value down and
  // closeness does not decide.
  std::string out = cluster("EPSIlon=0.5 CLUSter=TRUE PEAK 0 30 0 9 PEAK 30 30 0 8 PEAK 16 30 0 7");
  EXPECT_TRUE(has_line(out, "      3      1           (  16.000  30.000   0.000)      7.0000")) << out;
  EXPECT_TRUE(has_line(out, "      2      2           (  30.000  30.000   0.000)      8.0000")) << out;
  EXPECT_EQ(symbol_value("RESULT"), 9.0);

  // There is no reset here, so 9, 8 and 7 take ranks 1 to 3. The two new values differ by 5e-7 and
  // count as equal: 5.0, entered first, gets rank 4 although 5.0000005 is larger.
  out = cluster("EPSIlon=0 NLISt=5 SYMBol=E CLUSter=TRUE PEAK 50 60 70 5.0 PEAK 10 20 30 5.0000005");
  EXPECT_TRUE(has_line(out, "      4      4       (  50.000  60.000  70.000)      5.0000")) << out;
  EXPECT_EQ(symbol_value("E_NLIST"), 5.0);  // the three peaks of the first statement stay
}

// The mate is computed, not typed in: the matrix of (10, 20, 30) is multiplied from the left by
// the 2-fold about y and turned back into Eulerian angles.
TEST_F(SearchCluster, SymmetryMateIsASymmetryRow) {
  R8 r[9], q[4], axis[3], t1 = 10, t2 = 20, t3 = 30;
  qvx::rotmat(r, t1, t2, t3, q, axis, "EULE");
  const R8 two_fold[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
  R8 mate[9];
  qvx::mul3(two_fold, r, mate);
  R8 a1 = 0, a2 = 0, a3 = 0;
  qvx::matrot(mate, a1, a2, a3, q, axis, "EULE");
  char peak[128];
  // Eight decimals keep the rounding of the angles far below the default EPSIlon of 0.20, so only
  // the operator decides whether the two peaks meet.
  std::snprintf(peak, sizeof peak, "PEAK %.8f %.8f %.8f 4", a1, a2, a3);
  const std::string out = cluster(std::string("SYMMetry=(-X,Y,-Z) SYMBol=S CLUSter=TRUE PEAK 10 20 30 5 ") + peak);
  char row[128];
  std::snprintf(row, sizeof row, "      2      1 [  1,  2] (%8.3f%8.3f%8.3f)      4.0000", a1, a2, a3);
  EXPECT_TRUE(has_line(out, row)) << out;
  EXPECT_EQ(symbol_value("S_NLIST"), 1.0);
  // without the statement's operator the two stay apart
  cluster("SYMBol=S CLUSter=TRUE");
  // Both peaks come from the statement before; the stored list persists while SYMMetry does not,
  // so the same pair now forms two clusters.
  EXPECT_EQ(symbol_value("S_NLIST"), 2.0);
}

TEST_F(SearchCluster, LatticeAnglesAreShownAsEulerian) {
  // The Lattman angles are the sum and difference of the outer Eulerian ones: theta1 + theta3 = 40
  // and theta1 - theta3 = -20 give theta1 = 10 and theta3 = 30.
  const std::string out = cluster("MODE=LATT SYMBol=L CLUSter=TRUE PEAK 40 20 -20 2");
  EXPECT_TRUE(has_line(out, "      1      1       (  10.000  20.000  30.000)      2.0000")) << out;
  EXPECT_NEAR(symbol_value("L_THETA1_1"), 10.0, 1e-5);
  EXPECT_NEAR(symbol_value("L_THETA3_1"), 30.0, 1e-5);
  // The stored triple (40, 20, -20) is kept as entered and takes its meaning from the mode of the
  // statement that clusters it. Here it is read as psi, phi, kappa and published unconverted.
  cluster("MODE=SPHE SYMBol=P CLUSter=TRUE");
  EXPECT_EQ(symbol_value("P_PSI_1"), 40.0);
  EXPECT_EQ(symbol_value("P_KAPPA_1"), -20.0);
}

TEST_F(SearchCluster, HeadsGoToThePeakListFile) {
  const std::string path = qvx_test::scratch_dir() + "/peaks.lis";
  cluster("LIST=" + path + " CLUSter=TRUE PEAK 10 20 30 5 PEAK 100 50 60 3");
  I8 unit = -1, len = 0;
  bool opened = false, formatted = false, write = false;
  std::string name = path;
  // The statement leaves the list file open, so its unit is looked up by name and closed before
  // the text is read back; otherwise rows still in a buffer could be absent.
  qvx::vinqre("FILE", name.data(), static_cast<I8>(name.size()), len, opened, formatted, write, unit);
  ASSERT_GT(unit, 0);
  I8 err = 0;
  qvx::vclose(unit, "KEEP", err);
  EXPECT_EQ(qvx_test::slurp(path),
            " ! index, theta1, theta2, theta3, RF-function (EPSIlon= 0.20)\n"
            "      1    10.000  20.000  30.000    5.0000\n"
            "      2   100.000  50.000  60.000    3.0000\n");
}

TEST_F(SearchCluster, PeaksAccumulateOverStatementsAndTheListGrows) {
  cluster("PEAK 1 2 3 1");
  // The values run from 2 to 151, so together with the first peak there are 151 distinct ones and
  // the last entered is the highest.
  for (int n = 0; n < 150; ++n) cluster("PEAK " + std::to_string(n) + " 40 50 " + std::to_string(n + 2));
  EXPECT_EQ(qvx::irsh.count, 151);
  EXPECT_EQ(qvx::irsh.capacity, 200);
  // Function values are stored with their sign reversed: the peak entered with 1 is held as -1.
  EXPECT_EQ(qvx::hp<R8>(qvx::prsh.rf)[0], -1.0);
  EXPECT_EQ(qvx::hp<R8>(qvx::prsh.t1)[150], 149.0);
  // NLISt may exceed the number of peaks; the heading then gives the 151 that exist. EPSIlon=0
  // makes each of them a cluster.
  const std::string out = cluster("NLISt=500 EPSIlon=0 SYMBol=A CLUSter=TRUE");
  EXPECT_TRUE(has_line(out, " Clustered list (EPSIlon= 0.00) of first    151 highest peaks")) << out;
  EXPECT_EQ(symbol_value("A_NLIST"), 151.0);
  EXPECT_EQ(symbol_value("RESULT"), 151.0);
}

TEST_F(SearchCluster, EmptyListPrintsHeadingsOnly) {
  const std::string out = cluster("SYMBol=Z CLUSter=TRUE");
  EXPECT_TRUE(has_line(out, " Clustered list (EPSIlon= 0.20) of first      0 highest peaks")) << out;
  EXPECT_EQ(qvx_test::count(out, "("), 3) << out;  // the three titles, no row
  // An empty list still sets its symbols, to 0, unlike a refused run, which leaves them unset.
  EXPECT_EQ(symbol_value("RESULT"), 0.0);
  EXPECT_EQ(symbol_value("Z_NLIST"), 0.0);
}

TEST_F(SearchCluster, SettingsAndRefusals) {
  // A refused option does not end the statement: EPSIlon and SYMMetry after the bad NLISt are
  // still taken, and NLISt keeps its default of 100.
  const std::string out = cluster("MODE=FOO NLISt=-5 EPSIlon=1.5 SYMMetry=(-X,Y,-Z) ?");
  EXPECT_TRUE(has_line(out, "SCLUST: Unknown rotation mode, using EULEr")) << out;
  EXPECT_NE(out.find("parameter out of range"), std::string::npos) << out;
  const std::string listing =
      " -----------cluster analysis-parameters---------------------------------------\n"
      " | The equidistant Eulerian angle method is used\n"
      " | NLISt=     100\n"
      " | EPSIlon= 1.50\n"
      " | CLUSter=F\n"
      " | Symmetry operators for cluster analysis\n"
      " | SYMMetry=(X,Y,Z)\n"
      " | SYMMetry=(-X,Y,-Z)\n"
      " -------------------------------------------------------------------------------\n";
  EXPECT_NE(out.find(listing), std::string::npos) << out;
  EXPECT_EQ(qvx::ixcryst.sym_count, 1);  // the statement's operators are its own
  // a peak with a malformed number is left out
  const std::string bad = cluster("PEAK 1 2 x 4 PEAK 5 6 7 8");
  EXPECT_NE(bad.find("real number expected"), std::string::npos) << bad;
  EXPECT_EQ(qvx::irsh.count, 1);
  // The second peak sits in the first slot, so the rejected one has not left a gap.
  EXPECT_EQ(qvx::hp<R8>(qvx::prsh.t1)[0], 5.0);
}

// ASYMmetry goes into the searches' own slot; the map asymmetric unit is left
// undefined.
TEST_F(SearchCluster, AsymmetryIsTheSearchesOwnDefinition) {
  // Reading the option is enough to fill the slot; no clustering is asked for.
  cluster("ASYMmetry=(0<=X<1 and 0<=Y<1/2 and 0<=Z<1)");
  EXPECT_GT(*qvx::search_asu_program().count, 0);
  EXPECT_EQ(qvx::ixcryst.asu_count, 0);
}

// Outside P1 nothing is clustered and the crystal's operators stay as they are.
TEST_F(SearchCluster, RefusedOutsideP1) {
  // The crystal's operator is set in a block of its own and is still in force for the statement
  // that follows.
  xray("SYMMetry=(-X,-Y,Z) END");
  const std::string out = cluster("SYMMetry=(-X,Y,-Z) SYMBol=N CLUSter=TRUE PEAK 1 2 3 4");
  EXPECT_NE(out.find("P1 spacegroup must be selected."), std::string::npos) << out;
  EXPECT_EQ(out.find("Clustered list"), std::string::npos) << out;
  EXPECT_TRUE(std::isnan(symbol_value("N_NLIST")));
  EXPECT_EQ(qvx::ixcryst.sym_count, 2);
  EXPECT_EQ(qvx::ixcryst.sym_op[1][0][0], -1);
  // This entry tells the two operators apart: the crystal's (-X,-Y,Z) has -1 here, the statement's
  // (-X,Y,-Z) would have 1.
  EXPECT_EQ(qvx::ixcryst.sym_op[1][1][1], -1);
  EXPECT_EQ(qvx::ixcryst.sym_op[1][2][2], 1);
  EXPECT_EQ(qvx::irsh.count, 1);  // the peak stays for later
}

TEST_F(SearchCluster, CpuTimeOnlyWithTiming) {
  EXPECT_EQ(cluster("CLUSter=TRUE PEAK 1 2 3 4").find("DRSEAR"), std::string::npos);
  // The timer is state of the whole engine, so it is switched on for one statement and put back to
  // 0 before the check.
  qvx::timer.timer = 1;
  const std::string out = cluster("CLUSter=TRUE");
  qvx::timer.timer = 0;
  EXPECT_NE(out.find(" DRSEAR: CPU-Time:  cluster analysis="), std::string::npos) << out;
}

}  // namespace
