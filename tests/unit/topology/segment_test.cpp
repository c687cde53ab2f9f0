// SEGMent: patch choice per chain, the patch-list limit, rule capacity,
// hybrid-36 residue numbers and the chain state after a deleting link.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "engine//core/records.hpp"
#include "engine/structure/segment.hpp"
#include "engine/structure/store.hpp"
#include "topo_fixture.hpp"

using namespace qvx;
using qvx_test::count_of;

namespace {

class Segment : public testing::Test {
 protected:
  void SetUp() override {
    mtfres();
    saved_level = timer.wrnlev;
  }
  // Runs even when an ASSERT ends a test early, so a changed warning level does not reach the next
  // test.
  void TearDown() override { timer.wrnlev = saved_level; }
  std::string segment(const std::string& text) { return qvx_test::run_statement(segmnt, text); }
  I8 saved_level = 5;
};

// FST acts on the residue called +, LST on the one called -. LKD needs both: it deletes C2 of the
// earlier residue and joins the two C1 atoms instead.
const char* const TOPO =
    "MASS C 12.0\n"
    "RESI TST ATOM C1 TYPE=C END ATOM C2 TYPE=C END BOND C1 C2 END\n"
    "PRES FST MODI ATOM +C1 CHARge=0.5 END END\n"
    "PRES LST MODI ATOM -C2 CHARge=-0.5 END END\n"
    "PRES LKD DELE ATOM -C2 END BOND -C1 +C1 END\n"
    "END\n";

std::string record(int serial, int resid, char segid) {
  char line[90];
  std::snprintf(line, sizeof line, "ATOM  %5d  C1  TST  %4d       1.600   0.000   0.000  1.00  0.00      %c\n", serial,
                resid, segid);
  return line;
}

TEST_F(Segment, SeparateWithoutLinkRuleMakesEveryResidueAChain) {
  // Three residues without a LINK rule give three chains: each gets its own FIRSt and LAST patch,
  // and the chain is cut at the two places between them. The three bonds are the C1 to C2 bonds
  // inside the residues.
  qvx_test::topology(TOPO);
  timer.wrnlev = 6;
  const std::string out = segment("CHAIn SEPArate=TRUE FIRSt FST TAIL + TST END LAST LST HEAD - TST END COORdinates\n" +
                                  record(1, 1, 'A') + record(2, 2, 'A') + record(3, 3, 'A') + "END END END\n");
  EXPECT_EQ(count_of(out, " SEGMNT: FST  has been patched to TST "), 3) << out;
  EXPECT_EQ(count_of(out, " SEGMNT: LST  has been patched to TST "), 3);
  EXPECT_EQ(count_of(out, "auto chain termination due to unavailable link."), 2);
  EXPECT_EQ(imtf.NBOND, 3);
}

TEST_F(Segment, PatchListHoldsAHundredAtoms) {
  std::string topo = "RESI BIG\n";
  for (int k = 1; k <= 120; ++k) topo += "ATOM A" + std::to_string(k) + " MASS=1.0 END\n";
  topo += "END\nPRES FIX MODI ATOM +A1 CHARge=1.0 END MODI ATOM +A110 CHARge=1.0 END END\nEND\n";
  qvx_test::topology(topo);
  // Of the 120 atoms, 100 fit in the patch list and the other 20 are reported one by one. A1 is
  // within the list and A110 is not, so only the first MODI takes effect.
  const std::string out = segment("CHAIn FIRSt FIX TAIL + BIG END SEQUence BIG END END END\n");
  EXPECT_EQ(count_of(out, " %SEGMNT-ERR: DIM exceeded\n"), 20);
  EXPECT_EQ(mtf.CHARGE[1], 1.0);
  EXPECT_EQ(mtf.CHARGE[110], 0.0) << "atoms beyond the list are out of the patch's reach";
  EXPECT_EQ(count_of(out, "to be modified atom +A110 not found"), 1) << out;
}

// A rule beyond the capacity is dropped, never written over the last rule.
TEST_F(Segment, RulesBeyondCapacityAreDropped) {
  qvx_test::topology(TOPO);
  std::string text = "CHAIn\n";
  // These rules name a residue NO that the chain does not contain. Only the extra rule after them
  // matches TST, so a charge of 0.5 on atom 1 would reveal that it had replaced a stored rule.
  for (int k = 1; k <= 6000; ++k) text += "FIRSt FST TAIL + NO END\n";
  text += "FIRSt FST TAIL + TST END SEQUence TST END END END\n";
  const std::string out = segment(text);
  EXPECT_EQ(count_of(out, " %SEGMENT-ERR: max. number of FIRST exceeded\n"), 1);
  EXPECT_EQ(mtf.CHARGE[1], 0.0) << "the dropped rule is not applied";
}

TEST_F(Segment, ResidueNumbersBeyond9999AreHybrid36) {
  qvx_test::topology("RESI W ATOM O MASS=16.0 END END END");
  segment("NAME W MOLEcule NAME W NUMBer 10001 END END\n");
  // Stops here on a wrong count, because the checks below read entries up to 10000.
  ASSERT_EQ(imtf.NATOM, 10001);
  EXPECT_EQ(cmtf.RESID[9999], Name4("9999"));
  EXPECT_EQ(cmtf.RESID[10000], Name4("A000"));
  EXPECT_EQ(cmtf.RESID[1], Name4("1"));
}

TEST_F(Segment, CounterBeyondFourCharactersIsReported) {
  qvx_test::topology("RESI E END END");  // no atoms: only the counter grows
  const I8 abort_level = timer.bomlev;
  timer.bomlev = -6;
  // Four characters hold 10000 decimal numbers plus 2 * 26 * 36^3 = 2426112 that start with a
  // letter, so the highest is 2436111 and this count is the first one beyond it.
  const std::string out = segment("NAME W MOLEcule NAME E NUMBer 2436112 END END\n");
  timer.bomlev = abort_level;
  EXPECT_EQ(count_of(out, " SEGMNT-err: specified\n number of molecules exceeds RESId field\n"), 1) << out;
  EXPECT_EQ(count_of(out, "Too many molecules specified."), 1);
}

// After a link that deletes atoms of the earlier residue, the next link still
// reaches exactly the atoms of the residue before it.
TEST_F(Segment, DeletingLinksKeepTheChainAligned) {
  qvx_test::topology(TOPO);
  // Three residues make six atoms and two links delete one C2 each, which leaves C1, C1, C1 and
  // C2. Only the last residue keeps its own bond, now 3-4.
  segment("NAME A CHAIn LINK LKD HEAD - TST TAIL + TST END SEQUence TST TST TST END END END\n");
  ASSERT_EQ(imtf.NATOM, 4);
  // Pairs are stored smaller atom first, so neither the order of the bond list nor the direction
  // of a bond matters.
  std::set<std::pair<I8, I8>> bonds;
  for (I8 k = 1; k <= imtf.NBOND; ++k)
    bonds.insert({std::min(imtf.BOND1[k], imtf.BOND2[k]), std::max(imtf.BOND1[k], imtf.BOND2[k])});
  EXPECT_EQ(bonds, (std::set<std::pair<I8, I8>>{{1, 2}, {2, 3}, {3, 4}}));
  EXPECT_EQ(cmtf.RESID[2], Name4("2"));
  EXPECT_EQ(cmtf.NAME[4], Name4("C2"));
}

}  // namespace
