// Proton chemical-shift restraints: the PROTonshifts statement, the three
// shift contributions with their exclusions, the potentials, the report and
// the erase.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/nmr/hshift.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/support/gradient_check.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;
using qvx_test::symbol_value;

constexpr R8 f32(float v) { return static_cast<R8>(v); }

struct Atom {
  const char* resid;
  const char* name;
  R8 x, y, z;
};

// Residue 1 a PHE ring (radius 1.39 about the origin, in the xy plane) with
// its HA; residue 2 an amide H above the ring face; residue 3 a peptide C=O
// with HA3, residue 4 the next amide; residue 5 a stereo pair and a methyl.
const std::vector<Atom>& atoms() {
  static const std::vector<Atom> a = [] {
    std::vector<Atom> v;
    const char* ring[] = {"CG", "CD1", "CE1", "CZ", "CE2", "CD2"};
    for (int k = 0; k < 6; ++k)
      v.push_back({"1", ring[k], 1.39 * std::cos(k * M_PI / 3), 1.39 * std::sin(k * M_PI / 3), 0.0});
    v.insert(v.end(), {{"1", "CA", 3.8, 0.6, 0.9},   {"1", "HA", 3.0, 0.5, 0.4},    {"2", "N", 0.4, -0.3, 3.6},
                       {"2", "H", 0.3, 0.2, 2.6},    {"3", "CA", 2.5, 3.0, 2.0},    {"3", "HA", 2.1, 3.3, 1.1},
                       {"3", "C", 3.4, 2.2, 2.9},    {"3", "O", 3.1, 1.1, 3.3},     {"4", "N", 4.6, 2.7, 3.1},
                       {"4", "H", 4.9, 3.6, 2.8},    {"5", "CB", -3.2, 0.5, 1.8},   {"5", "HB2", -2.5, 1.0, 2.3},
                       {"5", "HB3", -2.9, -0.4, 2.4}, {"5", "CM", -3.0, 1.4, -1.0}, {"5", "HM1", -2.2, 1.2, -1.6},
                       {"5", "HM2", -3.9, 1.3, -1.6}, {"5", "HM3", -2.9, 2.4, -0.6}});
    return v;
  }();
  return a;
}

I8 index_of(const char* resid, const char* name) {
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (cmtf.RESID[i].trimmed() == resid && cmtf.NAME[i].trimmed() == name) return i;
  return 0;
}

void build() {
  mtfres();
  const auto& a = atoms();
  const I8 n = static_cast<I8>(a.size());
  for (I8 i = 1; i <= n; ++i) {
    const Atom& t = a[static_cast<std::size_t>(i - 1)];
    cmtf.SEGID[i].set("A");
    cmtf.RESID[i].set(t.resid);
    cmtf.RESNAME[i].set(std::string(t.resid) == "1" ? "PHE" : "TST");
    cmtf.NAME[i].set(t.name);
  }
  imtf.NATOM = n;
  atmini(1, n);
  for (I8 i = 1; i <= n; ++i) {
    const Atom& t = a[static_cast<std::size_t>(i - 1)];
    coord.X[i] = t.x, coord.Y[i] = t.y, coord.Z[i] = t.z;
  }
  const char* bonds[][4] = {{"1", "HA", "1", "CA"},  {"2", "H", "2", "N"},     {"3", "HA", "3", "CA"},
                            {"4", "H", "4", "N"},    {"5", "HB2", "5", "CB"},  {"5", "HB3", "5", "CB"},
                            {"5", "HM1", "5", "CM"}, {"5", "HM2", "5", "CM"}, {"5", "HM3", "5", "CM"}};
  imtf.NBOND = 0;
  for (const auto& b : bonds) {
    ++imtf.NBOND;
    imtf.BOND1[imtf.NBOND] = index_of(b[0], b[1]);
    imtf.BOND2[imtf.NBOND] = index_of(b[2], b[3]);
  }
}

std::string sel(const char* resid, const char* name) {
  return " ( resid " + std::string(resid) + " and name " + name + " )";
}

// The first n ring atoms of residue 1 in ring order.
std::string ring_atoms(int n) {
  const char* names[] = {"CG", "CD1", "CE1", "CZ", "CE2", "CD2"};
  std::string s;
  for (int k = 0; k < n; ++k) s += sel("1", names[k]);
  return s;
}

const std::string RING = " RING PHE" + ring_atoms(6);
const std::string RING_REVERSED = " RING PHE" + sel("1", "CD2") + sel("1", "CE2") + sel("1", "CZ") + sel("1", "CE1") +
                                  sel("1", "CD1") + sel("1", "CG");
const std::string CO_BB = " ANIS" + sel("3", "CA") + sel("3", "C") + sel("3", "O") + " CO NONE BB";
const std::string CN_BB = " ANIS" + sel("3", "CA") + sel("3", "C") + sel("4", "N") + " CN NONE BB";
const std::string CHARGES = " OXYGens" + sel("3", "O") + " NITRogens" + sel("4", "N");

class Hshift : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    timer.wrnlev = 5;
    build();
    clear_gradient();
  }
  void TearDown() override { timer.bomlev = 0; }
  static void clear_gradient() {
    for (I8 i = 0; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  }
  // A line holds at most 264 characters: every selection starts a new one.
  static std::string run(std::string text) {
    for (std::size_t at = text.find(" ( "); at != std::string::npos; at = text.find(" ( ", at + 2)) text[at] = '\n';
    feed(text + "\n");
    testing::internal::CaptureStdout();
    readhshift();
    return testing::internal::GetCapturedStdout();
  }
  static R8 energy() {
    R8 e = 0.0;
    eprotonshift(e, "ENERGY ");
    return e;
  }
  // The figures (dev, calc, obs, rcoil, anis, elec, ring) of each group
  // line of a report.
  static std::vector<std::vector<R8>> figures(const std::string& out) {
    std::vector<std::vector<R8>> rows;
    std::size_t at = 0;
    while (at < out.size()) {
      const std::size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      at = end == std::string::npos ? out.size() : end + 1;
      if (line.size() != 16 + 7 * 7) continue;
      std::vector<R8> row;
      for (int k = 0; k < 7; ++k) row.push_back(std::stod(line.substr(16 + 7 * k, 7)));
      rows.push_back(row);
    }
    return rows;
  }
  // The report of one proton observed at 0 with the given description.
  static std::vector<R8> parts_of(const std::string& description, const char* resid, const char* name) {
    const auto rows = figures(run("RESEt" + description + " OBSE" + sel(resid, name) + " 0.0 PRINt THRE=0 ALL NORM END"));
    return rows.empty() ? std::vector<R8>(7, 0.0) : rows[0];
  }
};

TEST_F(Hshift, RingShieldsAboveTheFaceWhateverTheOrder) {
  const std::string obs = " FORCe 1.0 OBSE" + sel("2", "H") + " 0.0 END";
  run("RESEt" + RING + obs);
  const R8 forward = energy();
  run("RESEt" + RING_REVERSED + obs);
  EXPECT_NEAR(energy(), forward, 1e-12 * forward);
  const std::vector<R8> p = parts_of(RING, "2", "H");
  EXPECT_LT(p[6], -0.1);  // shielded
  EXPECT_NEAR(p[6] * p[6], forward, 1e-3);
  // A five-membered ring is walked over its five atoms.
  const std::string his = " RING HIS" + ring_atoms(5);
  EXPECT_LT(parts_of(his, "2", "H")[6], 0.0);
  // The ring's own residue sees no ring current, unless the proton is an alpha.
  EXPECT_EQ(parts_of(RING, "1", "HA")[6], 0.0);
  EXPECT_NE(parts_of(RING + " ALPHas" + sel("1", "HA"), "1", "HA")[6], 0.0);
}

TEST_F(Hshift, ExclusionsOfAmidesAndBackboneCarbonyls) {
  // columns: 4 anisotropy, 5 electric field
  EXPECT_NE(parts_of(CN_BB, "4", "H")[4], 0.0);
  EXPECT_EQ(parts_of(CN_BB + " AMIDes" + sel("4", "H"), "4", "H")[4], 0.0);
  EXPECT_NE(parts_of(CHARGES, "2", "H")[5], 0.0);
  EXPECT_EQ(parts_of(CHARGES + " AMIDes" + sel("2", "H"), "2", "H")[5], 0.0);
  // A proton without a bond has no direction for the field.
  imtf.NBOND = 0;
  EXPECT_EQ(parts_of(CHARGES, "2", "H")[5], 0.0);
  build();
  // Charges of the proton's own residue do not act.
  EXPECT_EQ(parts_of(" OXYGens" + sel("3", "O"), "3", "HA")[5], 0.0);
  // A backbone C=O does not act on its own residue; a side-chain one does.
  EXPECT_EQ(parts_of(CO_BB, "3", "HA")[4], 0.0);
  const std::string co_side = " ANIS" + sel("3", "CA") + sel("3", "C") + sel("3", "O") + " CO NONE SIDE";
  EXPECT_NE(parts_of(co_side, "3", "HA")[4], 0.0);
  // A carboxyl group acts at half strength.
  const std::string cooh = " ANIS" + sel("3", "CA") + sel("3", "C") + sel("3", "O") + " COOH COOH SIDE";
  EXPECT_NEAR(parts_of(cooh, "2", "H")[4], 0.5 * parts_of(co_side, "2", "H")[4], 0.0015);
  // Beyond 12 Angstrom the anisotropy vanishes.
  coord.Z[index_of("2", "H")] += 20.0;
  EXPECT_EQ(parts_of(co_side, "2", "H")[4], 0.0);
}

TEST_F(Hshift, PotentialsOnRandomCoilShifts) {
  // Without anisotropy, charges and rings the shifts are the random-coil values.
  const std::string rc = " RCOIl" + sel("5", "HB2") + " 1.0 RCOIl" + sel("5", "HB3") + " 2.0 RCOIl" +
                         sel("5", "HM1") + " 1.0 RCOIl" + sel("5", "HM2") + " 2.0 RCOIl" + sel("5", "HM3") + " 3.0";
  const std::string pair = " POTE MULT FORCe 2.0 0.5 OBSE" + sel("5", "HB2") + sel("5", "HB3");
  struct Case {
    std::string text;
    R8 energy;
  } cases[] = {
      {" FORCe 2.0 OBSE" + sel("5", "HB2") + " 1.5", 2.0 * 0.25},
      {" POTE SQUA FORCe 2.0 ERRO 0.3 OBSE" + sel("5", "HB2") + " 1.5", 2.0 * 0.2 * 0.2},
      {" POTE SQUA FORCe 2.0 ERRO 0.3 OBSE" + sel("5", "HB2") + " 0.8", 0.0},
      {" FORCe 2.0 OBSE ( resid 5 and name HM* ) 1.0", 2.0 * 1.0},  // the group's average 2
      {pair + " 2.0 1.0", 0.0},                                     // exactly swapped
      {pair + " 1.0 2.0", 0.0},
      {pair + " 1.5 1.5", 2.0 * 1.0},                               // dc 1 > do 0
      {pair + " 0.5 2.5", 2.0 * 0.5 * 1.0},                         // do/2 <= dc <= do
      {pair + " -0.5 3.5", 2.0 * 0.5 * (8.0 - 1.0)},                // dc < do/2
      {pair + " 2.0 2.0", 2.0 * 1.0 + 2.0 * 1.0},                   // the sum term and dc > do
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    run("RESEt" + rc + c.text + " END");
    ASSERT_EQ(ihshift.nshift, 1);
    EXPECT_NEAR(energy(), c.energy, 1e-12);
  }
}

TEST_F(Hshift, GradientWithEveryContributionAndPotential) {
  run("RESEt RCOIl ( name H* ) 1.0" + RING + CO_BB + CN_BB + CHARGES + " AMIDes" + sel("4", "H") + " ALPHas" +
      sel("1", "HA") + " FORCe 3.0 OBSE" + sel("2", "H") + " 0.2 OBSE" + sel("4", "H") + " 1.9 OBSE" + sel("1", "HA") +
      " 0.5 CLAS SQUA POTE SQUA ERRO 0.05 FORCe 2.0 OBSE" + sel("3", "HA") +
      " 2.0 CLAS METH FORCe 1.5 OBSE ( resid 5 and name HM* ) 0.7 CLAS PAIR POTE MULT FORCe 2.0 0.7 OBSE" +
      sel("5", "HB2") + sel("5", "HB3") + " 0.9 1.4 END");
  ASSERT_EQ(ihshift.nshift, 6);
  ASSERT_GT(energy(), 0.0);
  qvx_test::expect_gradient(energy, 1e-6, qvx_test::Tolerance::relative);
}

TEST_F(Hshift, StatementCases) {
  std::string out = run("RING TRP" + ring_atoms(6) + " RING TRP5" + ring_atoms(5) + " ALPHas" +
                        sel("1", "HA") + " END");
  EXPECT_EQ(qvx_test::count(out, "unknown ring type.  Using PHE"), 1);
  ASSERT_EQ(ihshift.nring, 2);
  const HshiftLists l = hshift_lists();
  EXPECT_EQ(l.ring[6], 6);
  EXPECT_EQ(l.ring_int[0], f32(1.05f));
  EXPECT_EQ(l.ring[7 + 5], 0);
  EXPECT_EQ(l.ring[7 + 6], 5);
  EXPECT_EQ(l.ring_int[1], f32(0.90f));
  EXPECT_EQ(ihshift.nalpha, 1);  // TRP5 read five selections, ALPHas the sixth

  // Bond and carboxyl words; an unknown bond word is CO.
  out = run("RESEt ANIS" + sel("3", "CA") + sel("3", "C") + sel("3", "O") + " COOH CO SIDE ANIS" + sel("3", "CA") +
            sel("3", "C") + sel("3", "O") + " XX COOH BB ANIS ( name C* )" + sel("3", "C") + sel("3", "O") +
            " CN NONE BB END");
  EXPECT_EQ(qvx_test::count(out, "unknown bond type.  Using CO"), 1);
  EXPECT_EQ(qvx_test::count(out, "not 1 atom in selection. Ignoring entry"), 1);
  ASSERT_EQ(ihshift.nanis, 2);
  const HshiftLists a = hshift_lists();
  EXPECT_EQ(a.anis_frac[0], f32(0.905f));
  EXPECT_EQ(a.carboxyl[0], 1.0);
  EXPECT_EQ(a.backbone[0], 1);
  EXPECT_EQ(a.carboxyl[1], f32(0.5f));
  EXPECT_EQ(a.anis_chi[2], f32(-13.0f));
  EXPECT_EQ(a.backbone[1], 0);

  // AMIDes fills both lists; a list that has no room refuses the addition.
  out = run("RESEt AMIDes ( name H ) AMIDes ( all ) OXYGens ( all ) END");
  EXPECT_EQ(ihshift.namide, 2);
  EXPECT_EQ(ihshift.ncharge, 2);
  EXPECT_EQ(hshift_lists().charge[1], f32(0.7f));
  EXPECT_EQ(qvx_test::count(out, "No room in this list. Ignoring entry."), 2);

  // Entries without atoms: a ring selection, a one-shift group, one group of a pair.
  out = run("RESEt RING PHE" + ring_atoms(5) + " ( name XX ) OBSE ( name XX ) 1.0 POTE MULT OBSE" +
            sel("5", "HB2") + " ( name XX ) 1.0 2.0 END");
  EXPECT_EQ(qvx_test::count(out, "no atoms selected.  Ignoring entry."), 3);
  EXPECT_EQ(ihshift.nring, 0);
  EXPECT_EQ(ihshift.nshift, 0);

  // A class selected again is closed to entries; its settings still change.
  out = run("RESEt CLAS AAAA OBSE" + sel("2", "H") + " 8.0 CLAS BBBB CLAS AAAA OBSE" + sel("4", "H") +
            " 8.0 FORCe 4.0 ERRO 0.5 POTE SQUA POTE BOGUS END");
  EXPECT_EQ(qvx_test::count(out, "trying to add to a closed-off class"), 1);
  EXPECT_EQ(qvx_test::count(out, "adding to a closed-off class"), 1);
  EXPECT_EQ(qvx_test::count(out, "Setting force consts for class AAAA     to    4.000"), 1);
  EXPECT_EQ(qvx_test::count(out, "Setting error for class AAAA     to    0.500"), 1);
  EXPECT_EQ(qvx_test::count(out, "unknown potential. Using square well."), 1);
  EXPECT_EQ(ihshift.nshift, 1);
  EXPECT_EQ(ihshif.nclass, 2);
  EXPECT_EQ(ihshif.current, 1);
  EXPECT_EQ(rhshif.force[0][0], 4.0);
  EXPECT_EQ(rhshif.force[0][1], 4.0);
  EXPECT_EQ(rhshif.error[0], 0.5);
  EXPECT_EQ(ihshif.type[0], 1);

  // The eleventh class is refused.
  std::string classes = "RESEt";
  for (int k = 0; k < 11; ++k) classes += " CLAS C" + std::to_string(k);
  out = run(classes + " END");
  EXPECT_EQ(qvx_test::count(out, "Too many classes."), 1);
  EXPECT_EQ(ihshif.nclass, 10);
}

TEST_F(Hshift, ReportToRmsdAndByClass) {
  const std::string data = "RESEt RCOIl ( name H* ) 1.0 RCOIl" + sel("5", "HB3") + " 3.0 OBSE" + sel("2", "H") +
                           " 1.5 OBSE ( resid 5 and name HM* ) 0.8 CLAS PAIR POTE MULT OBSE" + sel("5", "HB2") +
                           sel("5", "HB3") + " 3.5 1.2";
  run(data + " END");
  const R8 e = energy();
  std::string out = run("PRINt THREshold=-0.25 ALL RMSD END");
  EXPECT_EQ(qvx_test::count(out, "cutoff must be positive."), 1);
  EXPECT_EQ(rhshif.threshold, 0.25);
  EXPECT_EQ(qvx_test::count(out, "class DEFAULT \n"), 1);
  EXPECT_EQ(qvx_test::count(out, "class PAIR    \n"), 1);
  EXPECT_NEAR(cnstd.RMSD[index_of("2", "H")], 0.5, 1e-12);
  EXPECT_EQ(cnstd.RMSD[index_of("5", "HM2")], 0.0);  // |dev| 0.2 is within the threshold: not stored
  // The pair is assigned swapped: HB2 (1.0) against 1.2, HB3 (3.0) against 3.5.
  EXPECT_NEAR(cnstd.RMSD[index_of("5", "HB2")], -0.2, 1e-12);
  EXPECT_NEAR(cnstd.RMSD[index_of("5", "HB3")], -0.5, 1e-12);
  EXPECT_EQ(symbol_value("NUMBER"), 4.0);
  EXPECT_EQ(symbol_value("VIOLATIONS"), 2.0);
  EXPECT_NEAR(symbol_value("RMS"), std::sqrt((0.25 + 0.04 + 0.04 + 0.25) / 4.0), 1e-12);
  EXPECT_EQ(energy(), e);

  out = run("PRINt THRE=0 CLAS PAIR NORMal END");
  EXPECT_EQ(qvx_test::count(out, "class DEFAULT"), 0);
  EXPECT_EQ(figures(out).size(), 2u);
  EXPECT_EQ(symbol_value("NUMBER"), 2.0);
  EXPECT_EQ(energy(), e);
  const std::vector<R8> pair = figures(out)[0];
  EXPECT_NEAR(pair[1], 1.0, 1e-12);  // calc of HB2
  EXPECT_NEAR(pair[2], 1.2, 1e-12);  // its assigned shift

  out = run("PRINt THRE=0 BOTH END");
  EXPECT_EQ(qvx_test::count(out, "not understood.  Printing all classes"), 1);
  EXPECT_EQ(qvx_test::count(out, "not understood.  Not printing to RMSD"), 1);
  EXPECT_FALSE(lhshif.rmsd);
  EXPECT_EQ(qvx_test::count(out, "RMS error = "), 1);
  out = run("PRINt ALL END");
  EXPECT_EQ(qvx_test::count(out, "print expects THREshold parameter."), 1);
}

TEST_F(Hshift, EraseAndReset) {
  run("OBSE" + sel("2", "H") + " 1.5 END");
  ASSERT_GT(energy(), 0.0);
  testing::internal::CaptureStdout();
  scratc();
  scratc();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " SCRATC-warning: proton chemical shift database erased.\n");
  EXPECT_FALSE(hshift_allocated());
  EXPECT_EQ(energy(), 0.0);
  EXPECT_EQ(ihshift.nshift, 0);
  EXPECT_EQ(ihshif.nclass, 0);
  const std::string out = run("OBSE" + sel("2", "H") + " 1.5 RESEt END");
  EXPECT_EQ(out.find("SCRATC"), std::string::npos);
  EXPECT_TRUE(hshift_allocated());
  EXPECT_EQ(ihshift.nshift, 0);
  EXPECT_EQ(energy(), 0.0);
}

}  // namespace
