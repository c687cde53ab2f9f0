// Parameter store, table ordering and duplicate report, Lennard-Jones
// conversions, the PARAmeter statement and its nonbonded entries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/records.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;

// This differs from M_PI by about 7e-15. That shows in the checks held to 1e-15: at 30 degrees the
// two constants give radians 1.1e-15 apart.
constexpr R8 PI = 3.1415926535898;

// Returns the lines that contain part, without their newline. Text after the last newline is not
// looked at.
std::vector<std::string> lines_with(const std::string& out, const std::string& part) {
  std::vector<std::string> found;
  std::size_t b = 0;
  for (std::size_t e; (e = out.find('\n', b)) != std::string::npos; b = e + 1) {
    const std::string l = out.substr(b, e - b);
    if (l.find(part) != std::string::npos) found.push_back(l);
  }
  return found;
}

// Joins the type names of entry e, blanks included, so a bond of A and B reads "A   B   " and can
// be compared as one string.
std::string key(const Name4* cols[], I8 n, I8 e) {
  std::string s;
  for (I8 m = 0; m < n; ++m) s.append(cols[m][e].view());
  return s;
}

std::string bond_key(I8 e) {
  const Name4* c[] = {cpara.BONDPARI, cpara.BONDPARJ};
  return key(c, 2, e);
}

// These read the pair tables through ljx, and the tests pass the two slots in either order.
R8 lja(I8 i, I8 j) { return para.LJA[ljx(i, j)]; }
R8 ljb(I8 i, I8 j) { return para.LJB[ljx(i, j)]; }
R8 rmin(I8 i, I8 j) { return para.LJRMIN[ljx(i, j)]; }

class Params : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    parini();
    timer.bomlev = -6;  // fatal reports return, so that what follows them can be checked
    timer.wrnlev = 5;
    build();
  }
  // The timer record is global, so the lowered fatal level must not carry over into other tests of
  // the same program.
  void TearDown() override {
    timer.bomlev = 0;
    timer.wrnlev = 5;
  }

  // One residue A 1 TST: C1 C2 O3 C4 H5 with bonds 1-2, 2-3, 3-4, angles
  // 1-2-3 and 2-3-4, the dihedral 1-2-3-4 held twice (two terms) and then the
  // unrelated dihedral 5-2-3-4, and the improper 1-2-3-4. Every value type-based.
  static void build() {
    mtfres();
    const char* names[] = {"C1", "C2", "O3", "C4", "H5"};
    const char* types[] = {"C", "C", "O", "C", "H"};
    const I8 n = 5;
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set("A");
      cmtf.RESID[i].set("1");
      cmtf.RESNAME[i].set("TST");
      cmtf.NAME[i].set(names[i - 1]);
      cmtf.CHEMICAL[i].set(types[i - 1]);
      // A zero index with the flag at 1 is the type-based state with no atom slot; RESEt ATOM has
      // to bring atoms back to exactly this.
      imtf.CHEMIDX[i] = 0;
      qmtf.QCHEM[i] = 1;
    }
    imtf.NATOM = n;
    atmini(1, n);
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
    imtf.NPHI = 3;
    // A dihedral with several terms is held as consecutive copies of the same four atoms, one copy
    // for each term. The third row shares atoms 2-3-4 but is a dihedral of its own.
    const I8 dihe[3][4] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {5, 2, 3, 4}};
    for (I8 d = 1; d <= 3; ++d) {
      imtf.DIHE1[d] = dihe[d - 1][0];
      imtf.DIHE2[d] = dihe[d - 1][1];
      imtf.DIHE3[d] = dihe[d - 1][2];
      imtf.DIHE4[d] = dihe[d - 1][3];
    }
    imtf.NIMPHI = 1;
    imtf.IMPR1[1] = 1;
    imtf.IMPR2[1] = 2;
    imtf.IMPR3[1] = 3;
    imtf.IMPR4[1] = 4;
    // A flag of 1 means the value comes from the type tables, and 0 that an atom-based entry has
    // set it. The arrays count from 1, hence q + 1.
    for (I8* q : {qmtf.QBONDEQ, qmtf.QBONDFC}) std::fill_n(q + 1, 3, I8{1});
    for (I8* q : {qmtf.QANGLEQ, qmtf.QANGLFC, qmtf.QUBEQ, qmtf.QUBFC}) std::fill_n(q + 1, 2, I8{1});
    for (I8* q : {qmtf.QDIHEPH, qmtf.QDIHEFC, qmtf.QDIHEPER}) std::fill_n(q + 1, 3, I8{1});
    for (I8* q : {qmtf.QIMPRPH, qmtf.QIMPRFC, qmtf.QIMPRPER}) q[1] = 1;
    // Each bond gets its own numbers (force 11, 22, 33 and length 2, 3, 4), so a test can tell
    // which value was kept. The dihedral values of -1 mark terms that nothing has written.
    for (I8 k = 1; k <= 3; ++k) {
      mtf.BONDFC[k] = 11.0 * k;
      mtf.BONDEQ[k] = 1.0 + k;
      mtf.DIHEFC[k] = -1.0;
      imtf.DIHEPER[k] = -1;
      mtf.DIHEPH[k] = -1.0;
    }
  }

  // Runs a PARAmeter statement on the body text (END is added) and returns its output.
  static std::string param(const std::string& body) {
    feed("PARAmeter\n" + body + "\nEND\n");
    testing::internal::CaptureStdout();
    nextwd("DURurure>");  // the main loop has read the word when it calls the handler
    parrdr();
    return testing::internal::GetCapturedStdout();
  }
};

// ---- keys, ordering and the binary search ---------------------------------------------------

TEST_F(Params, BondKeysAreOrientedAndSortedByCharacterCode) {
  // Each key is turned so that its lower type comes first, and digits sort before letters: HA CT
  // becomes CT HA and goes last, while 1A B goes first. The force constants differ so that each
  // entry can be followed to its sorted place.
  param("BOND HA CT 340.0 1.09  BOND CA CA 1 1  BOND CA C1 2 2  BOND 1A B 3 3  BOND B A 4 4  BOND A B 5 5");
  ASSERT_EQ(ipara.NBONDPAR, 6);
  const std::vector<std::string> want = {"1A  B   ", "A   B   ", "A   B   ", "C1  CA  ", "CA  CA  ", "CT  HA  "};
  for (I8 e = 1; e <= 6; ++e) EXPECT_EQ(bond_key(e), want[e - 1]) << e;
  // Equal keys keep their order of entry: B A (4) before A B (5).
  EXPECT_EQ(para.BONDPARFORCE[2], 4.0);
  EXPECT_EQ(para.BONDPARFORCE[3], 5.0);
  EXPECT_EQ(para.BONDPARFORCE[6], 340.0);
  EXPECT_EQ(para.BONDPARLEN[6], 1.09);

  // Look-ups orient the same way and find the first entry of a run.
  for (const auto& [a, b, want_e] : std::vector<std::tuple<const char*, const char*, I8>>{
           {"HA", "CT", 6}, {"CT", "HA", 6}, {"B", "A", 2}, {"1A", "B", 1}, {"CA", "CT", 0}, {"ZZ", "ZZ", 0}}) {
    // parfind compares the key as given, so it must be oriented first. Entries count from 1, which
    // leaves 0 to mean not found.
    Name4 k[2] = {Name4(a), Name4(b)};
    orient_bond(k[0], k[1]);
    EXPECT_EQ(parfind(PAR_BOND, k), want_e) << a << "-" << b;
  }
}

TEST_F(Params, EmptyTablesAreLeftAloneAndFindNothing) {
  const std::string out = param("");
  EXPECT_EQ(out.find("PARRDR-info"), std::string::npos);
  Name4 k[4] = {Name4("C"), Name4("C"), Name4("C"), Name4("C")};
  // Each kind of table is searched while empty and must answer 0 instead of reading an entry.
  for (I8 kind = PAR_BOND; kind <= PAR_IMPR; ++kind) EXPECT_EQ(parfind(kind, k), 0) << kind;
}

TEST_F(Params, TorsionOrientationDecidesByCentralOrOuterPair) {
  struct Case {
    const char *i, *j, *k, *l;
    bool improper;
    const char* want;
  };
  const Case cases[] = {
      {"A", "B", "C", "D", false, "A   B   C   D   "},  // BA <= CD: kept
      {"D", "C", "B", "A", false, "A   B   C   D   "},  // CD > BA: reversed
      {"X", "B", "B", "A", false, "A   B   B   X   "},  // central pair equal, outer breaks the tie
      {"A", "B", "B", "X", false, "A   B   B   X   "},
      {"A", "Z", "C", "B", true, "A   Z   C   B   "},  // AZ <= BC: kept
      {"B", "C", "Z", "A", true, "A   Z   C   B   "},  // BC > AZ: reversed
  };
  for (const Case& c : cases) {
    Name4 n[4] = {Name4(c.i), Name4(c.j), Name4(c.k), Name4(c.l)};
    if (c.improper) orient_impr(n[0], n[1], n[2], n[3]);
    else orient_dihe(n[0], n[1], n[2], n[3]);
    std::string got;
    for (const Name4& x : n) got.append(x.view());
    EXPECT_EQ(got, c.want) << c.i << c.j << c.k << c.l << (c.improper ? " improper" : " dihedral");
  }
}

TEST_F(Params, DuplicateReportAndMultipleTorsionsAtTheirLevels) {
  // The bond and angle repeats are entered in opposite directions, so they count as duplicates
  // only after orientation.
  const std::string body =
      "BOND A B 1.0 1.0 BOND B A 2.0 2.0 ANGLe X Y Z 1 1 ANGLe Z Y X 2 2 "
      "DIHEdral CT CT CT CT MULTiple 3 1 3 0 2 2 0 3 1 0 "
      "IMPRoper C C O C 1 0 0 IMPRoper C C O C 2 0 0 "
      "NONBonded A 0.1 3 0.1 3 NONBonded B 0.1 3 0.1 3 NONBonded A 0.1 3 0.1 3 NONBonded A 0.1 3 0.1 3";
  std::string out = param(body);
  // Three entries for A give three lines, as many as there are pairs among them, not one for each
  // of the two extra entries. Repeated torsions are legitimate multiple terms and stay silent at
  // this level.
  EXPECT_EQ(lines_with(out, "info"),
            (std::vector<std::string>{" %PARRDR-info: duplication of bond A    B   ",
                                      " %PARRDR-info: duplication of angle X    Y    Z   ",
                                      " %PARRDR-info: duplication of nonbonded entry A   ",
                                      " %PARRDR-info: duplication of nonbonded entry A   ",
                                      " %PARRDR-info: duplication of nonbonded entry A   "}));
  // The three dihedral terms stay in their order of entry.
  EXPECT_EQ(ipara.NDIHEPAR, 3);
  for (I8 e = 1; e <= 3; ++e) EXPECT_EQ(para.DIHEPARFORCE[e], static_cast<R8>(e));

  // Entries accumulate from one statement to the next, so the tables are emptied before the same
  // body is read again.
  parini();
  timer.wrnlev = 10;
  out = param(body);
  // Three terms on one key make two lines.
  EXPECT_EQ(lines_with(out, "multiple dihedral").size(), 2u);
  EXPECT_EQ(lines_with(out, " PARRDR-info: multiple improper entry for C    C    O    C   ").size(), 1u);
}

TEST_F(Params, SortKeepsEveryColumnOfAnEntryTogether) {
  // Both kinds are entered in the reverse of their sorted order, so each entry has to move with
  // all its columns. Z Y X also turns into X Y Z and must take its Urey-Bradley pair 5 and 2.5
  // along to place 2, while A B C arrives at place 1 with zeros.
  param("ANGLe Z Y X 1 10 UB 5 2.5  ANGLe A B C 2 20  DIHEdral Q R S T 3 4 30  DIHEdral A B C D 5 6 60");
  EXPECT_EQ(cpara.ANGLPARI[1], Name4("A"));
  EXPECT_EQ(para.ANGLPARFORCE[1], 2.0);
  EXPECT_EQ(para.ANGLPARUBFORCE[1], 0.0);
  EXPECT_EQ(cpara.ANGLPARI[2], Name4("X"));  // outer types in ascending order
  EXPECT_EQ(cpara.ANGLPARK[2], Name4("Z"));
  EXPECT_NEAR(para.ANGLPARTHETA[2], 10.0 * PI / 180.0, 1e-15);
  EXPECT_EQ(para.ANGLPARUBFORCE[2], 5.0);
  EXPECT_EQ(para.ANGLPARUBDIST[2], 2.5);
  EXPECT_EQ(cpara.DIHEPARI[1], Name4("A"));
  EXPECT_EQ(ipara.DIHEPARPERIOD[1], 6);
  EXPECT_EQ(para.DIHEPARFORCE[1], 5.0);
  EXPECT_EQ(ipara.DIHEPARPERIOD[2], 4);
  EXPECT_NEAR(para.DIHEPARPHASE[2], 30.0 * PI / 180.0, 1e-15);
}

// ---- Lennard-Jones conversions --------------------------------------------------------------

TEST(LennardJones, ConversionsAndTheirThreshold) {
  R8 a = 0, b = 0, eps = 0, sigma = 0;
  // The forward conversion is A = 4 eps sigma^12 and B = 4 eps sigma^6. For 0.1 and 3.0, B is
  // 291.6 and A is 212576.4; going back, sigma^6 = A / B = 729 and eps = B^2 / (4 A) = 0.1.
  ljabes(a, b, 0.1, 3.0);
  EXPECT_NEAR(a, 4 * 0.1 * std::pow(3.0, 12), 1e-6);
  EXPECT_NEAR(b, 4 * 0.1 * std::pow(3.0, 6), 1e-9);
  ljesab(eps, sigma, a, b);
  EXPECT_NEAR(eps, 0.1, 1e-12);
  EXPECT_NEAR(sigma, 3.0, 1e-12);
  // Zero, negative or vanishingly small coefficients have no usable eps and sigma; one such value
  // in the pair is enough to make both results zero.
  const std::pair<R8, R8> refused[] = {{0.0, 1.0}, {1.0, 1e-13}, {-1.0, 1.0}, {1.0, -1.0}, {1e-25, 1.0}};
  for (const auto& [ra, rb] : refused) {
    // Starting from 7 shows that the zeros are written and not just left over.
    eps = sigma = 7.0;
    ljesab(eps, sigma, ra, rb);
    EXPECT_EQ(eps, 0.0) << ra << " " << rb;
    EXPECT_EQ(sigma, 0.0) << ra << " " << rb;
  }
}

// ---- type-based entries ---------------------------------------------------------------------

TEST_F(Params, AngleWithoutUreyBradleyHandsTheNextWordOn) {
  // The parser must read one word past the angle to see whether UB follows. Here that word is
  // BOND; if it were swallowed, the bond would not be stored.
  param("ANGLe HA CT HA 35 110 BOND HA CT 340.0 1.09");
  ASSERT_EQ(ipara.NANGLPAR, 1);
  EXPECT_EQ(para.ANGLPARUBFORCE[1], 0.0);
  EXPECT_EQ(para.ANGLPARUBDIST[1], 0.0);
  EXPECT_EQ(ipara.NBONDPAR, 1);
}

TEST_F(Params, MultipleDihedralIsOneRunOfConsecutiveEntries) {
  // Each term is force, period and phase. The terms keep their order of entry and are not sorted
  // by period, so period 3 stays ahead of period 2.
  param("DIHEdral CT CT CT CT MULTiple= 2 1.0 3 0.0 0.5 2 180.0 BOND A A 1 1");
  ASSERT_EQ(ipara.NDIHEPAR, 2);
  EXPECT_EQ(ipara.DIHEPARPERIOD[1], 3);
  EXPECT_EQ(ipara.DIHEPARPERIOD[2], 2);
  EXPECT_EQ(para.DIHEPARFORCE[2], 0.5);
  EXPECT_NEAR(para.DIHEPARPHASE[2], PI, 1e-12);
  EXPECT_EQ(ipara.NBONDPAR, 1);
}

TEST_F(Params, TypeBasedMultiplicityAboveTenIsReportedAndAllTermsRead) {
  std::string terms;
  // Each term adds three words. All 33 must be consumed, or the BOND after them would not be read
  // as a keyword.
  for (int m = 1; m <= 11; ++m) terms += " " + std::to_string(m) + " 1 0";
  const std::string out = param("DIHEdral A B C D MULTiple 11" + terms + " BOND A A 1 1");
  EXPECT_EQ(lines_with(out, "%DIHE> error encountered: multiplicity too large").size(), 1u);
  EXPECT_EQ(ipara.NDIHEPAR, 11);
  EXPECT_EQ(ipara.NBONDPAR, 1);
}

// Builds n entries that differ in their first type, T1 to Tn.
std::string many(const std::string& kw, I8 n, const std::string& values) {
  std::string s;
  for (I8 i = 1; i <= n; ++i) s += kw + " T" + std::to_string(i) + " U " + values + "\n";
  return s;
}

TEST_F(Params, CapacityReachedDropsTheNewEntryAndKeepsTheLast) {
  // Filling the table exactly to its limit must raise no message; only the entry after it is
  // refused.
  std::string out = param(many("BOND", MAXCB, "1 1"));
  EXPECT_EQ(ipara.NBONDPAR, MAXCB);
  EXPECT_EQ(out.find("MAXCB"), std::string::npos);
  // The key and force at the last place are checked again later, since an entry written there in
  // spite of the full table would replace them.
  const std::string last = bond_key(MAXCB);
  out = param("BOND ZZ ZZ 9 9 BOND A A 1 1");
  EXPECT_EQ(lines_with(out, " %PARRDR error encountered: exceeded MAXCB (PARAM) parameter --> recompile program").size(),
            2u);
  EXPECT_EQ(ipara.NBONDPAR, MAXCB);
  EXPECT_EQ(bond_key(MAXCB), last);
  EXPECT_EQ(para.BONDPARFORCE[MAXCB], 1.0);

  // A multiple improper that does not fit is dropped whole, its terms consumed.
  param(many("IMPRoper", MAXCI - 1, "X Y 1 0 0"));
  // One place is free and two terms are asked for, so neither is stored. The six values still have
  // to be read, or they would turn up as unknown words and raise errors.
  out = param("IMPRoper Z Z Z Z MULTiple 2 1 0 0 2 0 0 BOND A B 1 1");
  EXPECT_EQ(lines_with(out, "exceeded MAXCI").size(), 1u);
  EXPECT_EQ(ipara.NIMPRPAR, MAXCI - 1);
  EXPECT_EQ(lines_with(out, "-ERR").size(), 0u);  // nothing read out of step
}

// ---- atom-based entries ---------------------------------------------------------------------

TEST_F(Params, AtomBasedBondWithTokenChangesOnlyTheGivenValue) {
  // TOKEn keeps the present value and leaves its flag at 1, while a number replaces the value and
  // clears the flag. Force and length are therefore tracked apart: bond 1 keeps force 11 and gets
  // length 1.7, bond 3 gets force 99 and keeps its length, and the unselected bond 2 keeps both.
  param("BOND ( name C1 ) ( name C2 ) TOKEn 1.7  BOND ( name C4 ) ( name O3 ) 99 TOKEn");
  EXPECT_EQ(mtf.BONDFC[1], 11.0);
  EXPECT_EQ(qmtf.QBONDFC[1], 1);
  EXPECT_EQ(mtf.BONDEQ[1], 1.7);
  EXPECT_EQ(qmtf.QBONDEQ[1], 0);
  EXPECT_EQ(mtf.BONDFC[3], 99.0);  // matched in either atom order
  EXPECT_EQ(qmtf.QBONDFC[3], 0);
  EXPECT_EQ(qmtf.QBONDEQ[3], 1);
  EXPECT_EQ(qmtf.QBONDFC[2], 1);
  EXPECT_EQ(mtf.BONDEQ[2], 3.0);
}

TEST_F(Params, AtomBasedAngleWithoutUreyBradleyClearsIt) {
  // Nonzero values are planted first, so that the zeros checked below can only come from the
  // statement.
  mtf.UBFC[1] = 5.0;
  mtf.UBEQ[1] = 2.0;
  // An atom-based angle without UB sets its Urey-Bradley term to zero and marks it atom-based, so
  // no type value can come back in. With UB given, TOKEn holds just the distance at its type-based
  // state.
  param("ANGLe ( name O3 ) ( name C2 ) ( name C1 ) 50 90  ANGLe ( name C2 ) ( name O3 ) ( name C4 ) TOKEn 100 UB 7 TOKEn");
  EXPECT_EQ(mtf.ANGLFC[1], 50.0);
  EXPECT_NEAR(mtf.ANGLEQ[1], PI / 2, 1e-12);
  EXPECT_EQ(mtf.UBFC[1], 0.0);
  EXPECT_EQ(mtf.UBEQ[1], 0.0);
  EXPECT_EQ(qmtf.QUBFC[1], 0);
  EXPECT_EQ(qmtf.QUBEQ[1], 0);
  EXPECT_EQ(qmtf.QANGLFC[2], 1);
  EXPECT_EQ(mtf.UBFC[2], 7.0);
  EXPECT_EQ(qmtf.QUBFC[2], 0);
  EXPECT_EQ(qmtf.QUBEQ[2], 1);
}

TEST_F(Params, AtomBasedMultipleWritesOnlyIntoCopiesOfTheSameDihedral) {
  // Dihedrals 1 and 2 are two copies of 1-2-3-4; dihedral 3 (5-2-3-4) is another.
  const std::string sel = "( name C1 or name H5 ) ( name C2 ) ( name O3 ) ( name C4 )";
  // Copies 1 and 2 take terms 1 and 2, and the third term finds no further copy. It must not spill
  // into dihedral 3, although the selection matches that one too through H5.
  std::string out = param("DIHEdral " + sel + " MULTiple 3 1 1 10 2 2 20 3 3 30");
  EXPECT_EQ(mtf.DIHEFC[1], 1.0);
  EXPECT_EQ(imtf.DIHEPER[2], 2);
  EXPECT_NEAR(mtf.DIHEPH[2], 20 * PI / 180, 1e-12);
  // Dihedral 3 matches on its own and takes term 1, never term 3 of the first.
  EXPECT_EQ(mtf.DIHEFC[3], 1.0);
  EXPECT_EQ(imtf.DIHEPER[3], 1);
  const auto missing = lines_with(out, "%PARRDR-ERR");
  // Both matched dihedrals have fewer copies than terms, so each gets a report of its own.
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0],
            " %PARRDR-ERR: dihedral (ATOM A    1    C1  ) (ATOM A    1    C2  ) (ATOM A    1    O3  ) "
            "(ATOM A    1    C4  ) has 2 of 3 terms; the other terms were not written.");

  // Term values given as TOKEn stay; the multiple improper at the end of the list stops there.
  out = param("DIHEdral ( name C4 ) ( name O3 ) ( name C2 ) ( name C1 ) MULTiple 2 TOKEn 4 TOKEn 5 TOKEn 50"
              " IMPRoper ( name C1 ) ( name C2 ) ( name O3 ) ( name C4 ) MULTiple 2 8 1 0 9 1 0");
  // The force 1.0 written by the statement before survives its TOKEn, while period 4 replaces the
  // old one. Term 2 does the opposite: new force and phase, old period.
  EXPECT_EQ(mtf.DIHEFC[1], 1.0);
  EXPECT_EQ(imtf.DIHEPER[1], 4);
  EXPECT_EQ(mtf.DIHEFC[2], 5.0);
  EXPECT_EQ(imtf.DIHEPER[2], 2);
  EXPECT_NEAR(mtf.DIHEPH[2], 50 * PI / 180, 1e-12);
  EXPECT_EQ(mtf.DIHEFC[3], 1.0);
  // The improper is held once, so it takes the first of the two terms and the missing second one
  // is reported.
  EXPECT_EQ(mtf.IMPRFC[1], 8.0);
  EXPECT_EQ(lines_with(out, "%PARRDR-ERR: improper").size(), 1u);
}

TEST_F(Params, AtomBasedMultiplicityOutOfRangeChangesNothing) {
  std::string terms;
  for (int m = 1; m <= 11; ++m) terms += " 7 7 7";
  // Selecting all atoms matches every torsion, so a wrongly written term could not go unnoticed
  // for lack of a match.
  const std::string all4 = " ( all ) ( all ) ( all ) ( all )";
  for (const char* kw : {"DIHEdral", "IMPRoper"}) {
    const std::string out = param(std::string(kw) + all4 + " MULTiple 11" + terms + " BOND A A 1 1");
    EXPECT_EQ(lines_with(out, "error encountered: multiplicity too large").size(), 1u) << kw;
    EXPECT_EQ(ipara.NBONDPAR, 1) << kw;  // the terms were consumed
    // Without this the bond of the first pass would still be stored, and the second would count
    // two.
    parini();
  }
  param("DIHEdral" + all4 + " MULTiple 0 BOND A A 1 1");
  EXPECT_EQ(ipara.NBONDPAR, 1);
  // A multiplicity of zero writes no term, so the selected torsions all remain type-based.
  for (I8 d = 1; d <= 3; ++d) EXPECT_EQ(qmtf.QDIHEFC[d], 1) << d;
  EXPECT_EQ(qmtf.QIMPRFC[1], 1);
}

// ---- RESEt ------------------------------------------------------------------------------------

TEST_F(Params, ResetTypeAtomAndAll) {
  // The fill puts one entry in each type table and then adds an atom-based bond and an atom-based
  // slot for H5, so each form of RESEt has something to remove and something to spare.
  const std::string fill =
      "BOND C C 1 1 ANGLe C C O 1 1 DIHEdral C C O C 1 1 1 IMPRoper C C O C 1 1 1 NONBonded C 0.1 3 0.1 3 "
      "BOND ( name C1 ) ( name C2 ) 5 5 NONBonded ( name H5 ) 0.1 2 0.1 2";
  // TYPE empties the five type tables and leaves the atom-based slot and bond as they were.
  param(fill + " RESEt TYPE");
  EXPECT_EQ(ipara.NBONDPAR + ipara.NANGLPAR + ipara.NDIHEPAR + ipara.NIMPRPAR + ipara.NNBTYPE, 0);
  EXPECT_EQ(ipara.NNBATOM, 1);
  EXPECT_EQ(qmtf.QBONDFC[1], 0);

  param("RESEt ATOM");
  EXPECT_EQ(ipara.NNBATOM, 0);
  // ATOM hands the bond and H5 back to the type tables; the slot index must go to 0 as well, since
  // the slot it named is gone.
  EXPECT_EQ(qmtf.QBONDFC[1], 1);
  EXPECT_EQ(qmtf.QCHEM[5], 1);
  EXPECT_EQ(imtf.CHEMIDX[5], 0);

  // RESEt followed by another word means ALL, and the word is read as the next entry.
  param(fill + " RESEt BOND A B 1 1");
  EXPECT_EQ(ipara.NBONDPAR, 1);
  EXPECT_EQ(ipara.NANGLPAR + ipara.NNBTYPE + ipara.NNBATOM, 0);
  EXPECT_EQ(qmtf.QBONDFC[1], 1);
  EXPECT_EQ(qmtf.QCHEM[5], 1);
}

TEST_F(Params, StatementRaisesTheUpdateFlags) {
  // The flags are lowered first, because an empty statement is already enough to raise them. The
  // sum of 4 stands for one raised flag in each of the four.
  upcod = Upcod{0, 0, 0, 0};
  lbnd.QLJUPD = 0;
  param("");
  EXPECT_EQ(upcod.UPBOND + upcod.UPANGL + upcod.UPDIHE + upcod.UPIMPR, 4);
  EXPECT_EQ(lbnd.QLJUPD, 1);
}

// ---- nonbonded entries ----------------------------------------------------------------------

TEST_F(Params, TypeSlotsCombineByMeanSigmaAndGeometricEps) {
  // The four numbers are eps and sigma, then the same two for 1-4 pairs.
  param("NONBonded A 0.1 3.0 0.2 2.8 NONBonded B 0.4 4.0 0.3 3.6");
  ASSERT_EQ(ipara.NNBTYPE, 2);
  // For the pair, sigma is (3.0 + 4.0) / 2 = 3.5 and eps is sqrt(0.04) = 0.2.
  const R8 s = 3.5, e = std::sqrt(0.1 * 0.4);
  EXPECT_NEAR(lja(1, 2), 4 * e * std::pow(s, 12), 1e-9 * lja(1, 2));
  EXPECT_NEAR(ljb(2, 1), 4 * e * std::pow(s, 6), 1e-9 * ljb(1, 2));
  // The factor is half of 2^(1/6), so multiplying it by the sum of both sigmas, 7.0, gives the
  // minimum distance for their mean, about 3.93. The 1-4 pair uses 2.8 + 3.6 = 6.4.
  EXPECT_NEAR(rmin(1, 2), 0.5612310241546865 * 7.0, 1e-12);
  EXPECT_NEAR(para.LJRMIN14[ljx(2, 1)], 0.5612310241546865 * 6.4, 1e-12);
  EXPECT_NEAR(rmin(1, 1), LJ_RMIN * 3.0, 1e-12);
  EXPECT_NEAR(ljb(2, 2), 4 * 0.4 * std::pow(4.0, 6), 1e-9);
}

TEST_F(Params, ZeroEpsSlotGivesZeroPairsAndRminFromWhatIsKnown) {
  // A new slot gets its partner's eps and sigma back from the partner's stored diagonal. The
  // diagonal of Z is zero, so its sigma of 2.0 is known only while Z itself is being set, and the
  // order of the entries changes the result.
  param("NONBonded A 0.1 3.0 0.1 3.0 NONBonded Z 0.0 2.0 0.0 2.0 NONBonded B 0.1 4.0 0.1 4.0");
  EXPECT_EQ(lja(2, 1), 0.0);
  EXPECT_EQ(ljb(2, 3), 0.0);
  EXPECT_NEAR(rmin(2, 1), 0.5612310241546865 * 5.0, 1e-12);  // set after A: both sigmas known
  EXPECT_NEAR(rmin(3, 2), 0.5612310241546865 * 4.0, 1e-12);  // B set after Z: Z's sigma is lost
}

TEST_F(Params, NbfixSetsOnePairAndSurvivesLaterSlots) {
  // NBFIx names the pair in reverse order and must still reach the one stored for A and B. Adding
  // C afterwards may compute only the pairs of C, or the values set here would be lost.
  const std::string out = param(
      "NONBonded A 0.1 3.0 0.1 3.0 NONBonded B 0.1 3.5 0.1 3.5 NBFIx B A 1000 20 500 10 "
      "NONBonded C 0.2 3.0 0.2 3.0 NBFIx A Q 1 2 3 4 BOND A A 1 1");
  EXPECT_EQ(lja(1, 2), 1000.0);
  EXPECT_EQ(ljb(2, 1), 20.0);
  EXPECT_EQ(para.LJA14[ljx(1, 2)], 500.0);
  // The distance follows from the given coefficients, as sigma^6 = 1000 / 20 = 50.
  EXPECT_NEAR(rmin(1, 2), LJ_RMIN * std::pow(50.0, 1.0 / 6.0), 1e-12);
  EXPECT_EQ(lines_with(out, "%NBFIX-ERR"),
            std::vector<std::string>{" %NBFIX-ERR: nonbonded entries for atom types A    Q    not found"});
  EXPECT_EQ(ipara.NBONDPAR, 1);  // the four values were consumed

  // A diagonal changed by NBFIx is what a later slot combines with.
  R8 a = 0, b = 0;
  // A now stands for eps 0.4 and sigma 2.0. Combined with D that gives sigma (2 + 4) / 2 = 3 and
  // eps sqrt(0.04) = 0.2. D takes slot 4 after A, B and C, and the coefficients pass through six
  // printed decimals, which calls for wider tolerances.
  ljabes(a, b, 0.4, 2.0);
  param("NBFIx A A " + std::to_string(a) + " " + std::to_string(b) + " 1 1 NONBonded D 0.1 4.0 0.1 4.0");
  EXPECT_NEAR(rmin(4, 1), 0.5612310241546865 * 6.0, 1e-6);
  EXPECT_NEAR(ljb(4, 1), 4 * 0.2 * std::pow(3.0, 6), 1e-3);
}

TEST_F(Params, AtomSlotsAreReusedOnlyForTheSameAtoms) {
  timer.wrnlev = 10;
  param("NONBonded T 0.1 3.0 0.1 3.0");
  std::string out = param("NONBonded ( name C1 or name C2 ) 0.2 3.2 0.2 3.2");
  EXPECT_EQ(lines_with(out, "PARRD2-INFO"), std::vector<std::string>{" PARRD2-INFO: setting up new nonbonded slot."});
  // Atom-based slots are handed out downwards from MAXCN and type-based ones upwards from 1, so
  // the two kinds share one table.
  EXPECT_EQ(imtf.CHEMIDX[1], MAXCN);
  EXPECT_EQ(qmtf.QCHEM[2], 0);
  EXPECT_NEAR(rmin(1, MAXCN), 0.5612310241546865 * 6.2, 1e-12);  // paired with the type slot

  // The order of names in the selection does not matter: the same set of atoms finds its slot
  // again and overwrites the values.
  out = param("NONBonded ( name C2 or name C1 ) 0.3 3.3 0.3 3.3");
  EXPECT_EQ(lines_with(out, "PARRD2-INFO"), std::vector<std::string>{" PARRD2-INFO: replacing previous nonbonded slot."});
  EXPECT_EQ(ipara.NNBATOM, 1);
  EXPECT_NEAR(ljb(MAXCN, MAXCN), 4 * 0.3 * std::pow(3.3, 6), 1e-9);

  // Adding O3 makes a different set, so a second slot is opened and all three atoms move to it.
  // The first slot stays counted although no atom refers to it now.
  out = param("NONBonded ( name C1 or name C2 or name O3 ) 0.3 3.3 0.3 3.3");
  EXPECT_EQ(ipara.NNBATOM, 2);
  for (I8 a = 1; a <= 3; ++a) EXPECT_EQ(imtf.CHEMIDX[a], MAXCN - 1) << a;

  // Pair-specific values between atom-based slots named by their exact atoms.
  param("NONBonded ( name H5 ) 0.1 2 0.1 2");
  out = param("NBFIx ( name H5 ) ( name C1 or name C2 or name O3 ) 10 1 5 1");
  EXPECT_EQ(lines_with(out, "%NBFIX-ERR").size(), 0u);
  EXPECT_EQ(lja(MAXCN - 2, MAXCN - 1), 10.0);
  // C1 does belong to a slot, but it shares that slot with C2 and O3, so C1 alone does not name
  // it. C4 has no slot at all. Both selections are reported, and the four values are still read.
  out = param("NBFIx ( name C1 ) ( name C4 ) 11 1 5 1  BOND A A 1 1");
  EXPECT_EQ(lines_with(out, "%NBFIX-ERR"),
            (std::vector<std::string>{" %NBFIX-ERR: atom-based nonbonded entry for first selection not found.",
                                      " %NBFIX-ERR: atom-based nonbonded entry for second selection not found."}));
  EXPECT_EQ(ipara.NBONDPAR, 1);
}

TEST_F(Params, UnusableAtomSlotIsItsOwnPartnerAndEmptySelectionIsIgnored) {
  // A selection without atoms opens no slot, but its four values are consumed so that BOND is read
  // next.
  param("NONBonded ( name C1 ) -0.1 3.0 0.1 3.0  NONBonded ( none ) 1 1 1 1  BOND A A 1 1");
  EXPECT_EQ(ipara.NNBATOM, 1);
  EXPECT_EQ(lja(MAXCN, MAXCN), 0.0);
  EXPECT_EQ(ljb(MAXCN, MAXCN), 0.0);
  // Only the new sigma of 3.0 enters the sum, since the zeroed diagonal yields a sigma of 0 for
  // the partner; hence half the usual distance.
  EXPECT_NEAR(rmin(MAXCN, MAXCN), 0.5612310241546865 * 3.0, 1e-12);
  EXPECT_EQ(ipara.NBONDPAR, 1);
  // A type-based slot keeps its own diagonal as computed.
  param("NONBonded N -0.1 3.0 0.1 3.0");
  EXPECT_NEAR(ljb(1, 1), -0.4 * std::pow(3.0, 6), 1e-9);
}

TEST_F(Params, SlotCapacityIsSharedByBothKinds) {
  std::string types;
  for (int i = 1; i <= 1000; ++i) types += "NONBonded T" + std::to_string(i) + " 0.1 3 0.1 3\n";
  param(types);
  ASSERT_EQ(ipara.NNBTYPE, 1000);
  // 500 atom-based slots fit: no selection is ever exactly the atoms of a slot, so each entry is a new slot.
  std::string atoms;
  // The first entry puts C1 and C2 in one slot and the second moves C1 to another, which leaves C2
  // alone in the first. The next round therefore finds no slot holding exactly C1 and C2 and opens
  // two more.
  for (int i = 1; i <= 250; ++i)
    atoms += "NONBonded ( name C1 or name C2 ) 0.1 3 0.1 3 NONBonded ( name C1 ) 0.1 3 0.1 3\n";
  std::string out = param(atoms);
  EXPECT_EQ(ipara.NNBATOM, 500);
  EXPECT_EQ(out.find("MAXCN"), std::string::npos);
  const I8 slot = imtf.CHEMIDX[2];
  out = param("NONBonded ( name C2 or name O3 ) 0.1 3 0.1 3 NONBonded T1 1 1 1 1");
  // The last round opens slots 499 and 500, counted down from MAXCN, and C2 stays in the former,
  // MAXCN - 498.
  EXPECT_EQ(slot, MAXCN - 498);
  // The 1000 type slots and 500 atom slots fill the table together, so one further entry of either
  // kind is refused.
  EXPECT_EQ(lines_with(out, "exceeded MAXCN (PARAM) parameter --> recompile program").size(), 2u);
  EXPECT_EQ(ipara.NNBATOM, 500);
  EXPECT_EQ(ipara.NNBTYPE, 1000);
  EXPECT_EQ(imtf.CHEMIDX[2], slot);  // refused entries move no atom
  EXPECT_EQ(imtf.CHEMIDX[3], 0);
}

}  // namespace
