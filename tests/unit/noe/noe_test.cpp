// The NOE restraint database, the ASSIgn reader and the NOE statement, run
// through the engine's statement dispatch on a small hand-made structure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/noe/noe.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/noe/dispatch.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using qvx_test::has_line;
using qvx_test::symbol_value;

using namespace qvx;

std::vector<I8> heap_list(I8 p, I8 n) {
  const I8* a = hp<I8>(p);
  return std::vector<I8>(a, a + n);
}

class Noe : public testing::Test {
 protected:
  void SetUp() override {
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    timer.wrnlev = 5;
    build(10);
  }
  void TearDown() override { timer.bomlev = 0; }
  // Atoms 1..n: segment A, residue i, name H<i>; atom i at x = i.
  static void build(I8 n) {
    mtfres();
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set("A");
      cmtf.RESID[i].set(std::to_string(i));
      cmtf.RESNAME[i].set("ALA");
      cmtf.NAME[i].set("H" + std::to_string(i));
    }
    imtf.NATOM = n;
    atmini(1, n);
    for (I8 i = 1; i <= n; ++i) {
      coord.X[i] = static_cast<R8>(i);
      coord.Y[i] = coord.Z[i] = 0.0;
    }
  }
  static std::string run(const std::string& text) {
    qvx_test::feed(text + "\n");
    return qvx_test::statement_loop(qvx_test::module_statement, nullptr);
  }
};

TEST_F(Noe, SummaryAndNumnoe) {
  const std::string out = run("noe assign (resid 1) (resid 2) 4.0 2.2 1.0 ? end");
  EXPECT_TRUE(has_line(out, " NOE: total number of restraints:     1 partitioned into      1 classes")) << out;
  EXPECT_TRUE(has_line(out, " NOE: ceiling=      30.000 current allocation=     200")) << out;
  EXPECT_EQ(symbol_value("NUMNOE"), 1.0);
  const std::string cv = run("noe cv=2 ? end");
  EXPECT_TRUE(has_line(cv, " NOE: data are partitioned into working set and test set.")) << cv;
  EXPECT_TRUE(has_line(cv, " NOE: test set number=     2")) << cv;
}

TEST_F(Noe, StoredFieldsAndDefaults) {
  run("noe assign (resid 1) (resid 2) 4.0 2.2 1.0 weight 2.5 peak 100 ppm1 8.1 ppm2 4.2 volume 7 cv 3 "
      "assign (resid 3) (resid 4) 5.0 -1 0.5 end");
  ASSERT_EQ(inoe.noenum, 2);
  const R8* dis = noe_distance();
  EXPECT_EQ(dis[0], 4.0);
  EXPECT_EQ(noe_lower_error()[0], 2.2);
  EXPECT_EQ(noe_upper_error()[0], 1.0);
  EXPECT_EQ(noe_lower_error()[1], -1.0);  // no check of sign or order
  EXPECT_EQ(noe_weight()[0], 2.5);
  EXPECT_EQ(noe_weight()[1], 1.0);
  EXPECT_EQ(noe_ppm1()[0], 8.1);
  EXPECT_EQ(noe_ppm2()[1], -999.0);
  EXPECT_EQ(noe_volume()[0], 7.0);
  EXPECT_EQ(noe_volume()[1], 0.0);
  EXPECT_EQ(noe_partition()[0], 3);
  EXPECT_EQ(noe_partition()[1], -1);
  EXPECT_EQ(noe_peak()[0], 100);
  EXPECT_EQ(noe_peak()[1], 101);  // the counter continues from PEAK
  EXPECT_EQ(noe_time_average()[1], 5.0);
  EXPECT_EQ(noe_running_average()[1], 5.0);
  EXPECT_EQ(hp<I8>(inoe.noenav)[1], 1);
  EXPECT_EQ(noe_class()[1], 1);
  EXPECT_EQ(noe_violation_count()[0], 0);
  EXPECT_EQ(qiro_figure_of_merit()[1], 0.0);
  EXPECT_EQ(qiro_violation_sum()[1], 0.0);
}

TEST_F(Noe, AlternativeLayout) {
  // Three alternatives of 2, 3 and 1 atoms on the first side and 1, 1 and 4 on
  // the second, in lower case, with OR on its own line.
  run("noe\n assign (resid 1:2) (resid 3) 4.0 2.2 1.0\n or (resid 4:6) (resid 7) \n"
      " or (resid 8) (resid 3 or resid 5 or resid 9:10) weight 3\nend");
  ASSERT_EQ(inoe.noenum, 1);
  EXPECT_EQ(inoe.noealt, 3);
  EXPECT_EQ(heap_list(inoe.altend, 2), (std::vector<I8>{0, 3}));
  EXPECT_EQ(heap_list(inoe.at1end, 4), (std::vector<I8>{0, 2, 5, 6}));
  EXPECT_EQ(heap_list(inoe.at2end, 4), (std::vector<I8>{0, 1, 2, 6}));
  EXPECT_EQ(heap_list(inoe.atlst1, 6), (std::vector<I8>{1, 2, 4, 5, 6, 8}));
  EXPECT_EQ(heap_list(inoe.atlst2, 6), (std::vector<I8>{3, 7, 3, 5, 9, 10}));
  EXPECT_EQ(inoe.noewrk, 12);  // twice the 6 atoms of each side
  EXPECT_EQ(noe_weight()[0], 3.0);
  const NoeRange r = noe_alternatives(1);
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.last, 3);
  EXPECT_EQ(std::vector<I8>(noe_first_set(2).begin(), noe_first_set(2).end()), (std::vector<I8>{4, 5, 6}));
  EXPECT_EQ(std::vector<I8>(noe_second_set(3).begin(), noe_second_set(3).end()), (std::vector<I8>{3, 5, 9, 10}));
}

TEST_F(Noe, EmptyAndOverlappingAlternatives) {
  const std::string out = run(
      "noe assign (resid 1) (resid 1) 4.0 2.2 1.0\n"              // overlap: dropped, peak 1 used
      " assign (resid 1:2) (resid 2:3) 4.0 2.2 1.0\n"             // one shared atom: dropped, peak 2
      " assign (none) (resid 2) 3.0 1.0 1.0 or (resid 4) (resid 5)\n"  // kept through OR, peak 3
      " assign (resid 6) (resid 7) 3.0 1.0 1.0 or (resid 8) (none) or (resid 8) (resid 8)\nend");
  EXPECT_EQ(qvx_test::count(out, " %NOESET-ERR: i and j set have to be disjoint"), 3) << out;
  EXPECT_EQ(qvx_test::count(out, " %NOESET-INFO: One of the two selections has no atoms."), 5) << out;
  ASSERT_EQ(inoe.noenum, 2);
  EXPECT_EQ(inoe.noealt, 2);
  EXPECT_EQ(noe_peak()[0], 3);
  EXPECT_EQ(noe_peak()[1], 4);
  EXPECT_EQ(heap_list(inoe.atlst1, 2), (std::vector<I8>{4, 6}));
  EXPECT_EQ(heap_list(inoe.altend, 3), (std::vector<I8>{0, 1, 2}));
  // The information line needs message level 5.
  const std::string quiet = run("set message=off end noe assign (none) (resid 2) 3.0 1.0 1.0 end");
  EXPECT_EQ(qvx_test::count(quiet, "INFO"), 0) << quiet;
}

TEST_F(Noe, AllocationAndOverflow) {
  std::string out = run("noe nrestraints=5000 end");
  EXPECT_TRUE(has_line(out, " NOE: allocating space for    5000 restraints.")) << out;
  EXPECT_EQ(run("noe nrestraints=5000 end").find("allocating"), std::string::npos);
  // Room for one alternative (noemax - 1); the second entry is read and dropped
  // and the first stays intact; the next entry after it is read as usual.
  out = run("noe nrestraints=2 assign (resid 1) (resid 2) 4.0 2.2 1.0 "
            "assign (resid 3) (resid 4) 6.0 1.0 1.0 weight 9 or (resid 5) (resid 6) ? end");
  EXPECT_TRUE(has_line(out, " %NOE-ERR: allocation for NOE-restraints exceeded")) << out;
  EXPECT_TRUE(has_line(out, "              increase NRES parameter and run again")) << out;
  // A table sized by the number of restraints overflows on ambiguous ones: the
  // third line says what NREStraints counts, and how far the table got.
  EXPECT_TRUE(has_line(out, "              NREStraints counts every selected atom and every alternative: "
                            "the table overflowed at 2 of NREStraints=2"))
      << out;
  EXPECT_NE(out.find(" %NOE> error encountered: exceeded allocation for NOE-restraints"), std::string::npos) << out;
  EXPECT_TRUE(has_line(out, " NOE: total number of restraints:     1 partitioned into      1 classes")) << out;
  EXPECT_EQ(noe_distance()[0], 4.0);
  EXPECT_EQ(noe_weight()[0], 1.0);
  EXPECT_EQ(inoe.noealt, 1);
  // Each atom list holds at most noemax - 1 atoms: the OR alternative that would
  // pass it takes the whole entry back.
  out = run("noe nrestraints=4 assign (resid 1) (resid 2) 4.0 2.2 1.0 "
            "assign (resid 3) (resid 4) 4.0 2.2 1.0 or (resid 5:6) (resid 7) end");
  EXPECT_NE(out.find(" %NOE error encountered: exceeded allocation for NOE-restraints"), std::string::npos) << out;
  EXPECT_NE(out.find("the table overflowed at 4 of NREStraints=4"), std::string::npos) << out;  // atoms on side 1
  EXPECT_EQ(inoe.noenum, 1);
  EXPECT_EQ(inoe.noealt, 1);
  EXPECT_EQ(inoe.noewrk, 2);
  // NREStraints=0 frees the table: ASSIgn fails in the same block, the next
  // statement allocates 200 again.
  out = run("noe nrestraints=0 assign (resid 1) (resid 2) 4.0 2.2 1.0 end");
  EXPECT_NE(out.find("exceeded allocation for NOE-restraints"), std::string::npos) << out;
  EXPECT_EQ(inoe.noemax, 0);
  EXPECT_EQ(inoe.altend, 0);
  run("noe assign (resid 1) (resid 2) 4.0 2.2 1.0 end");
  EXPECT_EQ(inoe.noemax, 200);
  EXPECT_EQ(inoe.noenum, 1);
}

TEST_F(Noe, EraseOnStructureChange) {
  run("noe assign (resid 1) (resid 2) 4.0 2.2 1.0 class two potential * squa end");
  ASSERT_EQ(inoe.nclass, 2);
  std::string out = run("delete selection=(resid 10) end");
  EXPECT_TRUE(has_line(out, " SCRATC-warning: NOE restraints database erased.")) << out;
  EXPECT_EQ(inoe.noenum, 0);
  EXPECT_EQ(inoe.noemax, 0);
  EXPECT_EQ(inoe.nclass, 1);
  EXPECT_EQ(inoe.clspot[1], POT_BIHA);
  // An empty database says nothing but is still reset; MESSage=OFF silences the warning.
  run("noe class one end");
  out = run("delete selection=(resid 9) end");
  EXPECT_EQ(out.find("NOE restraints"), std::string::npos) << out;
  EXPECT_EQ(cnoe.clname[1], Name4("NIL"));
  run("noe assign (resid 1) (resid 2) 4.0 2.2 1.0 end");
  out = run("set message=off end delete selection=(resid 8) end");
  EXPECT_EQ(out.find("NOE restraints"), std::string::npos) << out;
  EXPECT_EQ(inoe.noenum, 0);
}

TEST_F(Noe, ClassesAndTheirDefaults) {
  run("noe ncount nil 7 bhight nil 0.5 ceiling 12 temperature 250 reset end");
  EXPECT_EQ(noe.clsqco[1], 20.0);
  EXPECT_EQ(inoe.clncou[1], 7);  // NCOUnt and BHIGht of slot 1 survive a reset
  EXPECT_EQ(noe.clbhig[1], 0.5);
  EXPECT_EQ(noe.noecei, 12.0);  // so do CEILing and TEMPerature
  EXPECT_EQ(noe.noetmp, 250.0);
  // The first CLASsification renames NIL; the second adds a class.
  run("noe class abcd class abce end");
  EXPECT_EQ(inoe.nclass, 2);
  EXPECT_EQ(cnoe.clname[1], Name4("ABCD"));
  EXPECT_EQ(noe.clsqco[1], 1.0);
  EXPECT_EQ(inoe.clncou[2], 2);
  EXPECT_EQ(noe.clbhig[2], 0.10000000149011612);
  // After a restraint, NIL stays class 1; entries go to the newest class.
  run("noe reset end noe assign (resid 1) (resid 2) 4.0 2.2 1.0 class late assign (resid 3) (resid 4) 4.0 2.2 1.0 end");
  EXPECT_EQ(inoe.nclass, 2);
  EXPECT_EQ(cnoe.clname[1], Name4("NIL"));
  EXPECT_EQ(noe_class()[0], 1);
  EXPECT_EQ(noe_class()[1], 2);
  // A duplicate name warns and still adds a class.
  const std::string dup = run("noe class late end");
  EXPECT_NE(dup.find(" %NOESET error encountered: duplicate class name specified. "), std::string::npos) << dup;
  EXPECT_EQ(inoe.nclass, 3);
}

TEST_F(Noe, ClassCapacity) {
  std::string text = "noe";
  for (int k = 1; k <= 20; ++k) text += "\n class c" + std::to_string(k);
  const std::string out = run(text + " end");
  EXPECT_NE(out.find(" %NOESET error encountered: exceeded NOECMX parameter --> recompile program"), std::string::npos)
      << out;
  EXPECT_EQ(inoe.nclass, 19);
  EXPECT_EQ(cnoe.clname[19], Name4("C20"));  // the run went on: the last name replaces class 19
}

TEST_F(Noe, PerClassSettingsByWildcard) {
  run("noe class aa1 class aa2 class bb1 "
      "scale aa* 3.5 potential a* soft sqexponent * 4 rswitch bb1 2.5 monomers zz 9 "
      "averaging aa% sum sqconstant * 2 sqconstant bb1 oops end");
  for (I8 k : {1, 2}) {
    EXPECT_EQ(noe.clscal[k], 3.5);
    EXPECT_EQ(inoe.clspot[k], POT_SOFT);
    EXPECT_EQ(inoe.clsave[k], AVE_SUM);
  }
  EXPECT_EQ(noe.clscal[3], 1.0);
  EXPECT_EQ(inoe.clspot[3], POT_BIHA);
  for (I8 k : {1, 2, 3}) EXPECT_EQ(inoe.clsqex[k], 4);
  EXPECT_EQ(noe.clrswi[3], 2.5);
  EXPECT_EQ(noe.clrswi[1], 10.0);
  for (I8 k : {1, 2, 3}) EXPECT_EQ(inoe.clmono[k], 1);  // a name matching nothing changes nothing
  EXPECT_EQ(noe.clsqco[3], 2.0);                         // a bad number leaves the value
  // Unknown words are reported once per matching class.
  const std::string out = run("noe averaging aa* r-5 potential * flat end");
  EXPECT_EQ(qvx_test::count(out, "unknown averaging option"), 2) << out;
  EXPECT_EQ(qvx_test::count(out, "unknown potential option"), 3) << out;
  const std::string r6 = run("noe averaging a* r-6 end");
  EXPECT_EQ(qvx_test::count(r6, "R-6 distance-averaging."), 2) << r6;
}

TEST_F(Noe, EnsembleAndCenterAveraging) {
  std::string out = run("noe class aaaa averaging aaaa cent ensemble on end end");
  EXPECT_TRUE(has_line(out, "ensemble-averaging turned ON ")) << out;
  EXPECT_TRUE(has_line(out, " center averaging not compatible with ensemble-averaging")) << out;
  EXPECT_TRUE(has_line(out, " ==> ensemble-averaging turned OFF")) << out;
  EXPECT_EQ(cnoe.enstat, Name4("OFF"));
  out = run("noe averaging * r-6 ensemble on end averaging * center end");
  EXPECT_TRUE(has_line(out, "center averaging not compatible with ensemble-averaging")) << out;
  EXPECT_TRUE(has_line(out, "==> ensemble averaging turned OFF")) << out;
  EXPECT_EQ(cnoe.enstat, Name4("OFF"));
  out = run("noe ensemble dimer A B occupancy on end end");
  EXPECT_TRUE(has_line(out, " DIMEr NOE restraints allowed between segid's A    and B   ")) << out;
  EXPECT_TRUE(has_line(out, "occupancy refinement turned ON")) << out;
  EXPECT_EQ(inoe.ndimer, 1);
  EXPECT_EQ(cnoe.enmode, Name4("DIME"));
  EXPECT_TRUE(lnoe.occref);
  run("noe ensemble off end end");
  EXPECT_EQ(inoe.ndimer, 0);
  EXPECT_EQ(cnoe.enmode, Name4(""));
}

TEST_F(Noe, FatalLimitsAreRefused) {
  std::string text = "noe ensemble";
  for (int k = 1; k <= 121; ++k) text += "\n dimer A B";
  std::string out = run(text + " end end");
  EXPECT_TRUE(has_line(out, " maximum number of allowed interactions for ")) << out;
  EXPECT_TRUE(has_line(out, " ensemble-averaged restraints exceeded")) << out;
  EXPECT_NE(out.find(" %ENSE error encountered:  exceeded MAXMOD parameter --> recompile program"), std::string::npos);
  EXPECT_EQ(inoe.ndimer, MAXMOD);
  out = run("noe ncount * 21 end");
  EXPECT_NE(out.find(" %NOE> error encountered: maximum value NCOUnt is 20. "), std::string::npos) << out;
  EXPECT_EQ(inoe.clncou[1], 0);
  run("noe ncount * 20 end");
  EXPECT_EQ(inoe.clncou[1], 20);
}

TEST_F(Noe, AveragingBlocks) {
  run("noe class a assign (resid 1) (resid 2) 4.0 2.2 1.0 class b assign (resid 3) (resid 4) 5.0 2.2 1.0 "
      "taverage * tau 50 exponent 2 on force nonc end raverage b exponent 5 on end end");
  for (I8 k : {1, 2}) {
    EXPECT_EQ(inoe.cltau[k], 50);
    EXPECT_EQ(inoe.cltaex[k], 2);
    EXPECT_EQ(cnoe.cltave[k], Name4("ON"));
    EXPECT_EQ(cnoe.clforc[k], Name4("NONC"));
  }
  EXPECT_EQ(inoe.clraex[2], 5);
  EXPECT_EQ(inoe.clraex[1], 3);
  EXPECT_EQ(cnoe.clrave[2], Name4("ON"));
  noe_time_average()[0] = noe_time_average()[1] = 9.0;
  noe_running_average()[0] = noe_running_average()[1] = 9.0;
  const std::string out = run("noe taverage a reset cons stat force both end raverage b reset cons reset oops end end");
  EXPECT_TRUE(has_line(out, " %taverage-ERR: unknown force option.:")) << out;
  EXPECT_TRUE(has_line(out, " %raverage-ERR: unknown reset option.:")) << out;
  EXPECT_EQ(noe_time_average()[0], 4.0);
  EXPECT_EQ(noe_time_average()[1], 9.0);
  EXPECT_EQ(noe_running_average()[0], 9.0);
  EXPECT_EQ(noe_running_average()[1], 5.0);
  EXPECT_EQ(hp<I8>(inoe.noenav)[1], 0);
  EXPECT_EQ(hp<I8>(inoe.noenav)[0], 1);
  EXPECT_EQ(cnoe.cltave[1], Name4("STAT"));
  EXPECT_EQ(cnoe.clforc[1], Name4("NONC"));
}

TEST_F(Noe, ResetAndReallocationEmptyTheQiroArrays) {
  run("noe assign (resid 1) (resid 2) 4.0 2.2 1.0 end");
  // The QIRO analysis sizes its per-atom arrays itself; they go with the table.
  inoe.qiro_atoms = imtf.NATOM;
  inoe.qiro_equivalent = allhp(integ4(imtf.NATOM));
  inoe.qiro_distance_count = 3;
  inoe.qiro_distance_sum = allhp(ireal8(3));
  noe.qiro_threshold = 2.0;
  cnoe.qiro_list_mode.set("XX");
  run("noe reset end");
  EXPECT_EQ(inoe.qiro_equivalent, 0);
  EXPECT_EQ(inoe.qiro_distance_sum, 0);
  EXPECT_EQ(inoe.qiro_distance_count, 0);
  EXPECT_EQ(noe.qiro_threshold, 0.0);
  EXPECT_EQ(noe.qiro_distance_cutoff, 1.0e10);
  EXPECT_EQ(cnoe.qiro_list_mode, Name4("OR-R"));
  EXPECT_EQ(cnoe.qiro_list_selection, Name4("ALL"));
  EXPECT_EQ(inoe.qiro_min_possibilities, 1);
}

}  // namespace
