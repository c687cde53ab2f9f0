// Parameter learning from coordinate sets and reduction of atom-based values
// to type-based entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/learn.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/reduce.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;

// Feeds parameter statements as text to the parser and checks the numbers they leave in the global
// tables. The fixture rebuilds one four-atom molecule before each of its tests. LEARn turns
// type-based values into atom-based means and constants through INITialize, ACCUmulate and
// TERMinate, in that order; REDUce goes the other way and gathers atom-based terms of equal type
// key into entries. Both depend on the qmtf flags, where 1 means type-based and 0 atom-based, and
// on enaccm.QETERM, which switches a whole kind of term on or off.
constexpr R8 PI = 3.1415926535898;
constexpr R8 DEG = PI / 180.0;

// Four atoms C1 C2 O3 C4 of types C C O C at C1 (1.6,0,0), C2 (0,0,0),
// O3 (0,1.4,0), C4 (0,1.4,1.5): bonds 1-2, 2-3, 3-4, angles 1-2-3 and 2-3-4
// (the first with a Urey-Bradley term), the dihedral and the improper 1-2-3-4,
// every value type-based, with the entries of those types present.
class Learn : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    parini();
    prtini();
    timer.bomlev = -6;  // fatal reports return, so that what follows them can be checked
    timer.wrnlev = 5;
    for (I8 s : {BOND, ANGL, DIHE, IMPR}) enaccm.QETERM[s] = 1;
    build();
    // Every kind of term in the molecule gets an entry here, so a test that wants an empty or
    // different table has to issue RESEt TYPE first.
    param("BOND C C 100.0 1.5 BOND C O 200.0 1.4 ANGLe C C O 50.0 100.0 UB 10.0 2.5 ANGLe C O C 60.0 110.0 "
          "DIHEdral C C O C 2.0 1 90.0 IMPRoper C C O C 5.0 0 0.0");
  }
  void TearDown() override {
    prtfre();
    timer.bomlev = 0;
  }

  static void build() {
    mtfres();
    const char* names[] = {"C1", "C2", "O3", "C4"};
    const char* types[] = {"C", "C", "O", "C"};
    const R8 xyz[4][3] = {{1.6, 0, 0}, {0, 0, 0}, {0, 1.4, 0}, {0, 1.4, 1.5}};
    imtf.NATOM = 4;
    atmini(1, 4);
    for (I8 i = 1; i <= 4; ++i) {
      cmtf.SEGID[i].set("A");
      cmtf.RESID[i].set("1");
      cmtf.RESNAME[i].set("TST");
      cmtf.NAME[i].set(names[i - 1]);
      cmtf.CHEMICAL[i].set(types[i - 1]);
      coord.X[i] = xyz[i - 1][0];
      coord.Y[i] = xyz[i - 1][1];
      coord.Z[i] = xyz[i - 1][2];
    }
    imtf.NBOND = 3;
    for (I8 b = 1; b <= 3; ++b) {
      imtf.BOND1[b] = b;
      imtf.BOND2[b] = b + 1;
    }
    imtf.NTHETA = 2;
    for (I8 t = 1; t <= 2; ++t) {
      imtf.ANGL1[t] = t;
      imtf.ANGL2[t] = t + 1;
      imtf.ANGL3[t] = t + 2;
    }
    imtf.NPHI = imtf.NIMPHI = 1;
    imtf.DIHE1[1] = imtf.IMPR1[1] = 1;
    imtf.DIHE2[1] = imtf.IMPR2[1] = 2;
    imtf.DIHE3[1] = imtf.IMPR3[1] = 3;
    imtf.DIHE4[1] = imtf.IMPR4[1] = 4;
    parreset(false, true);
  }

  // Runs one complete PARAmeter statement and returns what it printed. nextwd takes the leading
  // PARAmeter word, so that parrdr starts at the body; the END added here closes the statement,
  // and a nested LEARn or REDUce must bring its own.
  static std::string param(const std::string& body) {
    feed("PARAmeter\n" + body + "\nEND\n");
    testing::internal::CaptureStdout();
    nextwd("DURurure>");
    parrdr();
    return testing::internal::GetCapturedStdout();
  }
  static std::string learn(const std::string& step) { return param("LEARn " + step + " END"); }
};

TEST(LearnGeometry, AnglesAndDihedrals) {
  // The vertex is the middle argument of lrnangle. The vectors have lengths 1.6, 1.4 and 2, so a
  // result that depended on length would show.
  const R8 o[3] = {0, 0, 0}, x[3] = {1.6, 0, 0}, y[3] = {0, 1.4, 0}, mx[3] = {-2, 0, 0};
  const R8 c4[3] = {0, 1.4, 1.5}, c4m[3] = {0, 1.4, -1.5};
  EXPECT_NEAR(lrnangle(x, o, y), PI / 2, 1e-12);
  // A linear angle is pi, not the arccosine of a limited cosine.
  EXPECT_NEAR(lrnangle(x, o, mx), PI, 1e-12);
  EXPECT_NEAR(lrndihe(x, o, y, c4), -PI / 2, 1e-12);
  EXPECT_NEAR(lrndihe(x, o, y, c4m), PI / 2, 1e-12);
  // The constant is 0.296091459 divided by the variance, with 999999 as the value for no spread. A
  // variance slightly below zero, as rounding can leave, must give that same value and not a
  // negative constant.
  EXPECT_EQ(lrnforce(0.0), 999999.0);
  EXPECT_EQ(lrnforce(-5e-11), 999999.0);
  EXPECT_DOUBLE_EQ(lrnforce(0.0004), 0.296091459 / 0.0004);
}

TEST_F(Learn, BondSpreadGivesMeanAndConstant) {
  learn("INITialize");
  for (R8 x : {1.50, 1.54}) {
    // Atom 2 sits at the origin and atom 1 on the x axis, so this coordinate is the length of bond
    // 1.
    coord.X[1] = x;
    learn("ACCUmulate");
  }
  EXPECT_EQ(ilearn.LRNNSTRUC, 2);
  learn("TERMinate");
  EXPECT_NEAR(mtf.BONDEQ[1], 1.52, 1e-12);
  // The lengths 1.50 and 1.54 lie 0.02 either side of 1.52, so the variance is 0.0004 and the
  // constant about 740.2.
  EXPECT_NEAR(mtf.BONDFC[1], 0.296091459 / 0.0004, 1e-6);
  // Learned values are marked atom-based, so the type entries no longer supply them.
  EXPECT_EQ(qmtf.QBONDEQ[1], 0);
  EXPECT_EQ(qmtf.QBONDFC[1], 0);
  // No spread at all: the largest constant.
  EXPECT_NEAR(mtf.BONDEQ[2], 1.4, 1e-12);
  EXPECT_EQ(mtf.BONDFC[2], 999999.0);
  EXPECT_NEAR(mtf.ANGLEQ[1], PI / 2, 1e-12);
  // The entries had periodicity 1 for the dihedral; a learned torsion gets 0.
  EXPECT_EQ(imtf.DIHEPER[1], 0);
  EXPECT_EQ(imtf.IMPRPER[1], 0);
  EXPECT_EQ(qmtf.QDIHEPER[1], 0);
  EXPECT_TRUE(qlearn.LRNIDLE);
  EXPECT_EQ(ilearn.LRNFLAGS, 0);
}

TEST_F(Learn, NoStatisticsKeepsConstantsButDropsUreyBradley) {
  learn("INITialize MODE=NOSTatistics");
  EXPECT_FALSE(qlearn.LRNSTAT);
  // Checked before any ACCUmulate: INITialize itself clears the Urey-Bradley values and takes them
  // out of the type-based set, although the C C O entry defines them.
  EXPECT_EQ(mtf.UBEQ[1], 0.0);
  EXPECT_EQ(mtf.UBFC[1], 0.0);
  EXPECT_EQ(qmtf.QUBEQ[1], 0);
  EXPECT_EQ(qmtf.QUBFC[1], 0);
  learn("ACCUmulate");
  learn("TERMinate");
  EXPECT_EQ(qmtf.QBONDFC[1], 1);  // still type-based
  EXPECT_EQ(qmtf.QBONDEQ[1], 0);
  EXPECT_NEAR(mtf.BONDEQ[1], 1.6, 1e-12);
}

TEST_F(Learn, DihedralAcrossPiAveragesToPi) {
  learn("INITialize");
  // Atom 1 is moved on a circle of radius 1.6 around the 2-3 axis, which leaves its bond length
  // and the angle 1-2-3 unchanged while the dihedral steps across pi.
  const R8 s = 1.6 * std::sin(DEG), c = 1.6 * std::cos(DEG);
  for (R8 x : {-s, s}) {  // +179 then -179 degrees
    coord.X[1] = x;
    coord.Z[1] = -c;
    learn("ACCUmulate");
  }
  // During a run the array holds the sum, not the mean. The second value, -179, is taken as 181 to
  // lie next to the first; unshifted, the two would cancel to 0.
  EXPECT_NEAR(mtf.DIHEPH[1], 360.0 * DEG, 1e-9);  // 179 + 181
  learn("TERMinate");
  EXPECT_NEAR(mtf.DIHEPH[1], PI, 1e-9);
  // Each value is one degree from the mean, so the variance is DEG squared and the constant about
  // 972.
  EXPECT_NEAR(mtf.DIHEFC[1], 0.296091459 / (DEG * DEG), 1e-3);
}

TEST_F(Learn, SwitchedOffTermAndSelectionAreLeftAlone) {
  learn("INITialize SELEction=( not name C4 )");
  EXPECT_EQ(ilearn.LRNNSEL, 3);
  EXPECT_EQ(qmtf.QBONDEQ[3], 1);  // O3-C4 is outside the selection
  learn("ACCUmulate");
  learn("ACCUmulate");
  // BOND is switched off between the last ACCUmulate and TERMinate, so the bond sums are not
  // divided: 1.6 + 1.6 stays 3.2, while the angle sum pi becomes pi / 2.
  enaccm.QETERM[BOND] = 0;
  learn("TERMinate");
  EXPECT_NEAR(mtf.BONDEQ[1], 3.2, 1e-12);  // still the sum of two
  EXPECT_NEAR(mtf.ANGLEQ[1], PI / 2, 1e-12);
}

TEST_F(Learn, OutOfOrderStepsAreRefused) {
  // Without INITialize.
  EXPECT_NE(learn("ACCUmulate").find(" %PARLEAR error encountered: INITialization missing"), std::string::npos);
  EXPECT_NE(learn("TERMinate").find("INITialization missing"), std::string::npos);
  // Without any ACCUmulate: refused, the run ends, no NaN is stored.
  learn("INITialize");
  // With no structures counted the means would be 0 / 0, hence the check for NaN below. The
  // refusal also ends the run, which lets the next INITialize start afresh.
  EXPECT_NE(learn("TERMinate").find("%PARLEAR error encountered"), std::string::npos);
  EXPECT_TRUE(qlearn.LRNIDLE);
  EXPECT_FALSE(std::isnan(mtf.BONDEQ[1]));
  // A second INITialize during a run.
  learn("INITialize");
  EXPECT_NE(learn("INITialize").find("INITialization already performed"), std::string::npos);
  // Unknown coordinates: reported, counted, not accumulated.
  coord.X[4] = UNSET_COORD;
  const std::string out = learn("ACCUmulate");
  EXPECT_NE(out.find(" %PARLEA2-ERR: unknown coordinates for atom \"A   -1   -TST -C4  \""), std::string::npos);
  EXPECT_EQ(ilearn.LRNNSTRUC, 1);
  // Bond 1 does not touch atom 4, yet it gets no contribution either: one unknown atom drops the
  // whole structure from the sums.
  EXPECT_EQ(mtf.BONDEQ[1], 0.0);
}

// ---- reduction -----------------------------------------------------------------------------

class Reduce : public Learn {};

TEST_F(Reduce, CreatesAndOverwritesEntries) {
  param("RESEt TYPE");
  // Flags of 0 make the bonds atom-based and so candidates for reduction. Bond 3 is cleared as
  // well but has C4 outside the selection.
  qmtf.QBONDEQ[1] = qmtf.QBONDFC[1] = qmtf.QBONDEQ[2] = qmtf.QBONDFC[2] = qmtf.QBONDEQ[3] = qmtf.QBONDFC[3] = 0;
  cmtf.CHEMICAL[1].set("HA");
  cmtf.CHEMICAL[2].set("CT");
  cmtf.CHEMICAL[3].set("HA");
  mtf.BONDEQ[1] = 1.09;  // HA CT
  mtf.BONDEQ[2] = 1.11;  // CT HA
  mtf.BONDFC[1] = 300.0;
  mtf.BONDFC[2] = 340.0;
  for (I8 s : {ANGL, DIHE, IMPR}) enaccm.QETERM[s] = 0;
  enaccm.QETERM[BOND] = 1;
  const std::string out = param("REDUce SELEction=( not name C4 ) END");
  EXPECT_NE(out.find(" REDUCE: creating    1 new bond parameters"), std::string::npos);
  ASSERT_EQ(ipara.NBONDPAR, 1);
  // HA CT and CT HA meet in one entry because the key is stored in a fixed order of its types.
  EXPECT_EQ(cpara.BONDPARI[1].view(), "CT  ");
  EXPECT_EQ(cpara.BONDPARJ[1].view(), "HA  ");
  EXPECT_NEAR(para.BONDPARLEN[1], 1.10, 1e-12);
  // The lengths 1.09 and 1.11 give variance 0.0001. The atom constants 300 and 340 play no part
  // here; they matter only for MODE=AVERage below, which gives 320.
  EXPECT_NEAR(para.BONDPARFORCE[1], 0.296091459 / 0.0001, 1e-3);
  EXPECT_EQ(ipara.NANGLPAR, 0);  // ANGL off: nothing mapped
  // OVERwrite false keeps the entry; true recomputes it, here as averages.
  mtf.BONDEQ[1] = 1.20;
  param("REDUce OVERwrite=FALSE SELEction=( not name C4 ) END");
  EXPECT_NEAR(para.BONDPARLEN[1], 1.10, 1e-12);
  param("REDUce MODE=AVERage SELEction=( not name C4 ) END");
  EXPECT_EQ(ipara.NBONDPAR, 1);
  // The atom values are still in place after the earlier reductions, so this is (1.20 + 1.11) / 2.
  EXPECT_NEAR(para.BONDPARLEN[1], 1.155, 1e-12);
  EXPECT_NEAR(para.BONDPARFORCE[1], 320.0, 1e-12);
}

TEST_F(Reduce, TorsionRunsPhasesAndPeriodicities) {
  // Dihedrals: a run of three terms on 1-2-3-4, then 4-3-2-1 (the same key) twice.
  imtf.NPHI = 5;
  const I8 d[5][4] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {4, 3, 2, 1}, {4, 3, 2, 1}};
  const R8 phase[5] = {179 * DEG, -179 * DEG, 0.0, 10 * DEG, 20 * DEG};
  const I8 per[5] = {0, 0, 3, 1, 2};
  for (I8 e = 1; e <= 5; ++e) {
    imtf.DIHE1[e] = d[e - 1][0];
    imtf.DIHE2[e] = d[e - 1][1];
    imtf.DIHE3[e] = d[e - 1][2];
    imtf.DIHE4[e] = d[e - 1][3];
    mtf.DIHEPH[e] = phase[e - 1];
    // Constants 1 to 5 number the terms, so an averaged constant tells which terms were paired.
    mtf.DIHEFC[e] = static_cast<R8>(e);
    imtf.DIHEPER[e] = per[e - 1];
    qmtf.QDIHEPH[e] = qmtf.QDIHEFC[e] = qmtf.QDIHEPER[e] = 0;
  }
  param("RESEt TYPE  BOND C C 1 1  BOND C O 1 1  ANGLe C C O 1 1  ANGLe C O C 1 1  IMPRoper C C O C 1 0 0 "
        "DIHEdral A A A A 7.0 1 0.0");
  enaccm.QETERM[IMPR] = 0;
  const std::string out = param("REDUce MODE=AVERage END");
  EXPECT_NE(out.find(" REDUCE: creating    3 new dihedral parameters"), std::string::npos);
  // The run of three needs three entries and the run of two fills the first two of them; with A A
  // A A that makes four.
  ASSERT_EQ(ipara.NDIHEPAR, 4);
  // Entries sorted again at the end of the statement: A A A A first, then the run.
  EXPECT_EQ(para.DIHEPARFORCE[1], 7.0);
  // Term 1 of the run with the first of 4-3-2-1, term 2 with the second.
  EXPECT_NEAR(para.DIHEPARPHASE[2], (179 * DEG + 10 * DEG) / 2, 1e-12);
  // 20 degrees is taken next to -179, as -340.
  EXPECT_NEAR(para.DIHEPARPHASE[3], (-179 + 20 - 360) * DEG / 2, 1e-9);
  // Terms 2 and 5 share this entry, giving 3.5; term 3 has no partner, so the fourth entry keeps
  // its periodicity 3.
  EXPECT_NEAR(para.DIHEPARFORCE[3], (2.0 + 5.0) / 2, 1e-12);
  // Periodicities 0 and 1 meet in this entry. The clash is reported and the value of the first run
  // stays.
  EXPECT_EQ(ipara.DIHEPARPERIOD[2], 0);
  EXPECT_EQ(ipara.DIHEPARPERIOD[4], 3);
  EXPECT_NE(out.find(" %REDUce-ERR: incompatible dihedral periodicities for types C O C C"), std::string::npos);
}

TEST_F(Reduce, PhasesEitherSideOfPiReduceToPi) {
  imtf.NPHI = 2;
  for (I8 e = 1; e <= 2; ++e) {
    // The second term lists the same four atoms backwards, so both terms reach one key as separate
    // runs of length one.
    imtf.DIHE1[e] = e == 1 ? 1 : 4;
    imtf.DIHE2[e] = e == 1 ? 2 : 3;
    imtf.DIHE3[e] = e == 1 ? 3 : 2;
    imtf.DIHE4[e] = e == 1 ? 4 : 1;
    qmtf.QDIHEPH[e] = qmtf.QDIHEFC[e] = qmtf.QDIHEPER[e] = 0;
    imtf.DIHEPER[e] = 0;
  }
  mtf.DIHEPH[1] = 179 * DEG;
  mtf.DIHEPH[2] = -179 * DEG;
  param("REDUce END");
  ASSERT_EQ(ipara.NDIHEPAR, 1);  // the existing C C O C entry
  // -179 is taken as 181 next to 179, so the mean is 180 degrees and the deviation one degree, as
  // in the learning test. The entry's old phase of 90 and periodicity 1 are replaced.
  EXPECT_NEAR(para.DIHEPARPHASE[1], PI, 1e-9);
  EXPECT_NEAR(para.DIHEPARFORCE[1], 0.296091459 / (DEG * DEG), 1e-3);
  EXPECT_EQ(ipara.DIHEPARPERIOD[1], 0);
}

TEST_F(Reduce, RunLongerThanItsEntriesLeavesTheNextKeyAlone) {
  param("DIHEdral X X X X 9.0 1 0.0");  // ordered right after C C O C
  imtf.NPHI = 2;
  for (I8 e = 1; e <= 2; ++e) {
    imtf.DIHE1[e] = 1;
    imtf.DIHE2[e] = 2;
    imtf.DIHE3[e] = 3;
    imtf.DIHE4[e] = 4;
    mtf.DIHEPH[e] = 0.5;
    mtf.DIHEFC[e] = 3.0;
    imtf.DIHEPER[e] = 2;
    qmtf.QDIHEPH[e] = qmtf.QDIHEFC[e] = qmtf.QDIHEPER[e] = 0;
  }
  const std::string out = param("REDUce MODE=AVERage END");
  EXPECT_NE(out.find(" REDUCE: creating    1 new dihedral parameters"), std::string::npos);
  // C C O C has one entry for a run of two terms. Taking the following position for the second
  // term would overwrite X X X X, so a new entry is inserted and X X X X moves to position 3 with
  // its constant intact.
  ASSERT_EQ(ipara.NDIHEPAR, 3);
  EXPECT_EQ(cpara.DIHEPARI[3].view(), "X   ");
  EXPECT_EQ(para.DIHEPARFORCE[3], 9.0);
  EXPECT_EQ(cpara.DIHEPARI[2].view(), "C   ");
  EXPECT_EQ(para.DIHEPARFORCE[2], 3.0);
}

TEST_F(Reduce, FullTableIsReportedAndNotWrittenPast) {
  param("RESEt TYPE");
  char key[5];
  for (I8 x = 1; x <= MAXCB; ++x) {
    // Zero-padded numbers make four-character keys in ascending order, so the table filled by hand
    // is already sorted. None equals C C or C O, so both bond keys need a new entry.
    std::snprintf(key, sizeof key, "%04d", static_cast<int>(x));
    cpara.BONDPARI[x].set(key);
    cpara.BONDPARJ[x].set(key);
    para.BONDPARLEN[x] = para.BONDPARFORCE[x] = 1.0;
  }
  ipara.NBONDPAR = MAXCB;
  for (I8 b = 1; b <= 3; ++b) qmtf.QBONDEQ[b] = qmtf.QBONDFC[b] = 0;
  for (I8 s : {ANGL, DIHE, IMPR}) enaccm.QETERM[s] = 0;
  const std::string out = param("REDUce END");
  EXPECT_NE(out.find("MAXCB exceeded."), std::string::npos);
  EXPECT_EQ(out.find("REDUCE: creating"), std::string::npos);
  // With no room left, the count and the last entry must stay exactly as they were.
  EXPECT_EQ(ipara.NBONDPAR, MAXCB);
  EXPECT_EQ(cpara.BONDPARI[MAXCB].view(), "2000");
  EXPECT_EQ(para.BONDPARLEN[MAXCB], 1.0);
}

}  // namespace
