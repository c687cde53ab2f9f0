// The angle database: classes kept as runs, grid positions, the harmonic
// restraint of bond and torsion angles, the table-slope derivatives, the
// listing, input errors and the erase.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/nmr/angledb.hpp"
#include "engine/nmr/dihedral.hpp"
#include "engine/nmr/missing.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/nmr/backbone_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/support/gradient_check.hpp"

namespace {

using namespace qvx;
using qvx_test::atom_of;
using qvx_test::count;
using qvx_test::feed;
using qvx_test::has_line;
using qvx_test::phi_psi;
using qvx_test::selections;
using qvx_test::symbol_value;

constexpr R8 DEG = 0.017453292519943334;

class AngleDb : public qvx_test::BackboneBlockTest {
 protected:
  static std::string run(const std::string& text) { return read_block(readangledb, text); }
  static R8 energy() {
    R8 e = 0.0;
    eangledb(e, "ENERGY ");
    return e;
  }
  // Bond angle N-CA-C of residue r, restrained on its phi and psi.
  static std::string angle_entry(I8 r) {
    return " ASSIgn" + phi_psi(r) + selections({{r, "N"}, {r, "CA"}, {r, "C"}});
  }
  // The torsion psi of residue r, restrained on its phi and psi.
  static std::string psi_entry(I8 r) { return " ASSIgn" + phi_psi(r) + selections({{r, "N"}, {r, "CA"}, {r, "C"}, {r + 1, "N"}}); }
  static I8 atom(I8 which, I8 pos) { return hp<I8>(iangledb2.atom[which])[pos - 1]; }
  static void clear_gradient() {
    for (I8 i = 0; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  }
  static std::vector<R8> gradient() {
    std::vector<R8> g;
    for (I8 i = 1; i <= imtf.NATOM; ++i) g.insert(g.end(), {deriv.DX[i], deriv.DY[i], deriv.DZ[i]});
    return g;
  }
};

TEST_F(AngleDb, ClassesKeepTheirEntriesTogether) {
  // Before any CLASsification an entry belongs to class 1, an angle class of 11 selections.
  std::string out = run(angle_entry(2) + " DEBUg");
  EXPECT_TRUE(has_line(out, "NANGLEDBS =     1")) << out;
  EXPECT_TRUE(has_line(out, "NANGLEDBCLASSES =     1"));
  run("RESEt CLASsification A" + angle_entry(2) + angle_entry(3) + " CLASsification B" + angle_entry(2) +
      " CLASsification A" + angle_entry(2));
  out = run("DEBUg");
  EXPECT_TRUE(has_line(out, "NANGLEDBS =     4")) << out;
  EXPECT_TRUE(has_line(out, "NANGLEDBCLASSES =     2"));
  EXPECT_TRUE(has_line(out, "CLASS, NDX =    1    3"));
  EXPECT_TRUE(has_line(out, "CLASS, NDX =    2    4"));
  // A, A, A, B: the third A entry went before B's (vertex CA of residues 2, 3, 2, 2).
  const I8 k[4] = {atom(9, 1), atom(9, 2), atom(9, 3), atom(9, 4)};
  EXPECT_EQ(k[0], atom_of(2, "CA"));
  EXPECT_EQ(k[1], atom_of(3, "CA"));
  EXPECT_EQ(k[2], atom_of(2, "CA"));
  EXPECT_EQ(k[3], atom_of(2, "CA"));
  EXPECT_EQ(atom(1, 2), atom_of(3, "N"));
  // A new class starts empty at the table's end.
  run("CLASsification C");
  EXPECT_EQ(iangledb1.end[2], 4);
}

TEST(AngleDbPosition, TruncatesTowardZeroAndWrapsOnce) {
  const R8 none[3] = {0.0, 0.0, 0.0}, turn[3] = {0.0, 360.0 * DEG, 0.0}, shift[3] = {0.0, 0.0, 10.0 * DEG};
  const R8 far[3] = {0.0, 0.0, 1080.0 * DEG};  // beyond one wrap: still a grid point
  struct Case {
    R8 degrees;
    const R8* phase;
    I8 steps, position;
  } cases[] = {
      {-175.0, none, 36, 20},  // x = -17.5, truncated to -17: position -16, wrapped
      {5.0, none, 36, 1},
      {-5.0, none, 36, 1},     // x between -1 and 0
      {-175.0, turn, 36, 19},  // 185 degrees
      {355.0, none, 36, 36},
      {-5.0, shift, 36, 1},    // 5 degrees after the offset
      {179.0, none, 1, 1},
      {-175.0, far, 36, 19},  // 905 degrees: 185
  };
  for (const Case& c : cases)
    EXPECT_EQ(angledb_position(c.degrees * DEG, c.phase, c.steps), c.position) << c.degrees;
}

TEST_F(AngleDb, HarmonicInTheBondOrTorsionAngle) {
  qvx_test::set_backbone({-65, -65, -65, -65}, {-60, -60, -60, -60}, 112.0);
  run("SIZE ANGLe 1 1 EXPEcted 1 1 110.0 FORCe 1.0" + angle_entry(2));
  EXPECT_NEAR(energy(), 0.0012184696791468343, 1e-12);  // (2 degrees)^2
  struct Case {
    const char* settings;
    R8 energy;
  } cases[] = {
      {"PHASe 0 0 0 0 0 0 0 360 0 EXPEcted 1 1 300.0", 0.0},  // -60 compared as 300
      {"PHASe 0 0 0 0 0 0 0 360 0 EXPEcted 1 1 290.0", 2.5 * std::pow(10 * DEG, 2)},
      {"PHASe 0 0 0 0 0 0 0 0 0 EXPEcted 1 1 300.0", 2.5 * std::pow(360 * DEG, 2)},
      {"ZERO", 0.0},  // no expected value: nothing
  };
  for (const Case& c : cases) {
    run("RESEt SIZE DIHEdral 1 1 FORCe 2.5 " + std::string(c.settings) + psi_entry(2));
    EXPECT_NEAR(energy(), c.energy, 1e-12) << c.settings;
  }
  // An angle entry whose class became a dihedral one has no torsion to restrain.
  run("RESEt SIZE ANGLe 1 1 EXPEcted 1 1 100.0" + angle_entry(2) + " SIZE DIHEdral 1 1 EXPEcted 1 1 100.0");
  EXPECT_EQ(energy(), 0.0);
}

TEST_F(AngleDb, GradientsWithoutTableSlopes) {
  qvx_test::set_backbone({-65, -70, -120, -65}, {-40, 130, 150, -60}, 108.0);
  run("SIZE ANGLe 1 1 EXPEcted 1 1 115.0 FORCe 3.0" + angle_entry(2) + angle_entry(3) +
      " CLASsification T SIZE DIHEdral 1 1 EXPEcted 1 1 100.0 FORCe 0.7" + psi_entry(3) +
      " CLASsification U SIZE DIHEdral 1 1 PHASe 0 0 0 0 0 0 0 360 0 EXPEcted 1 1 200.0" +
      " ASSIgn" + phi_psi(2) + selections({{2, "CB"}, {2, "CA"}, {2, "C"}, {3, "N"}}));
  ASSERT_EQ(iangledb1.count, 4);
  qvx_test::expect_gradient(energy, 1e-6, qvx_test::Tolerance::relative);
}

TEST_F(AngleDb, TableSlopesPullOnPhiAndPsi) {
  // phi -65 and psi -45 of residue 2 fall on grid point (31, 33) of 36 x 36.
  const std::string grid = "SIZE ANGLe 36 36 FORCe 2.0 DERIvatives ON EXPEcted 31 33 100.0 ";
  struct Case {
    const char* points;  // neighbours of (31, 33)
    const char* potential;
    R8 dphi, dpsi;       // expected slopes in degrees per step
  } cases[] = {
      {"EXPE 30 33 95 EXPE 32 33 107 EXPE 31 32 90 EXPE 31 34 104", "HARM", 6.0, 7.0},
      {"EXPE 32 33 107 EXPE 31 32 90", "HARM", 7.0, 10.0},  // one-sided beside missing ones
      {"EXPE 31 34 104", "HARM", 0.0, 4.0},
      // Square well, error 0.1 rad: psi neighbours lowered, not below 0; phi ones kept.
      {"EXPE 30 33 95 EXPE 32 33 107 EXPE 31 32 3 EXPE 31 34 104", "SQUA", 6.0,
       (104.0 - 0.1 / DEG - 0.0) / 2.0},
  };
  const I8 phi[4] = {atom_of(1, "C"), atom_of(2, "N"), atom_of(2, "CA"), atom_of(2, "C")};
  const I8 psi[4] = {atom_of(2, "N"), atom_of(2, "CA"), atom_of(2, "C"), atom_of(3, "N")};
  for (const Case& c : cases) {
    qvx_test::set_backbone({-65, -65, -65, -65}, {-45, -45, -45, -45}, 108.0);
    run("RESEt ERROr 0.1 POTEntial " + std::string(c.potential) + " " + grid + c.points + angle_entry(2) +
        " DERIvatives OFF");
    clear_gradient();
    const R8 e = energy();
    const std::vector<R8> plain = gradient();
    run("DERIvatives ON");
    clear_gradient();
    EXPECT_EQ(energy(), e);  // the energy stays k D^2
    const R8 d = 108.0 * DEG - 100.0 * DEG;
    ASSERT_NEAR(e, 2.0 * d * d, 1e-12) << c.points;
    // The slopes' pull on phi and psi, per radian: degrees per step times 36 / (2 pi).
    const R8 per = 36.0 * 0.15915494309189498 * DEG;
    clear_gradient();
    const Dihedral tphi = dihedral(coord.X, coord.Y, coord.Z, phi[0], phi[1], phi[2], phi[3], DihedralSign::iupac);
    const Dihedral tpsi = dihedral(coord.X, coord.Y, coord.Z, psi[0], psi[1], psi[2], psi[3], DihedralSign::iupac);
    add_dihedral_gradient(tphi, -4.0 * d * c.dphi * per, phi[0], phi[1], phi[2], phi[3], deriv.DX, deriv.DY, deriv.DZ);
    add_dihedral_gradient(tpsi, -4.0 * d * c.dpsi * per, psi[0], psi[1], psi[2], psi[3], deriv.DX, deriv.DY, deriv.DZ);
    const std::vector<R8> pull = gradient();
    clear_gradient();
    energy();
    const std::vector<R8> full = gradient();
    for (std::size_t i = 0; i < full.size(); ++i)
      EXPECT_NEAR(full[i], plain[i] + pull[i], 1e-12 * (1.0 + std::fabs(full[i]))) << c.points << " element " << i;
  }
}

TEST_F(AngleDb, ListingByClassAndType) {
  qvx_test::set_backbone({-65, -65, -65, -65}, {-60, -60, -60, -60}, 112.0);
  // Angle classes A (two entries) and E (none), dihedral class B, angle class C
  // whose grid lacks the entry's point.
  const std::string setup = "CLASsification A SIZE ANGLe 1 1 EXPEcted 1 1 110.0" + angle_entry(2) + angle_entry(3) +
                            " CLASsification E SIZE ANGLe 1 1 CLASsification B SIZE DIHEdral 1 1 EXPEcted 1 1 -50" +
                            psi_entry(2) + " CLASsification C SIZE ANGLe 36 36" + angle_entry(2);
  run(setup);
  const std::string head = "(atom K)(atom P)(atom T)(equil)(cur)(delta)(phi)(psi)(energy)";
  std::string out = run("PRINt THREshold=1.5 TYPE ANGLe");
  const std::vector<std::string> want = {
      "The following angle database entries",
      "have energies greater than the cutoff:",
      "angle class A                   ",
      head,
      "A   2   ALA CA  A   2   ALA C   A   2   ALA C     110.00  112.00    2.00  -65.00  -60.00    0.00",
      "A   3   ALA CA  A   3   ALA C   A   3   ALA C     110.00  112.00    2.00  -65.00  -60.00    0.00",
      "angle class E                   ",
      head,
      "angle class C                   ",
      head,
      "A   2   ALA CA  A   2   ALA C   A   2   ALA C   ********  112.00********  -65.00  -60.00    0.00",
      "RMS deviation (deg) = ********",
      "number of viols =    3.0",
  };
  for (const std::string& line : want) EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  EXPECT_EQ(count(out, "torsion class"), 0);
  EXPECT_EQ(symbol_value("NUMBER"), 3.0);
  EXPECT_EQ(symbol_value("VIOLATIONS"), 3.0);
  // A threshold of 2.5 degrees passes the 2-degree deviations; a class by name.
  out = run("PRINt THREshold=2.5 CLASs A");
  EXPECT_TRUE(has_line(out, "RMS deviation (deg) =    2.000")) << out;
  EXPECT_TRUE(has_line(out, "number of viols =    0.0"));
  out = run("PRINt THREshold=5.0 TYPE TORSion");
  EXPECT_TRUE(has_line(out, "torsion class B                   ")) << out;
  EXPECT_EQ(count(out, "angle class"), 0);
  EXPECT_NEAR(symbol_value("RMS"), 10.0, 1e-9);
  // An empty table still announces class 1.
  out = run("RESEt PRINt THREshold=1 ALL");
  EXPECT_TRUE(has_line(out, "angle class DEFAULT             ")) << out;
  EXPECT_TRUE(has_line(out, "RMS deviation (deg) =    0.000"));
}

TEST_F(AngleDb, InputErrorsKeepTheTableSound) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"SIZE TORSion 18 18", "Not understood.  Assuming dihedral."},
      {"EXPEcted 37 1 120.0", "phi not in range 1..PHISTEPS. Assuming posn 1."},
      {"DERIvatives MAYBE", "Must be on or off."},
      {"POTEntial FLAT", "unknown potential. Using square well."},
      {"PRINt LIMIT", "print expects THREshold parameter."},
      {"PRINt THREshold=-1 NONE", "cutoff must be positive."},
      {"PRINt THREshold=1 TYPE BOTH", "unknown type.  Assuming torsion."},
      {"PRINt THREshold=1 CLASs NOSUCH", "unknown class. Using first."},
      {"PRINt THREshold=1 NONE", "Expected ALL or CLASs."},
      {"SIZE ANGLe 0 5", "step counts must be from 1 to a grid that fits; size kept."},
  };
  for (const Case& c : cases) {
    const std::string out = run(c.text);
    EXPECT_EQ(count(out, c.error), 1) << c.text << "\n" << out;
  }
  // The effects: a dihedral class of 18 x 18 whose point (1, 1) holds 120 degrees.
  run("RESEt SIZE TORSion 18 18 EXPEcted 37 1 120.0 DERIvatives OFFSET");
  EXPECT_EQ(iangledb1.type[0], 2);
  EXPECT_EQ(iangledb1.n1[0], 18);
  EXPECT_DOUBLE_EQ(hp<R8>(iangledb1.grid[0])[0], 120.0 * DEG);
  EXPECT_TRUE(is_missing(hp<R8>(iangledb1.grid[0])[1]));
  EXPECT_FALSE(langledb.derivatives[0]);
  run("DERIvatives ONE");
  EXPECT_TRUE(langledb.derivatives[0]);
  // PHASe of a dihedral class reads nine corrections.
  std::string out = run("PHASe 1 2 3 4 5 6 7 8 9");
  EXPECT_TRUE(has_line(out, "   0.122   0.140   0.157")) << out;
  // A selection of no atom drops the entry; a full table reads it and drops it.
  out = run("RESEt NREStraints 1 ASSIgn" + phi_psi(2) + selections({{2, "N"}, {2, "CA"}, {9, "C"}}));
  EXPECT_EQ(count(out, "no atoms in one or more selections. Ignoring this entry."), 1) << out;
  EXPECT_EQ(iangledb1.count, 0);
  out = run(angle_entry(2) + angle_entry(3) + " DEBUg");
  EXPECT_EQ(count(out, "Too many assignments."), 1) << out;
  EXPECT_EQ(count(out, "Out of space"), 1);
  EXPECT_TRUE(has_line(out, "NANGLEDBS =     1"));
  // NREStraints keeps what is stored and refuses less room than that.
  run("NREStraints 3" + angle_entry(3));
  EXPECT_EQ(iangledb1.count, 2);
  EXPECT_EQ(atom(2, 1), atom_of(2, "CA"));
  out = run("NREStraints 1");
  EXPECT_EQ(iangledb1.capacity, 3);
}

TEST_F(AngleDb, EraseLeavesNoEntries) {
  EXPECT_FALSE(angledb_allocated());
  EXPECT_EQ(energy(), 0.0);
  run("SIZE ANGLe 1 1 EXPEcted 1 1 100.0" + angle_entry(2));
  EXPECT_GT(energy(), 0.0);
  scrangdb();
  EXPECT_FALSE(angledb_allocated());
  EXPECT_EQ(energy(), 0.0);
  // The next statement starts from the set-up values.
  run("DEBUg");
  EXPECT_EQ(iangledb1.count, 0);
  EXPECT_EQ(iangledb1.capacity, 5000);
}

}  // namespace
