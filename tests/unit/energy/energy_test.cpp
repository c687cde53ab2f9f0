// Energy term table, driver, FLAGs/ENERgy statements, listing and interaction groups.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/app/modules.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/energy/energy.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;
using qvx_test::symbol_text;
using qvx_test::has_line;

// Slots numbered in the records of the X-ray refinement and paramagnetic modules.
constexpr I8 XREF = 18, XANG = 44;

// Only text ended by a newline comes back: "a\nb" gives the single line "a", and an empty string
// gives no lines.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (std::size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1) out.push_back(s.substr(b, e - b));
  return out;
}

// Pair 1's code array lives for the whole run; it goes back at the end.
class Pairs : public testing::Environment {
 public:
  void TearDown() override {
    // A zero pointer means that pair 1 holds no array, so there is nothing to give back.
    if (cnsti.PIGPTR[1] != 0) pigrset("FREE");
  }
};
// The initializer registers the environment before main runs. GoogleTest takes ownership of the
// object, so it must not be deleted here.
testing::Environment* const pairs_env = testing::AddGlobalTestEnvironment(new Pairs);

class Energy : public testing::Test {
 protected:
  // Order matters: the parser and symbol table come first, since eneini declares symbols. INIT
  // runs once per process, while RESE and eneini bring the pairs and the term table back to their
  // defaults before each test, whatever the last one switched or weighted.
  void SetUp() override {
    feed("");  // parser and symbol table
    static bool once = false;
    if (!once) pigrset("INIT");
    once = true;
    pigrset("RESE");
    eneini();
    timer.bomlev = -6;  // fatal reports return, so their effects can be checked
    timer.wrnlev = 5;
    timer.timer = 0;
    build(4, true);
  }
  // Only bomlev needs putting back, so that fatal reports take their normal course in tests
  // outside this fixture. The flags, pairs and other timer fields are set again by the next SetUp.
  void TearDown() override { timer.bomlev = 0; }

  // n atoms of segment A, residue 1 TST; coordinates known or unset.
  static void build(I8 n, bool known) {
    // The previous test's structure is cleared before the names go in. Atom arrays count from 1,
    // and the four names repeat, so a fifth atom is C1 again. Coordinates are filled in after
    // atmini; known atoms stand 1 apart along x. With n = 0 both loops are skipped.
    mtfres();
    static const char* const names[] = {"C1", "C2", "O3", "C4"};
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set("A");
      cmtf.RESID[i].set("1");
      cmtf.RESNAME[i].set("TST");
      cmtf.NAME[i].set(names[(i - 1) % 4]);
    }
    imtf.NATOM = n;
    atmini(1, n);
    for (I8 i = 1; known && i <= n; ++i) {
      coord.X[i] = static_cast<R8>(i);
      coord.Y[i] = 0.5;
      coord.Z[i] = -1.0;
    }
  }

  static std::string run(const std::string& text, void (*statement)()) {
    // The text is fed before capturing starts, so the returned output is that of the statement
    // alone. The statement is a plain function pointer, which limits callers to functions and
    // lambdas without captures.
    feed(text + "\n");
    testing::internal::CaptureStdout();
    statement();
    return testing::internal::GetCapturedStdout();
  }
  static std::string flags(const std::string& t) { return run(t, [] { eflags("PARSE"); }); }
  static std::string igroup(const std::string& t) { return run(t, pig); }
  static std::string listing(bool totals, const R8* v) {
    testing::internal::CaptureStdout();
    print2(totals, v);
    return testing::internal::GetCapturedStdout();
  }
  // Names come back in slot order and padded to four characters, which is why the expected lists
  // hold "VDW " with a blank.
  static std::vector<std::string> on_slots() {
    std::vector<std::string> on;
    for (I8 k = 1; k <= NTERM; ++k)
      if (qterm(k)) on.emplace_back(caenr.ANER[k].view());
    return on;
  }
};

TEST_F(Energy, StartUpTableNamesDefaultsAndFlagSymbols) {
  // Slots 21 and 45 are unnamed: an unused slot holds four blanks. Shorter names are padded in the
  // table, but the symbol made from "VDW " is EFLAG.VDW, without the blank.
  const std::pair<I8, const char*> names[] = {{1, "TOTE"}, {3, "ENER"}, {5, "GRAD"},  {10, "VDW "},
                                              {16, "NCS "}, {20, "DG  "}, {21, "    "}, {30, "ANDB"},
                                              {40, "ZHAR"}, {44, "XANG"}, {45, "    "}};
  for (const auto& [slot, name] : names) EXPECT_EQ(caenr.ANER[slot].view(), name) << slot;
  EXPECT_EQ(on_slots(), (std::vector<std::string>{"BOND", "ANGL", "DIHE", "IMPR", "VDW ", "ELEC"}));
  EXPECT_EQ(symbol_text("EFLAG.VDW"), "TRUE");
  EXPECT_EQ(symbol_text("EFLAG.NOE"), "FALSE");
  EXPECT_EQ(symbol_text("EFLAG.DG"), "FALSE");
}

TEST_F(Energy, FlagsSwitchByWildcardAndNeverTheResultSlots) {
  // Words act from left to right: everything goes off, then two terms come on. The reverse order
  // would leave nothing on.
  flags("EXCLude * INCLude BOND ANGL END");
  EXPECT_EQ(on_slots(), (std::vector<std::string>{"BOND", "ANGL"}));
  EXPECT_EQ(symbol_text("EFLAG.BOND"), "TRUE");
  EXPECT_EQ(symbol_text("EFLAG.DIHE"), "FALSE");
  flags("BONDS END");  // EXCLude mode at the start of every statement; first four letters count
  EXPECT_EQ(on_slots(), (std::vector<std::string>{"ANGL"}));
  // The wildcard covers the terms but not the result slots TOTE to GRAD, which hold totals and
  // must never count as terms.
  flags("INCLude * END");
  for (I8 k = TOTE; k <= GRAD; ++k) EXPECT_FALSE(qterm(k)) << k;
  EXPECT_TRUE(qterm(XANG));
  // X* switches off XREF and XANG together. The percent sign stands for one character, so %DW
  // names VDW; PVDW is on because the INCLude * before it left it on.
  flags("EXCLude X* INCLude %DW END");
  EXPECT_FALSE(qterm(XREF));
  EXPECT_FALSE(qterm(XANG));
  EXPECT_TRUE(qterm(VDW));
  EXPECT_TRUE(qterm(PVDW));
}

TEST_F(Energy, FlagsQueryWrapsFourteenNamesToALine) {
  std::string out = flags("? END");
  EXPECT_EQ(out, " EFLAGS: the following energy flags are set\n EFLAGS: BOND ANGL DIHE IMPR VDW  ELEC\n");
  out = flags("INCLude * ? END");
  const auto l = lines(out);
  // One heading line, then 30 names as 14 + 14 + 2. Only the first line of names carries the
  // EFLAGS prefix; the others start with a blank.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1], " EFLAGS: BOND ANGL DIHE IMPR VDW  ELEC PVDW PELE HARM CDIH NCS  NOE  XREF PLAN");
  EXPECT_EQ(l[2], " DG   ANDB COUP CARB PROT ONEB RAMA SANI DANI VEAN COLL ZHAR XPCS XRDC");
  EXPECT_EQ(l[3], " XCCR XANG");
}

TEST_F(Energy, FlagsReportsAWordThatNamesNoTerm) {
  const std::string out = flags("FOO END");
  EXPECT_NE(out.find("unrecognized command"), std::string::npos) << out;
  // FOO is read in EXCLude mode but matches no name, so the six default terms stay on.
  EXPECT_EQ(on_slots().size(), 6u);
}

TEST_F(Energy, ListingFormatsValuesInFixedOrExponentForm) {
  R8 v[NTERM + 1] = {};
  // The other five default terms go off so that BOND is the only field listed.
  enaccm.QETERM[ANGL] = enaccm.QETERM[DIHE] = enaccm.QETERM[IMPR] = 0;
  enaccm.QETERM[VDW] = enaccm.QETERM[ELEC] = 0;
  const struct {
    R8 value;
    const char* text;
  } cases[] = {{999999.0, "999999.000"}, {1e6, "0.10E+07"},    {-99999.0, "-99999.000"},
               {-99999.5, "-0.10E+06"},  {0.0, "0.000"},        {-1.23456, "-1.235"}};
  for (const auto& c : cases) {
    v[BOND] = c.value;
    const std::string out = listing(false, v);
    std::string field = std::string(" E(BOND)=") + c.text;
    // A field is 19 columns: nine for " E(BOND)=" and ten for the value. The three empty fields
    // make 57 blanks, and with the borders the line is 2 + 4 * 19 + 2 = 80 columns.
    field.resize(19, ' ');
    EXPECT_EQ(out, " |" + field + std::string(57, ' ') + " |\n") << c.value;
  }
  v[BOND] = std::nan("");
  EXPECT_EQ(listing(false, v).find("E(BOND)=0"), std::string::npos);  // not a number: exponent form
  enaccm.QETERM[BOND] = 0;
  // With no term on and no totals asked for, not even an empty frame line is printed. The totals
  // below do not depend on any flag.
  EXPECT_EQ(listing(false, v), "");
  v[ENER] = 29.569;
  v[GRAD] = 31.661;
  EXPECT_EQ(listing(true, v), " | Etotal =29.569     grad(E)=31.661" + std::string(43, ' ') + "|\n");
}

TEST_F(Energy, ListingFillsFourFieldsPerEightyColumnLine) {
  R8 v[NTERM + 1] = {};
  const auto l = lines(listing(true, v));
  // Two totals and the six default terms make eight fields, which fill exactly two lines; no empty
  // third line may follow.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], " | Etotal =0.000      grad(E)=0.000      E(BOND)=0.000      E(ANGL)=0.000      |");
  EXPECT_EQ(l[1], " | E(DIHE)=0.000      E(IMPR)=0.000      E(VDW )=0.000      E(ELEC)=0.000      |");
}

TEST_F(Energy, DriverDeclaresSwitchedOnTermsAndClearsSwitchedOffSlots) {
  // Stale energies and a stale derivative are planted first, so the zeros expected below can only
  // come from the driver. NOE gets a symbol value of its own, because its term stays off and the
  // driver must not overwrite it.
  dener.ETERM[BOND] = 5.0;
  dener.ETERM[HARM] = 7.0;
  deriv.DX[2] = 3.0;
  declar_dp("NOE", 42.0);
  enaccm.QETERM[HARM] = 1;
  energy();
  EXPECT_EQ(dener.ETERM[BOND], 0.0);
  EXPECT_EQ(dener.ETERM[HARM], 0.0);
  EXPECT_EQ(deriv.DX[2], 0.0);
  EXPECT_EQ(symbol_text("ENER"), "0");
  EXPECT_EQ(symbol_text("GRAD"), "0");
  EXPECT_EQ(symbol_text("HARM"), "0");
  EXPECT_EQ(symbol_text("VDW"), "0");
  EXPECT_EQ(symbol_text("NOE"), "42");  // switched off: left alone
}

TEST_F(Energy, DriverWithoutAtomsGivesZeroTotals) {
  build(0, true);
  // Both totals start at 1.0 so that a driver that returned early without clearing them would be
  // caught.
  dener.ETERM[ENER] = dener.ETERM[GRAD] = 1.0;
  energy();
  EXPECT_EQ(dener.ETERM[ENER], 0.0);
  EXPECT_EQ(dener.ETERM[GRAD], 0.0);
}

TEST_F(Energy, AtmchkReportsOnlyAtomsOfThePair) {
  build(4, true);
  coord.X[2] = 9999.0;
  coord.Z[4] = 9999.0;
  // Codes are 0 for an atom in both sets, 1 for the first only, -1 for the second only and 9999
  // for neither. Atom 1 is at index 0, so atom 2 is outside the pair and atom 4 inside. A
  // coordinate of 9999.0 means unknown, and one such axis is enough for a report.
  std::vector<I8> codes = {0, 9999, 1, -1};
  bool err = false;
  testing::internal::CaptureStdout();
  atmchk(codes.data(), err);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(err);
  EXPECT_EQ(out.find("C2"), std::string::npos) << out;  // code 9999: in neither set
  EXPECT_TRUE(has_line(out, " %ATMCHK-ERR: unknown coordinates for atom \"A   -1   -TST -C4  \"")) << out;
  EXPECT_NE(out.find(" %ATMCHK error encountered: Unknown coordinates"), std::string::npos) << out;
  // Atom 4 leaves the pair too. err is still true from the first call, so this also checks that
  // atmchk clears it.
  codes[3] = 9999;
  testing::internal::CaptureStdout();
  atmchk(codes.data(), err);
  out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(err);
  EXPECT_EQ(out, "");
}

TEST_F(Energy, EnergyAccumulatesAveragesAndRestoresTheTable) {
  // The first pgete reads up to the first END; each nextwd then takes the word ENERgy, as the
  // command loop would, before the next call. The third statement only prints, so count stays at 2
  // after three calls.
  feed("END ENERgy END ENERgy ACCUmulate=PRINt END\n");
  I8 count = 0;
  testing::internal::CaptureStdout();
  pgete(count);
  nextwd("T>");
  pgete(count);
  nextwd("T>");
  pgete(count);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(has_line(out, " --------------- cycle=     2 --------------------------------------------------"));
  EXPECT_TRUE(has_line(out, " --------------- averages for last        2  steps -----------------------------"));
  EXPECT_TRUE(has_line(out, " --------------- rms fluctations for last        2 steps -----------------------"));
  EXPECT_TRUE(has_line(out, " " + std::string(79, '-')));

  // Sums of two unequal evaluations: averages and fluctuations, then the table back.
  count = 2;
  // The mean is 4 / 2 = 2 and the fluctuation is sqrt(10 / 2 - 2 * 2) = 1.
  dener.ESUM[BOND] = 4.0;        // values 1 and 3
  dener.ESUM2[BOND] = 10.0;
  dener.ETERM[BOND] = 3.0;
  feed("ACCUmulate=PRINt END\n");
  testing::internal::CaptureStdout();
  pgete(count);
  out = testing::internal::GetCapturedStdout();
  const auto l = lines(out);
  // Two blocks of four lines: a heading, two lines of fields and a rule. BOND stands in the first
  // line of fields, hence l[1] for the averages and l[5] for the fluctuations.
  ASSERT_EQ(l.size(), 8u) << out;
  EXPECT_NE(l[1].find("E(BOND)=2.000 "), std::string::npos) << l[1];
  EXPECT_NE(l[5].find("E(BOND)=1.000 "), std::string::npos) << l[5];
  // The table must hold the last evaluation again after printing, not the averages.
  EXPECT_EQ(dener.ETERM[BOND], 3.0);
  EXPECT_EQ(count, 2);

  feed("ACCUmulate=RESEt END\n");
  testing::internal::CaptureStdout();
  pgete(count);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dener.ESUM[BOND], 0.0);
  // After the reset count is 0. A message replaces the averages, which would otherwise be divided
  // by zero.
  feed("ACCUmulate=PRINt END\n");
  testing::internal::CaptureStdout();
  pgete(count);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " ENERGY: no cycles accumulated, no averages to print\n");
}

TEST_F(Energy, PairCodesFromTwoFlagArrays) {
  build(5, true);
  const std::vector<I8> f1 = {1, 1, 0, 0, 2};
  const std::vector<I8> f2 = {1, 0, 1, 0, 0};
  // The fill value 77 shows which codes pigint writes. Flags 2 and 0 match none of the four
  // combinations of 0 and 1, so the fifth code is left as it was.
  std::vector<I8> codes(5, 77);
  pigint(f1.data(), f2.data(), codes.data());
  EXPECT_EQ(codes, (std::vector<I8>{0, 1, -1, 9999, 77}));
}

TEST_F(Energy, IgroupDefinesWeightedPairsAndANewStatementStartsAgain) {
  const std::string out = igroup(
      "INTEraction ( name C1 ) ( name C2 ) INTEraction ( all ) ( all ) WEIGht BOND 0.5 * 2 END END");
  EXPECT_TRUE(cnstl.PIGDEF);
  ASSERT_EQ(cnsti.PIGCNT, 2);
  // The codes start with atom 1 at index 0. C1 is in the first set, C2 in the second, and the
  // other two atoms are in neither; in pair 2 every atom is in both sets, which gives zeros.
  const I8* c1 = pigcodes(1);
  EXPECT_EQ((std::vector<I8>(c1, c1 + 4)), (std::vector<I8>{1, -1, 9999, 9999}));
  const I8* c2 = pigcodes(2);
  EXPECT_EQ((std::vector<I8>(c2, c2 + 4)), (std::vector<I8>{0, 0, 0, 0}));
  // A pair without a WEIGht clause weighs every term 1. In pair 2 the wildcard comes after BOND
  // 0.5, so BOND ends at 2; written the other way round it would end at 0.5.
  EXPECT_EQ(pweight(1, BOND), 1.0);
  EXPECT_EQ(pweight(2, BOND), 2.0);  // the later word overrides
  EXPECT_EQ(pweight(2, XANG), 2.0);
  EXPECT_EQ(pweight2(2, BOND), 0.0);

  igroup("? END");  // no INTEraction: the pairs stay
  EXPECT_EQ(cnsti.PIGCNT, 2);
  // The first INTEraction of a new statement drops all earlier pairs, so this one becomes pair 1
  // and the array of pair 2 is released. C4 is in both sets and gets 0; C1 is only in the second
  // and gets -1.
  igroup("INTEraction ( name C4 ) ( all ) WEIGht VDW 0 END END");
  EXPECT_EQ(cnsti.PIGCNT, 1);
  EXPECT_EQ(cnsti.PIGPTR[2], 0);
  EXPECT_EQ(pweight(1, VDW), 0.0);
  EXPECT_EQ(pweight(1, ELEC), 1.0);
  EXPECT_EQ(pigcodes(1)[3], 0);
  EXPECT_EQ(pigcodes(1)[0], -1);
}

TEST_F(Energy, IgroupQueryListsTheWeightsOfSwitchedOnTerms) {
  // The weight belongs to pair 2 alone; pair 1 must still list 1.000 for BOND. Terms that are off
  // are left out of both lists, whatever their weight.
  igroup("INTEraction ( all ) ( all ) INTEraction ( all ) ( all ) WEIGht BOND 0.5 END END");
  flags("EXCLude * INCLude BOND VDW END");
  const std::string out = igroup("? END");
  const std::vector<std::string> expected = {
      " INTE:   2 active pairs of interacting groups",
      " ---------- Interacting Groups: pair      1 ------------------------------------",
      " | WEIGhts :                                                                   |",
      " | E(BOND)=1.000      E(VDW )=1.000                                            |",
      " " + std::string(79, '-'),
      " ---------- Interacting Groups: pair      2 ------------------------------------",
      " | WEIGhts :                                                                   |",
      " | E(BOND)=0.500      E(VDW )=1.000                                            |",
      " " + std::string(79, '-')};
  EXPECT_EQ(lines(out), expected);
}

TEST_F(Energy, IgroupWeightWordNamingNoTermIsReported) {
  const std::string out = igroup("INTEraction ( all ) ( all ) WEIGht FOO 3 BOND 0.25 END END");
  EXPECT_NE(out.find("%WEIGHT-ERR: unrecognized command"), std::string::npos) << out;
  // The unknown word does not end the clause: BOND after it still takes its weight.
  EXPECT_EQ(pweight(1, BOND), 0.25);
}

TEST_F(Energy, IgroupKeepsNoPairBeyondTheCapacity) {
  std::string text;
  // The loop starts at 0 and includes NPIGMAX, so it writes one pair more than the table holds.
  // The extra pair is reported and the count stays at the limit.
  for (I8 k = 0; k <= NPIGMAX; ++k) text += "INTEraction ( name C1 ) ( name C2 )\n";
  const std::string out = igroup(text + "END");
  EXPECT_NE(out.find("NPIGMAX (cnst) exceeded --> recompile program"), std::string::npos);
  EXPECT_EQ(cnsti.PIGCNT, NPIGMAX);
  pigrset("RESE");
  EXPECT_EQ(cnsti.PIGCNT, 1);
  // The reset must also release the arrays of the higher pairs; the last slot shows that the
  // clearing reaches the end of the table.
  EXPECT_EQ(cnsti.PIGPTR[NPIGMAX], 0);
}

TEST_F(Energy, EraseRestoresTheDefaultPairWithAWarning) {
  igroup("INTEraction ( name C1 ) ( name C2 ) INTEraction ( all ) ( all ) END");
  testing::internal::CaptureStdout();
  scratc();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has_line(out, " SCRATC-warning: Pairs of Interacting Groups erased.")) << out;
  EXPECT_EQ(cnsti.PIGCNT, 1);
  EXPECT_FALSE(cnstl.PIGDEF);
  EXPECT_EQ(pigcodes(1)[0], 0);
  // The first call cleared PIGDEF, so with only the default pair left the second has nothing to
  // erase and gives no warning.
  testing::internal::CaptureStdout();
  scratc();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Pairs of Interacting Groups"), std::string::npos);
}

TEST_F(Energy, UnknownCoordinatesSkipOnlyThatPair) {
  build(4, true);
  coord.X[3] = 9999.0;
  igroup("INTEraction ( name C1 ) ( name C2 ) INTEraction ( all ) ( all ) END");
  testing::internal::CaptureStdout();
  energy();
  const std::string out = testing::internal::GetCapturedStdout();
  // Pair 1 holds only C1 and C2; pair 2 holds O3, reported once.
  int reported = 0;
  // rfind from position 0 matches only at the start of a line, so this counts reports and not
  // other mentions of the prefix.
  for (const std::string& l : lines(out)) reported += l.rfind(" %ATMCHK-ERR:", 0) == 0 ? 1 : 0;
  EXPECT_EQ(reported, 1) << out;
  EXPECT_TRUE(has_line(out, " %ATMCHK-ERR: unknown coordinates for atom \"A   -1   -TST -O3  \"")) << out;
}

TEST_F(Energy, TestFirstChecksSelectedAtomsAndLeavesCoordinates) {
  feed("SELEction=( name C2 or name C4 ) END\n");
  testing::internal::CaptureStdout();
  testfd(imtf.NATOM, coord.X, coord.Y, coord.Z);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has_line(out, " TESTFD: Parameters: STEP=   0.00500  MASSweighting=F")) << out;
  EXPECT_TRUE(has_line(out, " TESTFD: The following first derivatives differ by more than TOL=    0.000100"));
  EXPECT_TRUE(has_line(out, "  DIM.         ATOM                 ANALYTIC        FINITE-DIFF     DEVIATION"));
  // Two selected atoms with three coordinates each give six elements.
  EXPECT_TRUE(has_line(out, " TESTFD: A total of     6 elements were within the tolerance")) << out;
  // Finite differences shift the coordinates. The exact comparison demands that the saved values
  // are put back; undoing the step by arithmetic could leave a rounding error.
  for (I8 i = 1; i <= 4; ++i) EXPECT_EQ(coord.X[i], static_cast<R8>(i));

  // No atom is named XX, and an empty selection must end the test before even the parameter line
  // is printed.
  feed("STEP=0.01 TOLerance=0.5 MASS=TRUE SELEction=( name XX ) END\n");
  testing::internal::CaptureStdout();
  testfd(imtf.NATOM, coord.X, coord.Y, coord.Z);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("TESTFD"), std::string::npos) << out;
}

}  // namespace

namespace {

// The driver's CPU lines (labels without the timing figures), in order.
std::vector<std::string> cpu_labels(const std::string& out) {
  std::vector<std::string> labels;
  for (const std::string& l : lines(out)) {
    const auto p = l.find(" CPU=");
    // The prefix " ENERGY: " is nine characters, and the label runs from there to " CPU=". A blank
    // that belongs to the label is kept, so some expected strings end in one.
    if (l.rfind(" ENERGY: ", 0) == 0 && p != std::string::npos) labels.push_back(l.substr(9, p - 9));
  }
  return labels;
}

}  // namespace

TEST_F(Energy, DriverRunsATermOnlyWhenSwitchedOnListedAndWeighted) {
  imtf.NBOND = 1;
  imtf.BOND1[1] = 1;
  imtf.BOND2[1] = 2;
  // Pair 1 keeps its weights of 1. In pair 2 the ELEC weight of 1e-11 is not zero but lies under
  // the limit, so the nonbonded routine is skipped there as well.
  igroup("INTEraction ( all ) ( all ) INTEraction ( all ) ( all ) WEIGht BOND 0 VDW 0 ELEC 1e-11 END END");
  timer.timer = 2;
  testing::internal::CaptureStdout();
  energy();
  std::string out = testing::internal::GetCapturedStdout();
  // Pair 1: bonds and nonbonded; pair 2: both weights below 1e-10; no angles at all.
  EXPECT_EQ(cpu_labels(out), (std::vector<std::string>{"at entry ", "after BOND term ", "after NONBonded term "}))
      << out;

  // Level 2 reports after each term, level 1 only at entry and once after all of them.
  timer.timer = 1;
  testing::internal::CaptureStdout();
  energy();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cpu_labels(out), (std::vector<std::string>{"at entry ", "after ALL terms "}));
  imtf.NBOND = 0;
}

TEST_F(Energy, DriverRunsTheOtherTermsInTheirFixedOrder) {
  // Everything but the pair terms is on. The labels follow the run positions and not the slots:
  // XREF in slot 18 runs before NCS in slot 16.
  flags("EXCLude * INCLude * EXCLude BOND ANGL DIHE IMPR VDW ELEC PVDW PELE END");
  timer.timer = 2;
  testing::internal::CaptureStdout();
  energy();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<std::string> expected = {
      "at entry ", "after harm. CONStr. term ", "after z-harm. CONStr. term", "after NOE constr. term",
      "after DG term", "after Cons-DIHEdral term ", "after XREFIne term",
      "after non-crystallog. restraint term", "after planarity restraint term", "after J coupling term",
      "after carbon shift term", "after proton shift term", "after one bond coup term",
      "after VEAN-Anisotropy term", "after Susc-Anisotropy term", "after Diff-Anisotropy term", "after PCS term",
      "after RDC term", "after CCR term", "after ANG term", "after torsion DB term", "after angle DB term",
      "after Rg term"};
  EXPECT_EQ(cpu_labels(out), expected) << out;
}

TEST_F(Energy, DriverRunsThePairTermsInTheirFixedOrder) {
  // One bond, angle, dihedral and improper give each bonded routine something to do, since a term
  // with an empty list is not run. VDW and ELEC share one nonbonded label. The counts go back to 0
  // at the end.
  imtf.NBOND = imtf.NTHETA = imtf.NPHI = imtf.NIMPHI = 1;
  imtf.BOND1[1] = 1, imtf.BOND2[1] = 2;
  imtf.ANGL1[1] = 1, imtf.ANGL2[1] = 2, imtf.ANGL3[1] = 3;
  imtf.DIHE1[1] = imtf.IMPR1[1] = 1, imtf.DIHE2[1] = imtf.IMPR2[1] = 2;
  imtf.DIHE3[1] = imtf.IMPR3[1] = 3, imtf.DIHE4[1] = imtf.IMPR4[1] = 4;
  timer.timer = 2;
  testing::internal::CaptureStdout();
  energy();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cpu_labels(out), (std::vector<std::string>{"at entry ", "after BOND term ", "after ANGLE term ",
                                                       "after DIHEdral term ", "after IMPRoper term ",
                                                       "after NONBonded term "}))
      << out;
  imtf.NBOND = imtf.NTHETA = imtf.NPHI = imtf.NIMPHI = 0;
}

namespace {

// A term of a module that is not in the engine: slot 21, run between the
// planarity restraints (80) and the J couplings (90).
void extra_term(R8& e) { e = 2.5; }
const TermEntry extra_terms[] = {
    {.slot = 21, .name = "XTRA", .run = 85, .cpu_label = " ENERGY: after extra term", .evaluate = extra_term}};
const Module extra_module{.name = "an extra term", .terms = extra_terms};

// The engine's records and one more, installed; eneini rebuilds the table.
void install_with(const Module& more) {
  // The list is copied from the engine's own records on each call, so modules added by earlier
  // calls do not pile up. The module is passed by address and must live as long as it is
  // installed.
  std::vector<const Module*> table(engine_modules().begin(), engine_modules().end());
  table.push_back(&more);
  install_modules(table);
  eneini();
}

}  // namespace

TEST_F(Energy, AModuleRecordAloneAddsANamedTermAtItsRunPosition) {
  install_with(extra_module);
  EXPECT_EQ(caenr.ANER[21].view(), "XTRA");
  EXPECT_EQ(symbol_text("EFLAG.XTRA"), "FALSE");
  flags("EXCLude * INCLude PLAN XTRA COUP END");
  timer.timer = 2;
  testing::internal::CaptureStdout();
  energy();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cpu_labels(out), (std::vector<std::string>{"at entry ", "after planarity restraint term",
                                                       "after extra term", "after J coupling term"}))
      << out;
  EXPECT_EQ(dener.ETERM[21], 2.5);
  // The planarity and coupling terms have no restraints and add nothing, so the total equals the
  // extra term.
  EXPECT_EQ(dener.ETERM[ENER], 2.5);
  EXPECT_EQ(symbol_text("XTRA"), "2.5");
  // The engine's records are put back for the next test, whose SetUp rebuilds the table through
  // eneini.
  install_engine();
}

TEST_F(Energy, AMalformedTermTableIsAFaultOfTheBuild) {
  const auto some = [](R8& e) { e = 0.0; };
  const auto pair = [](const I8*, I8) { return false; };
  struct Case {
    const char* what;
    TermEntry entry;
  };
  // Each record has one fault and is otherwise acceptable: slot 21 is free in the engine, so the
  // SAME rows clash only by run position. Slots 0 and NTERM + 1 lie just outside the valid range,
  // and four blanks are refused as a name because they mark an unused slot.
  const Case cases[] = {
      {"no such slot", {.slot = 0, .name = "ZERO"}},
      {"no such slot", {.slot = NTERM + 1, .name = "PAST"}},
      {"its name is not four characters", {.slot = 21, .name = "ABC"}},
      {"its name is not four characters", {.slot = 21, .name = "    "}},
      {"two routines", {.slot = 21, .name = "BOTH", .run = 85, .evaluate = some, .evaluate_pair = pair}},
      {"the slot is given twice", {.slot = BOND, .name = "BON2"}},
      {"run position 50 is given twice", {.slot = 21, .name = "SAME", .run = 50, .evaluate = some}},
      {"run position 10 is given twice", {.slot = 21, .name = "SAME", .run = 10, .evaluate_pair = pair}},
  };
  for (const Case& c : cases) {
    const TermEntry rows[] = {c.entry};
    const Module bad{.name = "a bad record", .terms = rows};
    try {
      install_with(bad);
      // ADD_FAILURE records the missing exception without ending the test, so the remaining cases
      // still run.
      ADD_FAILURE() << c.what;
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("of a bad record: ") + c.what), std::string::npos)
          << e.what();
    }
  }
  // A refused table must not stay behind: the engine's records are installed first, and eneini
  // then builds from them, leaving slot 21 unnamed again.
  install_engine();
  eneini();
  EXPECT_EQ(caenr.ANER[21].view(), "    ");
}
