// Carbon chemical-shift restraints: grid positions, the harmonic and square
// well energies, the table-slope gradient with its wraps, classes, the
// listing, input errors and the erase.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/nmr/cshift.hpp"
#include "engine/nmr/dihedral.hpp"
#include "engine/nmr/missing.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/nmr/backbone_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::atom_of;
using qvx_test::count;
using qvx_test::feed;
using qvx_test::has_line;
using qvx_test::selections;
using qvx_test::symbol_value;

class Carbon : public qvx_test::BackboneBlockTest {
 protected:
  static std::string run(const std::string& text) { return read_block(readcshift, text); }
  static R8 energy() {
    R8 e = 0.0;
    ecshift(e, "ENERGY ");
    return e;
  }
  static std::string entry(I8 r, R8 ca, R8 cb) {
    return " ASSIgn" + selections({{r - 1, "C"}, {r, "N"}, {r, "CA"}, {r, "C"}, {r + 1, "N"}}) + " " +
           std::to_string(ca) + " " + std::to_string(cb) + "\n";
  }
  static std::string coil(I8 r, R8 ca, R8 cb) {
    return " RCOIl (resid " + std::to_string(r) + " and name CA) " + std::to_string(ca) + " " + std::to_string(cb) + "\n";
  }
  static std::string point(I8 p, I8 q, R8 ca, R8 eca, R8 cb, R8 ecb) {
    return " EXPEcted " + std::to_string(p) + " " + std::to_string(q) + " " + std::to_string(ca) + " " +
           std::to_string(eca) + " " + std::to_string(cb) + " " + std::to_string(ecb) + "\n";
  }
  static void clear_gradient() {
    for (I8 i = 0; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  }
  static I8 atom(I8 which, I8 pos) { return hp<I8>(icshif2.atom[which])[pos - 1]; }
};

TEST(CarbonPosition, NearestPointHalvesAwayFromZero) {
  struct Case {
    R8 degrees;
    I8 steps, position;
  } cases[] = {
      {-180.0, 180, 180}, {180.0, 180, 180}, {-179.5, 180, 180},  // 0 counts as the last position
      {-179.0, 180, 1},   {-177.0, 180, 2},  {0.0, 180, 90},      {-178.0, 180, 1},
      {100.0, 36, 28},    {-176.0, 36, 36},   {-175.0, 36, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(cshift_position(c.degrees, c.steps), c.position) << c.degrees;
}

TEST_F(Carbon, HarmonicAndSquareWellEnergies) {
  // Residue 2 at phi -64, psi -46: grid point (58, 67). Observed secondary
  // shifts 3.0 and -1.5; expected 2.0 and -1.0: deviations -1.0 and 0.5.
  qvx_test::set_backbone({-64, -64, -64, -64}, {-46, -46, -46, -46});
  run(coil(2, 52.0, 19.0) + entry(2, 55.0, 17.5));
  EXPECT_EQ(energy(), 0.0);  // no expectation anywhere yet
  struct Case {
    const char* potential;
    R8 err_ca, err_cb, energy;
  } cases[] = {
      {"HARMonic", 0.5, 0.3, 50.0 * (1.0 + 0.25)},  // errors unused
      {"SQUAre", 0.5, 0.3, 50.0 * (0.25 + 0.04)},
      {"SQUAre", 2.0, 0.3, 50.0 * (1.0 + 0.04)},    // CA inside its error still adds its excess squared
      {"SQUAre", 2.0, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    run(std::string("POTEntial ") + c.potential + point(58, 67, 2.0, c.err_ca, -1.0, c.err_cb));
    EXPECT_NEAR(energy(), c.energy, 1e-9) << c.potential << " " << c.err_ca << " " << c.err_cb;
  }
  // A point without expectation gives nothing, even with every neighbour set.
  run("POTEntial HARMonic ZERO" + point(57, 67, 1, 0, 1, 0) + point(59, 67, 1, 0, 1, 0) + point(58, 66, 1, 0, 1, 0) +
      point(58, 68, 1, 0, 1, 0));
  EXPECT_EQ(energy(), 0.0);
  // No random-coil value for the CA atom: the restraint adds nothing.
  run(point(58, 67, 2.0, 0, -1.0, 0) + entry(3, 55.0, 17.5));
  EXPECT_NEAR(energy(), 62.5, 1e-9);
}

TEST_F(Carbon, GradientFollowsTheTableSlopesAcrossTheWrap) {
  // phi 180 is position 180, whose upper phi neighbour is position 1; psi -46 is 67.
  const I8 phi[4] = {atom_of(1, "C"), atom_of(2, "N"), atom_of(2, "CA"), atom_of(2, "C")};
  const I8 psi[4] = {atom_of(2, "N"), atom_of(2, "CA"), atom_of(2, "C"), atom_of(3, "N")};
  const R8 per = 180.0 * 0.15915494309189498;
  struct Case {
    const char* potential;
    const char* points;
    R8 wca, wcb;            // deviations (harmonic) or excesses (square well), signed
    R8 pca, pcb, sca, scb;  // table slopes along phi and psi, per step
  } cases[] = {
      // Deviations -1.0 and 0.5.
      {"HARM", " EXPE 179 67 1.0 0 -2.0 0 EXPE 1 67 2.6 0 -0.4 0 EXPE 180 66 1.5 0 -1.0 0", -1.0, 0.5, 0.8, 0.8,
       0.5, 0.0},
      // Square well, errors 0.5 and 0.3: excesses -0.5 and 0.2; missing psi neighbours.
      {"SQUA", " EXPE 179 67 1.0 0 -2.0 0 EXPE 1 67 2.6 0 -0.4 0", -0.5, 0.2, 0.8, 0.8, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    qvx_test::set_backbone({-64, 180, -64, -64}, {-46, -46, -46, -46});
    run("RESEt POTEntial " + std::string(c.potential) + coil(2, 52.0, 19.0) + entry(2, 55.0, 17.5) +
        point(180, 67, 2.0, 0.5, -1.0, 0.3) + c.points);
    clear_gradient();
    const R8 e = energy();
    EXPECT_NEAR(e, 50.0 * (c.wca * c.wca + c.wcb * c.wcb), 1e-9) << c.points;
    std::vector<R8> got;
    for (I8 i = 1; i <= imtf.NATOM; ++i) got.insert(got.end(), {deriv.DX[i], deriv.DY[i], deriv.DZ[i]});
    clear_gradient();
    const Dihedral tphi = dihedral(coord.X, coord.Y, coord.Z, phi[0], phi[1], phi[2], phi[3], DihedralSign::iupac);
    const Dihedral tpsi = dihedral(coord.X, coord.Y, coord.Z, psi[0], psi[1], psi[2], psi[3], DihedralSign::iupac);
    const R8 dphi = 100.0 * (c.wca * c.pca + c.wcb * c.pcb) * per, dpsi = 100.0 * (c.wca * c.sca + c.wcb * c.scb) * per;
    add_dihedral_gradient(tphi, dphi, phi[0], phi[1], phi[2], phi[3], deriv.DX, deriv.DY, deriv.DZ);
    add_dihedral_gradient(tpsi, dpsi, psi[0], psi[1], psi[2], psi[3], deriv.DX, deriv.DY, deriv.DZ);
    R8 norm = 0.0;
    for (I8 i = 1; i <= imtf.NATOM; ++i) {
      const std::size_t k = static_cast<std::size_t>(3 * (i - 1));
      EXPECT_NEAR(got[k], deriv.DX[i], 1e-9) << c.potential << " atom " << i;
      EXPECT_NEAR(got[k + 1], deriv.DY[i], 1e-9) << c.potential << " atom " << i;
      EXPECT_NEAR(got[k + 2], deriv.DZ[i], 1e-9) << c.potential << " atom " << i;
      norm += std::fabs(got[k]);
    }
    EXPECT_GT(norm, 1.0);
  }
  // No gradient in analysis mode, and the expected shifts are kept.
  clear_gradient();
  R8 e = 0.0;
  ecshift(e, "ANALYZE");
  EXPECT_EQ(deriv.DX[atom_of(2, "CA")], 0.0);
  EXPECT_EQ(hp<R8>(icshif2.calc_ca)[0], 2.0);
  EXPECT_EQ(hp<R8>(icshif2.calc_cb)[0], -1.0);
}

TEST_F(Carbon, ClassesInsertAndKeepTheirForceConstants) {
  qvx_test::set_backbone({-64, -64, -64, -64}, {-46, -46, -46, -46});
  // Class 1 (AAAA), then BBBB and an empty CCCC, DDDD; AAAA again takes a second entry.
  run(coil(2, 52.0, 19.0) + coil(3, 52.0, 19.0) + point(58, 67, 2.0, 0, -1.0, 0) + "CLASsification AAAA" +
      entry(2, 55.0, 17.5) + " CLASsification BBBB FORCe 10" + entry(3, 55.0, 17.5) +
      " CLASsification CCCC FORCe 1000 CLASsification DDDD FORCe 20" + entry(2, 55.0, 17.5) +
      " CLASsification AAAA" + entry(3, 54.0, 17.5));
  ASSERT_EQ(icshif1.count, 4);
  EXPECT_EQ(icshif1.end[0], 2);
  EXPECT_EQ(icshif1.end[1], 3);
  EXPECT_EQ(icshif1.end[2], 3);
  EXPECT_EQ(icshif1.end[3], 4);
  EXPECT_EQ(atom(2, 1), atom_of(2, "CA"));
  EXPECT_EQ(atom(2, 2), atom_of(3, "CA"));  // inserted at the end of class 1
  EXPECT_EQ(hp<R8>(icshif2.obs_ca)[1], 54.0);
  EXPECT_EQ(atom(2, 3), atom_of(3, "CA"));
  EXPECT_EQ(hp<R8>(icshif2.obs_ca)[2], 55.0);
  // Deviations (-1, 0.5) for the 55.0 entries, (0, 0.5) for the 54.0 one.
  EXPECT_NEAR(energy(), 50.0 * 1.25 + 50.0 * 0.25 + 10.0 * 1.25 + 20.0 * 1.25, 1e-9);
  const std::string out = run("PRINt THREshold 0.1");
  EXPECT_EQ(count(out, "class AAAA    "), 1) << out;
  EXPECT_EQ(count(out, "class CCCC"), 0);
  EXPECT_TRUE(has_line(out, "class DDDD    "));
  // An eleventh class is refused.
  const std::string more = run("CLAS EEEE CLAS FFFF CLAS GGGG CLAS HHHH CLAS IIII CLAS JJJJ CLAS KKKK");
  EXPECT_EQ(count(more, "Too many chem shift classes."), 1) << more;
  EXPECT_EQ(icshif1.nclass, 10);
}

TEST_F(Carbon, ListingOfShiftsAndMissingValues) {
  std::string out = run("PRINt THREshold=0.5");
  const std::vector<std::string> empty = {
      "The following Ca or Cb delta secondary",
      "shifts are greater than the cutoff (-99.99 = no expectation):",
      "(Ca) (obsCa) (rcoilCa) (obsdeltaCa) (calcdeltaCa) (deltadeltaCa)",
      "     (obsCb) (rcoilCb) (obsdeltaCb) (calcdeltaCb) (deltadeltaCb)",
      "class DEFAULT ",
      "RMS Ca error =           0.000",
      "RMS Cb error =           0.000",
      "#violations> 0.50 =     0. of     0. Ca+Cb chemical shifts",
  };
  for (const std::string& line : empty) EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  // The set-up declares the marker of no expectation, so that input can name it.
  EXPECT_EQ(symbol_value("NOEXPECTATION"), 1.0000000200408773e20);
  qvx_test::set_backbone({-64, -64, -64, -64}, {-46, -46, -46, -46});
  // Residue 2 with everything; residue 3 without a random-coil value.
  run(coil(2, 52.0, 19.0) + point(58, 67, 2.0, 0, -1.0, 0) + entry(2, 55.0, 17.5) + entry(3, 56.0, 0.0));
  out = run("PRINt THREshold=0.7");
  EXPECT_TRUE(has_line(out, "A   2   ALA CA   55.00 52.00  3.00  2.00 -1.00 17.50 19.00 -1.50 -1.00  0.50")) << out;
  EXPECT_TRUE(has_line(out, "A   3   ALA CA   56.00-99.99-99.99  2.00-99.99  0.00-99.99-99.99 -1.00-99.99")) << out;
  EXPECT_TRUE(has_line(out, "RMS Ca error =           1.000"));
  EXPECT_TRUE(has_line(out, "RMS Cb error =           0.500"));
  EXPECT_TRUE(has_line(out, "#violations> 0.70 =     2. of     2. Ca+Cb chemical shifts"));
  EXPECT_EQ(symbol_value("NUMBER"), 3.0);  // observed shifts above 0
  EXPECT_EQ(symbol_value("VIOLATIONS"), 2.0);
  EXPECT_EQ(symbol_value("RMSCA"), 1.0);
}

TEST_F(Carbon, InputErrorsAndResetRestoreTheDefaults) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"EXPEcted 181 1 1 1 1 1", "phi not in range 1..PHISTEPS. Assuming posn 1."},
      {"EXPEcted 1 0 1 1 1 1", "psi not in range 1..PSISTEPS. Assuming posn 1."},
      {"POTEntial FLAT", "unknown potential. Using square well."},
      {"PRINt LIMIT", "print expects THREshold parameter."},
      {"PRINt THREshold=-1", "cutoff must be positive."},
      {"PHIStep 0", "step count must be from 1 to a grid that fits; steps kept."},
  };
  for (const Case& c : cases) {
    const std::string out = run(c.text);
    EXPECT_EQ(count(out, c.error), 1) << c.text << "\n" << out;
  }
  EXPECT_EQ(icshif1.type, 1);
  EXPECT_EQ(hp<R8>(icshif2.exp_ca)[0], 1.0);  // both out-of-range points went to (1, 1)
  std::string out = run("NREStraints 1 ASSIgn" + selections({{1, "C"}, {2, "N"}, {2, "CA"}, {9, "C"}, {3, "N"}}) +
                        " 1 1" + entry(2, 55, 17) + entry(3, 55, 17));
  EXPECT_EQ(count(out, "exceeded allocation for carbon chemical shifts-restraints"), 1) << out;
  EXPECT_EQ(count(out, "no atoms in one or more selections. Ignoring this entry."), 1);
  EXPECT_EQ(icshif1.count, 1);
  // PSIStep gives a new grid of missing values.
  run("PSIStep 36");
  EXPECT_EQ(icshif1.psisteps, 36);
  EXPECT_TRUE(is_missing(hp<R8>(icshif2.exp_ca)[0]));
  run("RESEt");
  EXPECT_EQ(icshif1.count, 0);
  EXPECT_EQ(icshif1.capacity, 500);
  EXPECT_EQ(icshif1.phisteps * icshif1.psisteps, 180 * 180);
  EXPECT_EQ(icshif1.type, 2);
  EXPECT_EQ(dcshif.force[0], 50.0);
}

TEST_F(Carbon, EraseReturnsToNotSetUp) {
  EXPECT_FALSE(cshift_allocated());
  run("");
  EXPECT_TRUE(cshift_allocated());  // set up, though empty: the erase warns
  scrcsft();
  EXPECT_FALSE(cshift_allocated());
  EXPECT_EQ(energy(), 0.0);
}

}  // namespace
