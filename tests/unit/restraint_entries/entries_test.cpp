// Restraint entries whose number fails to read: every entry reader stores the
// entries around it and nothing for it, as it already does for an entry with
// an empty selection. Each case runs one statement with the good entries
// alone, with a bad entry (a bad word, or a number that is not finite)
// between them, and with an empty selection in place of the bad entry; the
// listing (on the print unit) and the term's energy must be those of the good
// entries alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/nmr/backbone_fixture.hpp"
#include "tests/unit/noe/dispatch.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::count;

constexpr I8 RESIDUES = 6;

// Six residues N CA CB C with distinct phi (all between -90 and 0, so that a
// two-step grid puts every one on its first phi point) and psi, then the
// metal frame of residue 7: M at (20 0 0) with MZ, MX, MY on its unit axes.
void build() {
  mtfres();
  static const char* const backbone[] = {"N", "CA", "CB", "C"};
  static const char* const frame[] = {"M", "MZ", "MX", "MY"};
  const I8 n = 4 * RESIDUES + 4;
  for (I8 i = 1; i <= n; ++i) {
    const bool metal = i > 4 * RESIDUES;
    cmtf.SEGID[i].set("A");
    cmtf.RESID[i].set(std::to_string((i - 1) / 4 + 1));
    cmtf.RESNAME[i].set(metal ? "PAR" : "ALA");
    cmtf.NAME[i].set(metal ? frame[(i - 1) % 4] : backbone[(i - 1) % 4]);
  }
  imtf.NATOM = n;
  atmini(1, n);
  qvx_test::set_backbone({-50, -60, -70, -80, -55, -65}, {-45, -40, -35, -30, -25, -20});
  const R8 axes[4][3] = {{20, 0, 0}, {20, 0, 1}, {21, 0, 0}, {20, 1, 0}};
  for (I8 k = 0; k < 4; ++k) {
    const I8 i = 4 * RESIDUES + 1 + k;
    coord.X[i] = axes[k][0];
    coord.Y[i] = axes[k][1];
    coord.Z[i] = axes[k][2];
  }
  for (I8 i = 0; i <= n; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
}

std::string atom(int r, const char* name) { return "(resid " + std::to_string(r) + " and name " + name + ")"; }
std::string phi(int r) { return atom(r - 1, "C") + atom(r, "N") + atom(r, "CA") + atom(r, "C"); }
std::string psi(int r) { return atom(r, "N") + atom(r, "CA") + atom(r, "C") + atom(r + 1, "N"); }
std::string carbon(int r) { return phi(r) + atom(r + 1, "N"); }
const std::string FRAME = "(name M) (name MZ) (name MX) (name MY) ";
const std::string NOWHERE = "(name QQ)";  // selects no atom

struct Case {
  std::string name;
  std::string open;    // the statement and what its entries need first
  std::string good1, bad, good2;
  std::string empty;   // the entry with an empty selection; none for grid points
  std::string close;   // listing and END
  std::string term;    // energy term flag
  std::string read_error;
  std::string stored;  // the listing's count of the two good entries ("" when it has none)
  std::string empty_text;  // what the reader says of an empty selection today ("" for nothing)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const char* const REAL = "real number expected";

std::vector<Case> cases() {
  const std::string carb = "CARBon PHIStep 1 PSIStep 1 EXPEcted 1 1 1.0 0.1 2.0 0.1 RCOIl (name CA) 50.0 40.0\n";
  const std::string carb_assign = "ASSIgn " + carbon(2) + " 52.0 41.0\nASSIgn " + carbon(3) + " 53.0 42.0\nASSIgn " +
                                  carbon(4) + " 54.0 43.0\n";
  const std::string prot_observed = "OBSErved " + atom(2, "CB") + " 4.5 OBSErved " + atom(3, "CB") +
                                    " 4.6 OBSErved " + atom(4, "CB") + " 4.7\n";
  const std::string andb_entry = [] {
    std::string s;
    for (int r : {2, 3}) s += "ASSIgn " + phi(r) + psi(r) + atom(r, "N") + atom(r, "CA") + atom(r, "C") + "\n";
    return s;
  }();
  const std::string ani_close = "PRINt THREshold 0 ALL END";
  const std::string no_atoms = "no atoms in one or more selections. Ignoring this entry.";
  const std::string j_couplings = " of      2 J-couplings";
  return {
      // A dropped entry keeps the peak number it took, so the listing's
      // numbers are given.
      {"Noe", "NOE", "ASSIgn " + atom(2, "CB") + atom(4, "CB") + " 1.0 0.1 0.1 PEAK 1",
       "ASSIgn " + atom(3, "CB") + atom(5, "CB") + " 1.0 abc 0.1",
       "ASSIgn " + atom(2, "N") + atom(5, "N") + " 1.0 0.1 0.1 PEAK 2",
       "ASSIgn " + NOWHERE + atom(5, "CB") + " 1.0 0.1 0.1", "PRINt THREshold=0 ? END", "NOE", REAL,
       " NOE: total number of restraints:     2 partitioned into      1 classes",
       " %NOESET-INFO: One of the two selections has no atoms."},
      {"NoeItem", "NOE", "ASSIgn " + atom(2, "CB") + atom(4, "CB") + " 1.0 0.1 0.1 PEAK 7",
       "ASSIgn " + atom(3, "CB") + atom(5, "CB") + " 1.0 0.1 0.1 WEIGht abc",
       "ASSIgn " + atom(2, "N") + atom(5, "N") + " 1.0 0.1 0.1 PEAK 8", "", "PRINt THREshold=0 ? END", "NOE", REAL,
       " NOE: total number of restraints:     2 partitioned into      1 classes", ""},
      {"Coupling", "COUPling", "ASSIgn " + phi(2) + " 5.0 0.5", "ASSIgn " + phi(3) + " abc 0.5",
       "ASSIgn " + phi(4) + " 7.0 0.5", "ASSIgn " + NOWHERE + atom(3, "N") + atom(3, "CA") + atom(3, "C") + " 6.0 0.5",
       "PRINt THREshold 0 ALL END", "COUP", REAL, j_couplings, no_atoms},
      {"OneBond", "ONEBond", "ASSIgn " + phi(2) + psi(2) + " 140.0 0.5", "ASSIgn " + phi(3) + psi(3) + " 141.0 abc",
       "ASSIgn " + phi(4) + psi(4) + " 142.0 0.5", "ASSIgn " + phi(3) + NOWHERE + atom(3, "CA") + atom(3, "C") +
       atom(4, "N") + " 141.0 0.5", "PRINt THREshold 0 END", "ONEB", REAL, j_couplings, no_atoms},
      {"CarbonAssign", carb, "ASSIgn " + carbon(2) + " 52.0 41.0", "ASSIgn " + carbon(3) + " abc 42.0",
       "ASSIgn " + carbon(4) + " 54.0 43.0", "ASSIgn " + phi(3) + NOWHERE + " 53.0 42.0", "PRINt THREshold 0 END",
       "CARB",
       REAL, " of     4. Ca+Cb chemical shifts", no_atoms},
      {"CarbonExpected",
       "CARBon PHIStep 2 PSIStep 1 RCOIl (name CA) 50.0 40.0\nASSIgn " + carbon(2) + " 52.0 41.0\nASSIgn " +
           carbon(3) + " 53.0 42.0",
       "EXPEcted 1 1 1.0 0.1 2.0 0.1", "EXPEcted 1 1 1.5 0.1 abc 0.1", "EXPEcted 2 1 3.0 0.1 4.0 0.1", "",
       "PRINt THREshold 0 END", "CARB", REAL, " of     4. Ca+Cb chemical shifts", ""},
      {"CarbonGridPosition", "CARBon PHIStep 2 PSIStep 1 RCOIl (name CA) 50.0 40.0\nASSIgn " + carbon(2) + " 52.0 41.0",
       "EXPEcted 1 1 1.0 0.1 2.0 0.1", "EXPEcted abc 1 1.5 0.1 2.5 0.1", "EXPEcted 2 1 3.0 0.1 4.0 0.1", "",
       "PRINt THREshold 0 END", "CARB", "integer number expected", " of     2. Ca+Cb chemical shifts", ""},
      {"CarbonRandomCoil", carb, "RCOIl " + atom(2, "CA") + " 51.0 41.0", "RCOIl " + atom(3, "CA") + " abc 42.0",
       "RCOIl " + atom(4, "CA") + " 53.0 43.0", "RCOIl " + NOWHERE + " 1.0 1.0", carb_assign + "PRINt THREshold 0 END",
       "CARB", REAL, " of     6. Ca+Cb chemical shifts", ""},
      {"ProtonObserved", "PROTonshifts RCOIl (all) 4.0", "OBSErved " + atom(2, "CB") + " 4.5",
       "OBSErved " + atom(3, "CB") + " abc", "OBSErved " + atom(4, "CB") + " 4.7", "OBSErved " + NOWHERE + " 4.6",
       "PRINt THREshold 0 ALL NORMal END", "PROT", REAL, "", "no atoms selected.  Ignoring entry."},
      {"ProtonRandomCoil", "PROTonshifts RCOIl (all) 4.0", "RCOIl " + atom(2, "CB") + " 4.1",
       "RCOIl " + atom(3, "CB") + " abc", "RCOIl " + atom(4, "CB") + " 4.3", "RCOIl " + NOWHERE + " 9.0",
       prot_observed + "PRINt THREshold 0 ALL NORMal END", "PROT", REAL, "", ""},
      {"AngleDatabase", "ANGLedb SIZE ANGLe 2 1\n" + andb_entry, "EXPEcted 1 1 100.0", "EXPEcted 1 1 abc",
       "EXPEcted 2 1 120.0", "", "PRINt THREshold 0 ALL END", "ANDB", REAL, "", ""},
      {"Conformation", "RAMA SIZE ONED 2\nASSIgn " + phi(2) + "\nASSIgn " + phi(3), "EXPEcted 1 2.0", "EXPEcted 1 abc",
       "EXPEcted 2 3.0", "", "PRINt THREshold 0 ALL END", "RAMA", REAL, "", ""},
      {"Diffusion", "DANIsotropy COEFficients 10.0 1.5 0.3 600.0 60.0",
       "ASSIgn " + FRAME + atom(2, "N") + atom(2, "CA") + " 0.0 0.1",
       "ASSIgn " + FRAME + atom(3, "N") + atom(3, "CA") + " abc 0.1",
       "ASSIgn " + FRAME + atom(4, "N") + atom(4, "CA") + " 0.2 0.1",
       "ASSIgn " + FRAME + atom(3, "N") + NOWHERE + " 0.1 0.1", ani_close, "DANI", REAL, "",
       "Error with atom selection"},
      {"Susceptibility", "SANIsotropy", "ASSIgn " + FRAME + atom(2, "N") + atom(2, "CA") + " 1.0 0.1",
       "ASSIgn " + FRAME + atom(3, "N") + atom(3, "CA") + " 1.1 abc",
       "ASSIgn " + FRAME + atom(4, "N") + atom(4, "CA") + " 1.2 0.1",
       "ASSIgn " + FRAME + NOWHERE + atom(3, "CA") + " 1.1 0.1", ani_close, "SANI", REAL, "",
       "Error with atom selection"},
      {"VectorAngle", "VEAN", "ASSIgn " + atom(2, "N") + atom(2, "CA") + atom(3, "N") + atom(3, "CA") + " 30 10 150 10",
       "ASSIgn " + atom(3, "N") + atom(3, "CA") + atom(4, "N") + atom(4, "CA") + " 30 10 abc 10",
       "ASSIgn " + atom(4, "N") + atom(4, "CA") + atom(5, "N") + atom(5, "CA") + " 20 10 160 10",
       "ASSIgn " + atom(3, "N") + NOWHERE + atom(4, "N") + atom(4, "CA") + " 30 10 150 10", ani_close, "VEAN", REAL, "",
       "Error with atom selection"},
      {"PseudocontactShift", "XPCS", "ASSIgn " + FRAME + atom(2, "CB") + " 0.5 0.01",
       "ASSIgn " + FRAME + atom(3, "CB") + " abc 0.01", "ASSIgn " + FRAME + atom(4, "CB") + " 0.7 0.01",
       "ASSIgn " + FRAME + NOWHERE + " 0.6 0.01", ani_close, "XPCS", REAL, "", "Error with atom selection"},
      {"DipolarCoupling", "XRDC", "ASSIgn " + FRAME + atom(2, "N") + atom(2, "CA") + " 2.0 0.01",
       "ASSIgn " + FRAME + atom(3, "N") + atom(3, "CA") + " 3.0 abc",
       "ASSIgn " + FRAME + atom(4, "N") + atom(4, "CA") + " 4.0 0.01",
       "ASSIgn " + FRAME + NOWHERE + atom(3, "CA") + " 3.0 0.01", ani_close, "XRDC", REAL, "",
       "Error with atom selection"},
      {"CrossCorrelation", "XCCR", "ASSIgn (name M) " + atom(2, "N") + atom(2, "CA") + " 1.0 0.01",
       "ASSIgn (name M) " + atom(3, "N") + atom(3, "CA") + " abc 0.01",
       "ASSIgn (name M) " + atom(4, "N") + atom(4, "CA") + " 3.0 0.01",
       "ASSIgn (name M) " + atom(3, "N") + NOWHERE + " 2.0 0.01", ani_close, "XCCR", REAL, "",
       "Error with atom selection"},
      {"DipolarAngle", "XANGle", "ASSIgn " + atom(2, "N") + atom(2, "CA") + " 30.0 40.0 0.01",
       "ASSIgn " + atom(3, "N") + atom(3, "CA") + " 35.0 abc 0.01",
       "ASSIgn " + atom(4, "N") + atom(4, "CA") + " 50.0 60.0 0.01",
       "ASSIgn " + atom(3, "N") + NOWHERE + " 35.0 45.0 0.01", ani_close, "XANG", REAL, "",
       "Error with atom selection"},
      {"DihedralRestraint", "RESTraints DIHEdral", "ASSIgn " + phi(2) + " 10.0 -100.0 5.0 2",
       "ASSIgn " + phi(3) + " 10.0 -100.0 5.0 abc", "ASSIgn " + phi(4) + " 10.0 -120.0 5.0 2",
       "ASSIgn " + atom(2, "C") + atom(3, "N") + atom(3, "CA") + NOWHERE + " 10.0 -100.0 5.0 2", "? END", "CDIH",
       "integer number expected",
       " Total number of dihedral angle restraints=     2", " %CSTRAN-ERR: selection has to contain exactly one atom."},
  };
}

struct Outcome {
  std::string out, listing;
  R8 energy = 0.0;
};

// One run of the case with these entries from a fresh engine; the listing
// goes to a file of its own.
Outcome run(const Case& c, const std::string& entries) {
  static int n = 0;
  const std::string listing = qvx_test::scratch_dir() + "/entries" + std::to_string(++n) + ".lis";
  engine_reset();
  build();
  qvx_test::feed("SET PRINt-file=" + listing + " END\n" + c.open + "\n" + entries + "\n" + c.close +
                 "\nFLAGs EXCLude * INCLude " + c.term + " END\nENERgy END\nSTOP\n");
  Outcome r;
  r.out = qvx_test::statement_loop(qvx_test::module_statement, nullptr);
  r.energy = qvx_test::symbol_value(c.term);
  engine_reset();  // closes the listing
  r.listing = qvx_test::slurp(listing);
  return r;
}

class Entries : public testing::TestWithParam<Case> {};

TEST_P(Entries, BadNumberDropsTheEntryAsAnEmptySelectionDoes) {
  const Case& c = GetParam();
  const Outcome good = run(c, c.good1 + "\n" + c.good2);
  ASSERT_NE(good.energy, 0.0) << good.out;
  EXPECT_EQ(count(good.out, "-ERR"), 0) << good.out;
  if (!c.stored.empty()) {
    EXPECT_EQ(count(good.listing, c.stored), 1) << good.listing;
  }

  // The read error alone is reported; the listing and the energy are those
  // of the good entries. A word that is not a finite number fails as any
  // other bad word does.
  for (const char* word : {"abc", "NaN", "-Inf", "1e400"}) {
    std::string entry = c.bad;
    entry.replace(entry.find("abc"), 3, word);
    const Outcome bad = run(c, c.good1 + "\n" + entry + "\n" + c.good2);
    EXPECT_EQ(count(bad.out, c.read_error), 1) << word << "\n" << bad.out;
    EXPECT_EQ(count(bad.out, "-ERR"), 1) << word << "\n" << bad.out;
    EXPECT_EQ(bad.listing, good.listing) << word;
    EXPECT_DOUBLE_EQ(bad.energy, good.energy) << word;
  }

  if (c.empty.empty()) return;
  const Outcome empty = run(c, c.good1 + "\n" + c.empty + "\n" + c.good2);
  if (c.empty_text.empty()) {
    EXPECT_EQ(count(empty.out, "-ERR"), 0) << empty.out;
  } else {
    EXPECT_EQ(count(empty.out, c.empty_text), 1) << empty.out;
  }
  EXPECT_EQ(empty.listing, good.listing);
  EXPECT_DOUBLE_EQ(empty.energy, good.energy);
}

INSTANTIATE_TEST_SUITE_P(Readers, Entries, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
