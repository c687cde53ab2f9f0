// PICK, PRINt and CONNectivity on small structures built in place, against
// geometry and energies computed here from their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/records.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;
using qvx_test::symbol_value;
using qvx_test::has_line;

// Degrees per radian, from pi rounded to 3.1415926535898, the value that the dihedral energy case
// below also uses.
constexpr R8 DEG = 57.295779513082195;

struct V {
  R8 x, y, z;
};
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
R8 dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
R8 norm(V a) { return std::sqrt(dot(a, a)); }
// Reads the global coordinate arrays, whose atoms count from 1, so the helpers below follow every
// change made by place().
V at(I8 i) { return {coord.X[i], coord.Y[i], coord.Z[i]}; }
R8 dist(I8 i, I8 j) { return norm(sub(at(i), at(j))); }
// Angle at the middle atom j in radians; callers multiply by DEG. Coincident atoms would divide by
// zero.
R8 angle(I8 i, I8 j, I8 k) {
  const V a = sub(at(i), at(j)), b = sub(at(k), at(j));
  return std::acos(dot(a, b) / (norm(a) * norm(b)));
}
// IUPAC torsion angle in radians by the atan2 form.
R8 torsion(I8 i, I8 j, I8 k, I8 l) {
  const V b1 = sub(at(j), at(i)), b2 = sub(at(k), at(j)), b3 = sub(at(l), at(k));
  const V n1 = cross(b1, b2), n2 = cross(b2, b3);
  // The factor norm(b2) puts both arguments on the same scale, the sine and cosine times the
  // lengths of n1 and n2. For the cis atoms 7 to 10 this is atan2(0, 1) = 0.
  return std::atan2(norm(b2) * dot(b1, n2), dot(n1, n2));
}

class Analysis : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    // The interaction groups live in global records that outlast a test, so they are set up only
    // while the first pointer is still zero. A test that changes them has to put them back.
    if (cnsti.PIGPTR[1] == 0) pigrset("INIT");
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    timer.wrnlev = 5;
  }
  // The level is global too; without this, tests that run later in the same program would inherit
  // -6.
  void TearDown() override { timer.bomlev = 0; }

  // n atoms named A1.., segment S, residue 1, masses 12, unbonded.
  static void atoms(I8 n) {
    mtfres();
    imtf.NATOM = n;
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set("S");
      cmtf.RESID[i].set("1");
      cmtf.RESNAME[i].set("RES");
      cmtf.NAME[i].set("A" + std::to_string(i));
      mtf.MASS[i] = 12.0;
    }
    // Runs after the names and masses are filled in and before place(), so a test sets its
    // coordinates on top of the initial atom values.
    atmini(1, n);
    upcod = Upcod{0, 0, 0, 0};  // values are atom-based here
  }
  static void place(I8 i, R8 x, R8 y, R8 z) { coord.X[i] = x, coord.Y[i] = y, coord.Z[i] = z; }
  // Appends to the global bond list; the counter is raised first because entries start at 1. Call
  // atoms() before it. The default constants 300 and 1.53 reappear in the expected energies.
  static void bond(I8 i, I8 j, R8 k = 300.0, R8 b0 = 1.53) {
    const I8 b = ++imtf.NBOND;
    imtf.BOND1[b] = i, imtf.BOND2[b] = j, mtf.BONDFC[b] = k, mtf.BONDEQ[b] = b0;
  }
  // One call adds one cosine term; a second call on the same four atoms makes a multi-term
  // dihedral. The phase is given in degrees and stored in radians.
  static void dihedral(I8 i, I8 j, I8 k, I8 l, R8 fc, I8 n, R8 phase_deg) {
    const I8 t = ++imtf.NPHI;
    imtf.DIHE1[t] = i, imtf.DIHE2[t] = j, imtf.DIHE3[t] = k, imtf.DIHE4[t] = l;
    mtf.DIHEFC[t] = fc, imtf.DIHEPER[t] = n, mtf.DIHEPH[t] = phase_deg / DEG;
  }
  // Periodicity 0 makes the term harmonic, fc times the squared deviation from the phase; a
  // positive n makes it periodic.
  static void improper(I8 i, I8 j, I8 k, I8 l, R8 fc, I8 n, R8 phase_deg) {
    const I8 t = ++imtf.NIMPHI;
    imtf.IMPR1[t] = i, imtf.IMPR2[t] = j, imtf.IMPR3[t] = k, imtf.IMPR4[t] = l;
    mtf.IMPRFC[t] = fc, imtf.IMPRPER[t] = n, mtf.IMPRPH[t] = phase_deg / DEG;
  }

  // Chain 1-2-3-4 with an Urey-Bradley angle, a two-term dihedral and a
  // harmonic improper; 5 and 6 massless and unbonded; 7-10 a cis torsion.
  static void chain() {
    atoms(10);
    place(1, 0, 0, 0);
    place(2, 1.5, 0, 0);
    place(3, 2.0, 1.4, 0);
    place(4, 3.4, 1.6, 0.9);
    place(5, 4, 4, 4);
    place(6, 6, 4, 4);
    // Selecting only these two atoms gives a total mass of zero, which the centre-of-mass error
    // needs.
    mtf.MASS[5] = mtf.MASS[6] = 0.0;
    // The unequal mass tells a mass-weighted centre from a plain mean: atoms 1 and 2 centre on x =
    // 1.0, not 0.75.
    mtf.MASS[2] = 24.0;
    place(7, 0, 1, 5);
    place(8, 0, 0, 5);
    place(9, 1, 0, 5);
    place(10, 1, 1, 5);
    bond(1, 2);
    bond(2, 3, 250.0, 1.45);
    bond(3, 4);
    const I8 t = ++imtf.NTHETA;
    imtf.ANGL1[t] = 1, imtf.ANGL2[t] = 2, imtf.ANGL3[t] = 3;
    mtf.ANGLFC[t] = 50.0, mtf.ANGLEQ[t] = 110.0 / DEG, mtf.UBFC[t] = 20.0, mtf.UBEQ[t] = 2.4;
    dihedral(1, 2, 3, 4, 1.0, 3, 0.0);
    // Same four atoms in reverse order, so a lookup has to match a dihedral from either end and
    // add up both terms.
    dihedral(4, 3, 2, 1, 0.5, 2, 180.0);
    improper(1, 2, 3, 4, 40.0, 0, 10.0);
    improper(7, 8, 9, 10, 1.0, 1, 0.0);
  }

  // Feeds the text as the command stream and returns what the statement printed. Results are left
  // in symbols and global records, so read them before the next run.
  static std::string run(const std::string& text, void (*statement)()) {
    feed(text + "\n");
    testing::internal::CaptureStdout();
    statement();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Analysis, PickBondedObjects) {
  chain();
  const R8 r12 = dist(1, 2), th = angle(1, 2, 3), r13 = dist(1, 3);
  // Both names hold the same torsion, since the dihedral and the improper are defined on the same
  // atoms and differ only in their parameters.
  const R8 phi = torsion(1, 2, 3, 4) * DEG, imp = torsion(1, 2, 3, 4) * DEG;
  // The second dihedral term's minimum nearest to phi: 2 phi + 180 = 180 + 360 k.
  const R8 equi2 = 180.0 * std::round(phi / 180.0);
  const R8 cm2 = (12.0 * 0.0 + 24.0 * 1.5) / 36.0;  // x of the centre of atoms 1 and 2
  // A row marked undefined expects the value 0 together with the error message. Words are printed
  // in capitals and cut to four letters, so BOGUS appears as BOGU.
  struct Case {
    const char* words;
    const char* printed;  // the property as printed
    R8 value;
    bool undefined;
  } cases[] = {
      {"BOND (id 1) (id 5) GEOM", "GEOM", dist(1, 5), false},
      {"BOND (id 1) (id 5) ENER", "ENER", 0.0, true},
      {"BOND (id 2) (id 1) ENERgy", "ENER", 300.0 * (r12 - 1.53) * (r12 - 1.53), false},
      {"BOND (id 3) (id 2) EQUI", "EQUI", 1.45, false},
      {"BOND (id 3) (id 2) CONS", "CONS", 250.0, false},
      {"BOND (id 2) (id 1) DELTa", "DELT", r12 - 1.53, false},
      {"BOND (id 2) (id 1) PERIodicity", "PERI", 0.0, true},
      {"BOND (id 2) (id 1) geometry", "GEOM", r12, false},
      {"BOND (id 2) (id 1) BOGUS", "BOGU", 0.0, true},
      {"ANGLe (id 3) (id 2) (id 1) ENER", "ENER",
       50.0 * (th - 110.0 / DEG) * (th - 110.0 / DEG) + 20.0 * (r13 - 2.4) * (r13 - 2.4), false},
      {"ANGLe (id 1) (id 2) (id 3) GEOM", "GEOM", th * DEG, false},
      {"ANGLe (id 1) (id 2) (id 3) EQUI", "EQUI", 110.0, false},
      {"ANGLe (id 1) (id 2) (id 3) DELT", "DELT", th * DEG - 110.0, false},
      {"DIHE (id 1) (id 2) (id 3) (id 4) GEOM", "GEOM", phi, false},
      {"DIHE (id 1) (id 2) (id 3) (id 4) ENER", "ENER",
       1.0 * (1 + std::cos(3 * phi / DEG)) + 0.5 * (1 + std::cos(2 * phi / DEG + 3.1415926535898)), false},
      {"DIHE (id 1) (id 2) (id 3) (id 4) CONS", "CONS", 0.5, false},
      {"DIHE (id 4) (id 3) (id 2) (id 1) PERI", "PERI", 2.0, false},
      {"DIHE (id 1) (id 2) (id 3) (id 4) EQUI", "EQUI", equi2, false},
      {"DIHE (id 1) (id 2) (id 3) (id 4) DELT", "DELT", equi2 - phi, false},
      {"IMPR (id 1) (id 2) (id 3) (id 4) EQUI", "EQUI", 10.0, false},
      {"IMPR (id 1) (id 2) (id 3) (id 4) DELT", "DELT", -(imp - 10.0), false},
      {"IMPR (id 1) (id 2) (id 3) (id 4) ENER", "ENER", 40.0 * std::pow((imp - 10.0) / DEG, 2), false},
      // cis torsion, one-fold: (phi + 0 - 180)/360 = -0.5 goes to -1, so -180 rather than +180
      {"IMPR (id 7) (id 8) (id 9) (id 10) EQUI", "EQUI", -180.0, false},
      {"IMPR (id 7) (id 8) (id 9) (id 10) DELT", "DELT", -180.0, false},
      {"BOND (id 1:2) (id 3) GEOM", "GEOM", norm(sub(at(3), V{cm2, 0, 0})), false},
      {"BOND (id 1:2) (id 3) ENER", "ENER", 0.0, true},
      {"ANGL (id 1) (id 2) (id 3:4) EQUI", "EQUI", 0.0, true},
  };
  for (const Case& c : cases) {
    const std::string out = run(c.words, pick);
    SCOPED_TRACE(c.words);
    EXPECT_NEAR(symbol_value("RESULT"), c.value, 1e-9) << out;
    // Compares presence with the flag in both directions, so a defined row also fails if the
    // message is printed.
    EXPECT_EQ(out.find(" %PICK-ERR: undefined parameters for picked object") != std::string::npos, c.undefined)
        << out;
    EXPECT_NE(out.find(std::string(" ") + c.printed + "="), std::string::npos) << out;
  }
}

TEST_F(Analysis, PickCentresOfMassAndSelectionErrors) {
  chain();
  std::string out = run("ANGLe (id 1:2) (id 3) (id 4) GEOM", pick);
  EXPECT_TRUE(has_line(out, " PICK: angle between CM of selected atoms")) << out;
  // The centre lands in the first spare slot.
  EXPECT_NEAR(coord.X[11], 1.0, 1e-12);
  out = run("DIHE (id 1) (id 2:3) (id 3) (id 4) GEOM", pick);
  EXPECT_TRUE(has_line(out, " PICK: dihedral between CM of selected atoms")) << out;
  out = run("IMPR (id 1) (id 2:3) (id 3) (id 4) GEOM", pick);
  EXPECT_TRUE(has_line(out, " PICK: improper between CM of selected atoms")) << out;

  // No mass: the slot keeps the weighted sums (0 here), and the statement goes on.
  out = run("BOND (id 5:6) (id 2) GEOM", pick);
  EXPECT_TRUE(has_line(out, " %CMSIND-ERR: total mass of selected atoms zero")) << out;
  // The empty sums put the centre at the origin, and atom 2 lies 1.5 along x from there.
  EXPECT_NEAR(symbol_value("RESULT"), 1.5, 1e-12);

  // Each run starts with fresh symbols: nothing declared leaves $RESULT undefined.
  out = run("BOND (id 1) (none) GEOM", pick);
  EXPECT_TRUE(has_line(out, " %PICK-ERR: zero selection specified")) << out;
  // NaN is how symbol_value reports a symbol that was not declared, so a failed pick must leave no
  // result behind.
  EXPECT_TRUE(std::isnan(symbol_value("RESULT")));
  out = run("FOO (id 1) (id 2) GEOM", pick);
  EXPECT_NE(out.find(" %PICK-ERR: unknown value:"), std::string::npos) << out;
  EXPECT_TRUE(std::isnan(symbol_value("RESULT")));
}

TEST_F(Analysis, PickAddsTheGradientOfTheObject) {
  chain();
  // The pick adds to these arrays, so they are cleared first to leave only its own contribution.
  for (I8 i = 1; i <= 4; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  run("DIHE (id 1) (id 2) (id 3) (id 4) GEOM", pick);
  R8 sum = 0.0, mag = 0.0;
  // The signed sum has to cancel over the four atoms, while the sum of magnitudes shows that
  // something was added at all.
  for (I8 i = 1; i <= 4; ++i) sum += deriv.DX[i], mag += std::fabs(deriv.DX[i]) + std::fabs(deriv.DZ[i]);
  EXPECT_NEAR(sum, 0.0, 1e-12);  // a torsion exerts no net force
  EXPECT_GT(mag, 1e-3);
}

TEST_F(Analysis, RingPuckers) {
  atoms(12);
  for (I8 j = 0; j < 12; ++j) {
    const R8 t = 6.2831853071796 * static_cast<R8>(j) / 6.0;
    // Atoms 1 to 6 form a flat hexagon. Atoms 7 to 12 repeat its x and y one full turn later, with
    // z alternating between 0.25 and -0.25.
    place(j + 1, 1.39 * std::cos(t), 1.39 * std::sin(t), j < 6 ? 0.0 : (j % 2 == 0 ? 0.25 : -0.25));
  }
  std::string out = run("RING (id 1) (id 2) (id 3) (id 4) (id 5) (id 6) GEOM", pick);
  EXPECT_TRUE(has_line(out, " PICK: a    6 membered ring has been selected")) << out;
  // Six atoms have one mode with a phase (m = 2) and, because the count is even, one alternating
  // mode without a phase: two amplitudes, one phase.
  EXPECT_EQ(symbol_value("N_AMPLITUDE"), 2.0);
  EXPECT_EQ(symbol_value("N_PHASE"), 1.0);
  EXPECT_NEAR(symbol_value("AMPLITUDE1"), 0.0, 1e-9);
  EXPECT_NEAR(symbol_value("AMPLITUDE2"), 0.0, 1e-9);
  // The phase of a vanishing mode is expected as exactly 0, not as the angle of rounding noise.
  EXPECT_EQ(symbol_value("PHASE1"), 0.0);
  EXPECT_NE(out.find(" PUCKer=       0.000000       0.000000       0.000000"), std::string::npos) << out;

  // Chair: alternating +-0.25 gives the even-ring term 0.25 sqrt(6) and no m = 2 mode.
  out = run("RING (id 7) (id 8) (id 9) (id 10) (id 11) (id 12) GEOM", pick);
  // Six displacements of 0.25 over sqrt(6) make about 0.612. The absolute value is taken because
  // the sign depends on which atom starts the ring.
  EXPECT_NEAR(std::fabs(symbol_value("AMPLITUDE2")), 0.25 * std::sqrt(6.0), 1e-9);
  EXPECT_NEAR(symbol_value("AMPLITUDE1"), 0.0, 1e-9);

  // An atom selection of two atoms is skipped; the ring is formed by the others.
  out = run("RING (id 1) (id 2:3) (id 4) (id 5) (id 6) (id 1) GEOM", pick);
  EXPECT_TRUE(has_line(out, " %PICK-ERR: selection has to refer to one atom")) << out;
  // What remains is 1, 4, 5, 6 and 1 again; the repeated atom still counts as a member.
  EXPECT_TRUE(has_line(out, " PICK: a    5 membered ring has been selected")) << out;

  const struct {
    const char* words;
    const char* error;
  } bad[] = {
      {"RING (id 1) (id 2) (id 3) GEOM", " %PICK-ERR: \"RING\" requires at least 4 atoms"},
      {"RING (id 1) (id 2) (id 3) (id 4) (id 5) (id 6) (id 7) (id 8) (id 9) (id 10) (id 11) (id 12) GEOM",
       " %PICK-ERR: max. number of atoms in ring exceeded"},
      // more ring selections than atoms: nothing is kept past the room for a ring
      {"RING (id 1) (id 1) (id 1) (id 1) (id 1) (id 1) (id 1) (id 1) (id 1) (id 1) (id 1) (id 1) (id 1) (id 1) "
       "(id 1) (id 1) (id 1) (id 1) (id 1) (id 1) GEOM",
       " %PICK-ERR: max. number of atoms in ring exceeded"},
  };
  for (const auto& b : bad) {
    out = run(b.words, pick);
    // Joined into one string, so the three messages must follow one another directly: a refused
    // ring is emptied and then reported as a zero selection.
    const std::string expect =
        std::string(b.error) + "\n PICK: a    0 membered ring has been selected\n %PICK-ERR: zero selection specified\n";
    EXPECT_NE(out.find(expect), std::string::npos) << out;
  }
}

TEST_F(Analysis, PuckerCountsByRingSize) {
  atoms(11);
  for (I8 n = 4; n <= 11; ++n) {
    std::vector<I8> list;
    for (I8 j = 0; j < n; ++j) {
      const R8 t = 6.2831853071796 * static_cast<R8>(j) / static_cast<R8>(n);
      // The height follows a pure m = 2 wave of amplitude 0.3, so for rings of five or more atoms
      // only the first mode should carry displacement.
      place(j + 1, 1.5 * std::cos(t), 1.5 * std::sin(t), 0.3 * std::cos(2 * t + 0.4));
      list.push_back(j + 1);
    }
    R8 total = 0, amp[MAXPUCKER], phase[MAXPUCKER];
    I8 namp = 0, nphase = 0;
    pucker(n, list.data(), total, namp, amp, nphase, phase);
    // Modes run from m = 2 to (n - 1) / 2, plus the alternating one for even n: 7 atoms give 2
    // amplitudes and 2 phases, 8 give 3 and 2, 4 give 1 and 0.
    EXPECT_EQ(namp, (n - 1) / 2 - 1 + (n % 2 == 0 ? 1 : 0)) << n;
    EXPECT_EQ(nphase, (n - 1) / 2 - 1) << n;
    R8 q2 = 0.0;
    for (I8 k = 0; k < namp; ++k) q2 += amp[k] * amp[k];
    EXPECT_NEAR(std::sqrt(q2), total, 1e-9) << n;  // the modes carry all displacement
    for (I8 k = 0; k < nphase; ++k) EXPECT_TRUE(phase[k] >= 0.0 && phase[k] < 360.0) << n;
    // In a ring of four, m = 2 is itself the alternating mode and scales differently. From five on
    // the amplitude is 0.3 sqrt(n / 2), which is 0.6 for n = 8.
    if (n >= 5) {
      EXPECT_NEAR(amp[0], 0.3 * std::sqrt(static_cast<R8>(n) / 2.0), 1e-9) << n;
    }
  }
}

TEST_F(Analysis, PrintListingsAndTotals) {
  chain();
  // Bond 1-2 deviates by -0.03, 2-3 by about 0.04, 3-4 by about 0.15.
  const R8 d[] = {dist(1, 2) - 1.53, dist(2, 3) - 1.45, dist(3, 4) - 1.53};
  const R8 rms = std::sqrt((d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 3.0);
  std::string out = run("BONDs", print);
  EXPECT_NE(out.find(" (atom-i        |atom-j        )    dist.   equil.   delta    energy   const. \n\n"),
            std::string::npos)
      << out;
  // The energy column is 300 * 0.03 * 0.03 = 0.270.
  EXPECT_TRUE(has_line(out, " (S    1    A1  |S    1    A2  )    1.500    1.530   -0.030    0.270  300.000")) << out;
  EXPECT_EQ(out.find("Number of violations"), std::string::npos) << out;
  // Without a threshold every listed bond counts as a violation, yet the summary line is left out.
  EXPECT_EQ(symbol_value("VIOLATIONS"), 3.0);
  EXPECT_NEAR(symbol_value("RMS"), rms, 1e-12);
  EXPECT_NEAR(symbol_value("RESULT"), rms, 1e-12);

  out = run("THREshold=0.05 BONDs", print);
  // Only bond 3-4, off by about 0.146, exceeds 0.05; bond 2-3 stays below it at about 0.037.
  EXPECT_TRUE(has_line(out, " Number of violations greater    0.050:     1")) << out;
  EXPECT_EQ(symbol_value("VIOLATIONS"), 1.0);
  EXPECT_NEAR(symbol_value("RMS"), rms, 1e-12);  // over all bonds, listed or not

  out = run("ANGLes", print);
  EXPECT_NE(out.find("\n                        Urey-Bradley bond term: " + fF(dist(1, 3), 8, 3) + " " +
                     fF(2.4, 8, 3) + " " + fF(dist(1, 3) - 2.4, 8, 3)),
            std::string::npos)
      << out;

  out = run("DIHEdrals", print);
  // Both terms belong to the same four atoms, and their lines end in force constant and
  // periodicity, 0.5 with 2 and 1.0 with 3.
  EXPECT_EQ(qvx_test::count(out, " (S    1    A"), 2) << out;  // one line per term
  EXPECT_NE(out.find("   0.500   2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   1.000   3\n"), std::string::npos) << out;

  out = run("FOO", print);
  EXPECT_NE(out.find(" %PRINT-ERR: unknown value:"), std::string::npos) << out;
}

TEST_F(Analysis, PrintThresholdsPairsAndEmptyLists) {
  chain();
  place(2, 1.53, 0, 0);  // bond 1-2 on its equilibrium length
  std::string out = run("THREshold=0 BONDs", print);
  // A deviation of exactly 0 is not above the threshold 0, so bond 1-2 drops out and the two
  // others stay.
  EXPECT_EQ(qvx_test::count(out, " (S    1    A"), 2) << out;
  EXPECT_EQ(out.find("Number of violations"), std::string::npos) << out;

  // Two interaction-group pairs that both hold every bond list each bond twice.
  run("INTEraction (all) (all) INTEraction (all) (all) END", pig);
  out = run("BONDs", print);
  // Three bonds in each of two pairs make six lines, and the violation count doubles with them.
  EXPECT_EQ(qvx_test::count(out, " (S    1    A"), 6) << out;
  EXPECT_EQ(symbol_value("VIOLATIONS"), 6.0);
  // Back to a single pair: SetUp leaves existing groups alone, so the doubled pairs would carry
  // over into the checks below and later tests.
  run("INTEraction (all) (all) END", pig);

  // Nothing of the kind: the header, no RMS line, zero symbols.
  out = run("IMPRopers", print);
  // Lowering the counter is enough to empty the bond list; the atoms stay in place.
  imtf.NBOND = 0;
  out = run("BONDs", print);
  // Full equality shows that nothing follows the header.
  EXPECT_EQ(out, " (atom-i        |atom-j        )    dist.   equil.   delta    energy   const. \n\n");
  for (const char* s : {"VIOLATIONS", "RMS", "RESULT"}) EXPECT_EQ(symbol_value(s), 0.0) << s;
}

// Sets are counted over the selected atoms only. An unselected atom links nothing: without atom 7
// the two rings separate, and with the pair 8-9 that makes three sets. An atom without bonds is a
// set of its own.
TEST_F(Analysis, ConnectivitySets) {
  struct Case {
    const char* name;
    I8 natom;
    std::vector<std::pair<I8, I8>> bonds;
    const char* block;
    I8 sets;
  } cases[] = {
      {"no bonds", 5, {}, "SELEction=( id 1:4 ) END", 4},
      {"water", 3, {{1, 2}, {1, 3}}, "END", 1},
      {"chain without its middle", 3, {{1, 2}, {2, 3}}, "SELEction=( not id 2 ) END", 2},
      {"empty selection", 3, {{1, 2}}, "SELEction=( none ) END", 0},
      {"two rings and a bridge", 9, {{1, 2}, {2, 3}, {3, 1}, {4, 5}, {5, 6}, {6, 4}, {3, 7}, {7, 4}, {8, 9}},
       "SELEction=( not id 7 ) END", 3},
  };
  for (const Case& c : cases) {
    // Builds a new structure for each case, so bonds do not pile up from one case to the next.
    atoms(c.natom);
    for (const auto& [i, j] : c.bonds) bond(i, j);
    const std::string out = run(c.block, connec);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(symbol_value("MSET"), static_cast<R8>(c.sets));
    EXPECT_TRUE(has_line(out, " CONNECt: selected atoms form " + fI(c.sets, 6) + " covalently disconnected set(s)"))
        << out;
  }
}

TEST_F(Analysis, ConnectivityOutputsAndListing) {
  atoms(4);
  bond(1, 2), bond(2, 3), bond(3, 4);
  std::string out = run("SELEction=( not id 2 ) SETIDTO=STORE1 NSETTO=STORE2 PRINt=TRUE END", connec);
  // The records hold heap handles, which hp turns into pointers. Index 0 is atom 1 here, unlike
  // the global arrays that start at 1.
  const R8* s1 = hp<R8>(scblck.ptr[1]);
  const R8* s2 = hp<R8>(scblck.ptr[2]);
  // Atom 1 is alone in set 1, atoms 3 and 4 form set 2, and 0 marks atom 2, which was not
  // selected.
  EXPECT_EQ(std::vector<R8>(s1, s1 + 4), (std::vector<R8>{1, 0, 2, 2}));
  // These are set sizes, which happen to equal the set numbers here: one atom in set 1, two in set
  // 2.
  EXPECT_EQ(std::vector<R8>(s2, s2 + 4), (std::vector<R8>{1, 0, 2, 2}));
  EXPECT_NE(out.find("\n\n CONNECt: list of all atoms in set      2\n              (S    1    RES  A3  )\n"
                     "              (S    1    RES  A4  )\n"),
            std::string::npos)
      << out;

  // An unknown property name stores nothing.
  out = run("SETIDTO=STOREX NSETTO=RMSD END", connec);
  EXPECT_NE(out.find(" %CPATPR-ERR:  invalid atom object for this command:"), std::string::npos) << out;
  // Checks that the bad name did not create a store under some other number.
  EXPECT_EQ(scblck.ptr[0] + scblck.ptr[3] + scblck.ptr[9], 0);
  EXPECT_EQ(std::vector<R8>(s1, s1 + 4), (std::vector<R8>{1, 0, 2, 2}));
  // With no selection given all four atoms hang together, so each receives the set size 4.
  EXPECT_EQ(cnstd.RMSD[3], 4.0);  // the other name is still served
}

TEST_F(Analysis, PropertyStoreNames) {
  atoms(2);
  // The values start at index 0 for atom 1, so atom 2 receives 2.0 in each property below.
  const R8 v[2] = {20.45482949774598, 2.0};
  ASSERT_TRUE(cpatpr("VX", v));
  // The given number is divided by the same factor, 20.45482949774598, on its way to internal
  // units, which leaves 1.
  EXPECT_NEAR(deriv.VX[1], 1.0, 1e-12);  // given per ps
  ASSERT_TRUE(cpatpr("XCOMP", v));
  EXPECT_EQ(coordc.XCOMP[2], 2.0);
  ASSERT_TRUE(cpatpr("B", v));
  EXPECT_EQ(coord.B[2], 2.0);
  ASSERT_TRUE(cpatpr("STORE9", v));
  EXPECT_EQ(hp<R8>(scblck.ptr[9])[1], 2.0);
  feed("\n");
  testing::internal::CaptureStdout();
  // A name has to match in full: neither a longer word, a store number outside 1 to 9 nor a
  // shortened name is accepted.
  for (const char* bad : {"BX", "STORE0", "STOR", "XC"}) EXPECT_FALSE(cpatpr(bad, v)) << bad;
  testing::internal::GetCapturedStdout();
}

TEST_F(Analysis, ConnectivityAtomWithThirteenBonds) {
  atoms(14);
  // Bonds atom 1 to each of the atoms 2 to 14, thirteen partners in all.
  for (I8 j = 2; j <= 14; ++j) bond(1, j);
  const std::string out = run("SETIDTO=RMSD END", connec);
  // The message is expected once for the crowded atom, not once per surplus bond.
  EXPECT_EQ(qvx_test::count(out, "IATBMX exceeded"), 1) << out;
  // The run went on: every partner counts.
  EXPECT_EQ(symbol_value("MSET"), 1.0);
  // Atom 14 comes from the last bond added, so its set number 1 shows that the final partner was
  // not dropped.
  EXPECT_EQ(cnstd.RMSD[14], 1.0);
}

}  // namespace
