// Harmonic, z-harmonic, dihedral and planarity restraints, the torsion kernel and FIX.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/restraints.hpp"
#include "engine/energy/terms.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/support/gradient_check.hpp"

namespace {

using namespace qvx;
using qvx_test::expect_gradient;
using qvx_test::feed;
using qvx_test::symbol_value;
using qvx_test::has_line;

// Pair 1's code array, which the energy driver reads, lives for the whole run.
class Pairs : public testing::Environment {
 public:
  // PIGPTR[1] is nonzero once the array exists. SetUp makes the same check, so the first test
  // allocates the array, later tests reuse it, and a run that never allocated has nothing to free.
  void TearDown() override {
    if (cnsti.PIGPTR[1] != 0) pigrset("FREE");
  }
};
// The static initializer registers the environment before main runs. GoogleTest then owns the
// object, calls its TearDown after the last test and deletes it, so nothing here may delete it.
testing::Environment* const pairs_env = testing::AddGlobalTestEnvironment(new Pairs);

// The engine keeps its state in globals that outlive a fixture object. Each test therefore starts
// from reset settings and four fresh atoms, and leaves the restraint lists empty for the next one.
class Restraints : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    if (cnsti.PIGPTR[1] == 0) pigrset("INIT");
    eneini();
    cstres();
    cdiini();
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    timer.wrnlev = 5;
    build(4);
  }
  // The error level goes back to 0 here because SetUp lowered it for the test's own commands. The
  // dihedral and plane lists are emptied as well, or their entries would carry over into whichever
  // test runs next.
  void TearDown() override {
    timer.bomlev = 0;
    cdihp(0);
    cdiini();
    plnfin();
    plninr();
  }
  // Atoms count from 1. Names repeat every four atoms and the residue number rises with them: atom
  // 5 gets (5 - 1) / 4 + 1 = residue 2 and the name C1. Selections by name alone are therefore
  // unique only when n is at most 4.
  static void build(I8 n) {
    mtfres();
    static const char* const names[] = {"C1", "C2", "O3", "C4"};
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set("A");
      cmtf.RESID[i].set(std::to_string((i - 1) / 4 + 1));
      cmtf.RESNAME[i].set("TST");
      cmtf.NAME[i].set(names[(i - 1) % 4]);
    }
    imtf.NATOM = n;
    atmini(1, n);
    // With the reference positions at the origin, the coordinates given to place() are also the
    // displacement from the reference, so expected energies can be read straight off them.
    for (I8 i = 1; i <= n; ++i) {
      coord.X[i] = coord.Y[i] = coord.Z[i] = 0.0;
      cnstd.REFX[i] = cnstd.REFY[i] = cnstd.REFZ[i] = 0.0;
    }
    clear_gradient();
  }
  // The energy terms add to the gradient arrays, so a test that checks absolute values has to
  // start from zero. The loop bound is NATOM, which build() therefore sets before calling this.
  static void clear_gradient() {
    for (I8 i = 0; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  }
  static void place(I8 i, R8 x, R8 y, R8 z) {
    coord.X[i] = x;
    coord.Y[i] = y;
    coord.Z[i] = z;
  }
  // Feeds one command text to a parser routine and returns what it printed. The text must hold
  // everything the statement reads, up to its closing END. Effects on the engine's globals remain
  // for the caller to check.
  static std::string run(const std::string& text, void (*statement)()) {
    feed(text + "\n");
    testing::internal::CaptureStdout();
    statement();
    return testing::internal::GetCapturedStdout();
  }
  // Evaluates the harmonic term with whatever exponent and normal the last HARMonic statement left
  // in the globals. The arrays are passed from element 1, where the first atom is. The gradient is
  // added to deriv as a side effect, and the signature lets expect_gradient call it.
  static R8 harm() {
    R8 e = 0.0;
    ecnstr(e, cnstd.REFX + 1, cnstd.REFY + 1, cnstd.REFZ + 1, cnstd.HARMONIC + 1, imtf.NATOM, cnsti.HEXPO,
           cnstl.HPLANAR != 0, cnstp.HNORMAL);
    return e;
  }
  static R8 zhar() {
    R8 e = 0.0;
    ezharm(e, cnstd.ZHARMONIC + 1, imtf.NATOM, cnsti.ZHEXPO, cnstp.ZMAX, cnstp.ZMIN);
    return e;
  }
};

TEST_F(Restraints, HarmonicIsotropicPlanarAndExponentForms) {
  // The planar form uses only the displacement along the unit normal and the constant's magnitude:
  // 10 * 3^2 = 90 with slope 2 * 10 * 3 = 60, and nothing in x. The isotropic form keeps the sign:
  // -10 * (1 + 9) = -100. With exponent 3 and dz = -2 the plane gives 10 * (-8) = -80 and slope 3
  // * 10 * 4 = 120. Exponent 0 leaves the constant as energy and no slope.
  struct Case {
    R8 k;
    I8 expo;
    bool planar;
    R8 dx, dz, energy, gx, gz;
  } cases[] = {
      {10.0, 2, false, 1.0, 0.0, 10.0, 20.0, 0.0},
      {-10.0, 2, true, 1.0, 3.0, 90.0, 0.0, 60.0},
      {-10.0, 2, false, 1.0, 3.0, -100.0, -20.0, -60.0},
      {-10.0, 3, true, 0.0, -2.0, -80.0, 0.0, 120.0},  // odd exponent below the plane
      {10.0, 0, false, 1.0, 3.0, 10.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    build(4);
    // A zero normal has to switch the planar form off: the third case follows a planar one and
    // differs from it only in expecting the isotropic result.
    run(std::string("HARMonic EXPOnent=") + std::to_string(c.expo) +
            (c.planar ? " NORMal-vector=( 0 0 2 )" : " NORMal-vector=( 0 0 0 )") + " END",
        rstran);
    cnstd.HARMONIC[1] = c.k;
    place(1, c.dx, 0.0, c.dz);
    EXPECT_DOUBLE_EQ(harm(), c.energy) << c.k << " " << c.expo;
    EXPECT_DOUBLE_EQ(deriv.DX[1], c.gx);
    EXPECT_DOUBLE_EQ(deriv.DZ[1], c.gz);
  }
  EXPECT_TRUE(qterm(HARM));
}

TEST_F(Restraints, HarmonicBlockQueryAndOnTargetAtoms) {
  // The vector (0 3 4) has length 5 and is listed as 0.6 and 0.8, so the statement normalises it.
  // No exponent is given, and the listing shows the value 2 that SetUp leaves.
  std::string out = run("HARMonic NORMal-vector=( 0 3 4 ) ? END", rstran);
  EXPECT_TRUE(has_line(out, " HARM: exponent=  2")) << out;
  EXPECT_TRUE(has_line(out, "       plane defined by the normal vector   0.000   0.600   0.800")) << out;
  cnstd.HARMONIC[2] = 5.0;  // at its reference position
  EXPECT_EQ(harm(), 0.0);
  EXPECT_EQ(deriv.DX[2], 0.0);
  out = run("BOGUS", rstran);
  EXPECT_NE(out.find("Unkown Restraints Option."), std::string::npos) << out;
}

// The constants have opposite signs and the exponent is odd, so a sign lost in either the energy
// or the slope would show. The second check repeats this for displacements projected on a tilted
// normal.
TEST_F(Restraints, HarmonicGradientMatchesEnergy) {
  cnsti.HEXPO = 3;
  cnstd.HARMONIC[1] = 4.0;
  cnstd.HARMONIC[2] = -2.0;
  place(1, 0.3, -0.7, 1.1);
  place(2, 1.0, 0.5, -0.4);
  expect_gradient(harm, 1e-5);
  run("HARMonic NORMal-vector=( 1 1 1 ) END", rstran);
  expect_gradient(harm, 1e-5);
}

TEST_F(Restraints, ZharmonicWellAndFacePush) {
  // A positive constant acts only outside the well: z = 12 with the face at 10 gives 5 * 2^2 = 20.
  // A negative one pushes atoms inside it towards the face nearer their mean. For z = 2 and 4 that
  // is -10: 5 * 12^2 + 5 * 14^2 = 1700. For z = 7 and 8 in 0..10 it is the upper face: 5 * 9 + 5 *
  // 4 = 65.
  struct Case {
    R8 zmin, zmax, k1, z1, k2, z2, energy, g1, g2;
  } cases[] = {
      {-10, 10, 5, 12, 0, 0, 20, 20, 0},
      {-10, 10, 5, 10, 0, 0, 0, 0, 0},         // on the face
      {-10, 10, -5, 2, -5, 4, 1700, 120, 140},  // mean 3 below half the width: lower face
      {0, 10, -5, 7, -5, 8, 65, -30, -20},
      {0, 10, -5, 7, -5, 30, 45, -30, 0},      // the outside atom counts toward the mean only
      {0, 0, 5, -3, 0, 0, 45, -30, 0},
  };
  for (const Case& c : cases) {
    build(4);
    run("ZHARmonic ZMIN=" + std::to_string(c.zmin) + " ZMAX=" + std::to_string(c.zmax) + " END", rstran);
    cnstd.ZHARMONIC[1] = c.k1;
    cnstd.ZHARMONIC[2] = c.k2;
    place(1, 0, 0, c.z1);
    place(2, 0, 0, c.z2);
    deriv.DX[1] = deriv.DY[2] = 7.0;  // earlier terms' gradient stays
    EXPECT_DOUBLE_EQ(zhar(), c.energy) << c.z1 << " " << c.z2;
    EXPECT_DOUBLE_EQ(deriv.DZ[1], c.g1);
    EXPECT_DOUBLE_EQ(deriv.DZ[2], c.g2);
    EXPECT_EQ(deriv.DX[1], 7.0);
    EXPECT_EQ(deriv.DY[2], 7.0);
  }
  EXPECT_TRUE(qterm(ZHAR));
  EXPECT_TRUE(has_line(run("ZHARmonic EXPOnent=4 ? END", rstran), " ZHAR: exponent=  4"));
}

// A chain C1-C2-O3-C4 at phi = -90 degrees.
void chain() {
  // The middle bond lies along y, C1 stands off it along x and C4 along z, which makes the torsion
  // a right angle. Only atoms 1 to 4 are written, so build() must have created them.
  coord.X[1] = 1.6, coord.Y[1] = 0, coord.Z[1] = 0;
  coord.X[2] = 0, coord.Y[2] = 0, coord.Z[2] = 0;
  coord.X[3] = 0, coord.Y[3] = 1.4, coord.Z[3] = 0;
  coord.X[4] = 0, coord.Y[4] = 1.4, coord.Z[4] = 1.5;
}

// Holds the arguments of a single torsion for the kernel, which takes them by address. The
// defaults describe a harmonic restraint (period 0, exponent 2) with constant 10 on atoms 1 to 4;
// angles are in radians.
struct One {
  I8 i = 1, j = 2, k = 3, l = 4, per = 0, expo = 2;
  R8 force = 10.0, phase = 0.0, range = 0.0;
  I8 codes[4] = {0, 0, 0, 0};
  R8 eval(std::string_view form, std::string_view mode = "NOAN") {
    R8 e1 = 0, e2 = 0;
    etor(e1, e2, &i, &j, &k, &l, codes, 1, &force, &per, &phase, form, &range, &expo, mode, 1.0, 0.0);
    return e1;
  }
};
// This is a global because expect_gradient calls a function without arguments: a test fills it in,
// and torsion_energy() then evaluates it for every displaced geometry.
One torsion;
R8 torsion_energy() { return torsion.eval("GENERAL"); }

TEST_F(Restraints, TorsionKernelFormsAndAnalysis) {
  chain();
  const R8 deg = DG2RAD;
  // Period 0 is harmonic outside the range: phi = -90 is 10 degrees from -80, and a range of 5
  // leaves 5. Other periods give force * (1 + cos(n * phi + phase)): for n = 3 the cosine of -270
  // degrees is 0, giving 10; for n = 1 with phase 90 it is 1, giving 20.
  struct Case {
    I8 per;
    R8 phase, range, energy;
  } cases[] = {
      {0, -80 * deg, 5 * deg, 10 * std::pow(5 * deg, 2)},
      {0, -85 * deg, 10 * deg, 0.0},  // inside the flat bottom
      {0, 170 * deg, 0.0, 10 * std::pow(100 * deg, 2)},  // -90 - 170 wraps to +100
      {3, 0.0, 0.0, 10.0},
      {1, 90 * deg, 0.0, 20.0},
      {-2, 30 * deg, 0.0, 10 * (1 + std::cos(180 * deg + 30 * deg))},  // cos(-2 phi + delta)
  };
  for (const Case& c : cases) {
    torsion = One{};
    torsion.per = c.per;
    torsion.phase = c.phase;
    torsion.range = c.range;
    EXPECT_NEAR(torsion.eval("GENERAL"), c.energy, 1e-12) << c.per << " " << c.phase;
    expect_gradient(torsion_energy, 1e-5);
  }
  // In analysis mode the kernel leaves its findings in pickc, in degrees although the inputs are
  // radians. DELT is the part of the deviation beyond the range, 10 - 5 = 5, not the full 10.
  torsion = One{};
  torsion.phase = -80 * deg;
  torsion.range = 5 * deg;
  torsion.eval("GENERAL", "ANAL");
  EXPECT_NEAR(pickc.GEOM, -90.0, 1e-9);
  EXPECT_NEAR(pickc.DELT, 5.0, 1e-9);
  EXPECT_NEAR(pickc.EQUI, -80.0, 1e-9);
  torsion.codes[0] = torsion.codes[1] = torsion.codes[2] = torsion.codes[3] = 1;  // all in the first set only
  EXPECT_EQ(torsion.eval("GENERAL"), 0.0);
  // Periodic analysis: the nearest minimum of n = 2, delta = 0 from -90 is -90 itself.
  torsion = One{};
  torsion.per = 2;
  torsion.eval("NORMAL", "ANAL");
  EXPECT_NEAR(pickc.EQUI, -90.0, 1e-9);
  EXPECT_NEAR(pickc.DELT, 0.0, 1e-9);
}

// With three atoms on a line the first plane has no normal and phi is undefined. The phase of 1
// radian matters: treating phi as 0 would give an energy of 10 rather than 0. The periodic form is
// only required to stay finite.
TEST_F(Restraints, DegenerateHarmonicTorsionContributesNothing) {
  chain();
  place(3, -1.4, 0.0, 0.0);  // C1, C2, O3 collinear
  torsion = One{};
  torsion.phase = 1.0;
  EXPECT_EQ(torsion.eval("GENERAL"), 0.0);
  torsion.per = 1;
  EXPECT_TRUE(std::isfinite(torsion.eval("GENERAL")));
}

// Like run(), but the dihedral parser needs a work array with one integer per atom. It is taken
// from the engine's heap for this call and has to be released with the same size it was allocated
// with.
std::string dihedral(const std::string& body) {
  feed(body + "\n");
  testing::internal::CaptureStdout();
  I8 p = allhp(integ4(imtf.NATOM));
  rstdih(hp<I8>(p));
  frehp(p, integ4(imtf.NATOM));
  return testing::internal::GetCapturedStdout();
}

const std::string ASSIGN = "ASSIgn ( name C1 ) ( name C2 ) ( name O3 ) ( name C4 ) ";

TEST_F(Restraints, DihedralListingAndEnergy) {
  chain();
  // The four numbers after the selections are constant, equilibrium angle, range and exponent. The
  // range of -5 is listed as 5, so its sign is dropped. The energy is 10 * (5 degrees in
  // radians)^2 = 0.076.
  const std::string out = dihedral(ASSIGN + "10.0 -80.0 -5.0 2 ? END");
  EXPECT_TRUE(qterm(CDIH));
  EXPECT_TRUE(has_line(out, " ========================================")) << out;
  EXPECT_TRUE(has_line(out, " A    1    TST  C1  ")) << out;
  EXPECT_TRUE(has_line(out, " Dihedral=  -90.000  Energy=    0.076 C=   10.000 Equil=  -80.000 Delta=    5.000"))
      << out;
  EXPECT_TRUE(has_line(out, " Range=   5.000 Exponent=  2")) << out;
  EXPECT_TRUE(has_line(out, " RMS deviation=   5.000")) << out;
  EXPECT_EQ(symbol_value("VIOLATIONS"), 1.0);
  EXPECT_EQ(symbol_value("NUMBER"), 1.0);
  EXPECT_NEAR(symbol_value("RMS"), 5.0, 1e-9);
  EXPECT_EQ(out.find("Number of violations"), std::string::npos);

  enaccm.QETERM[BOND] = enaccm.QETERM[ANGL] = enaccm.QETERM[DIHE] = enaccm.QETERM[IMPR] = 0;
  enaccm.QETERM[VDW] = enaccm.QETERM[ELEC] = 0;
  energy();
  EXPECT_NEAR(dener.ETERM[CDIH], 10 * std::pow(5 * DG2RAD, 2), 1e-12);
  // The scale applies to restraints already stored, so the same entry now gives twice the energy.
  // RESEt then removes the entry and also turns the term off.
  dihedral("SCALe=2.0 END");
  energy();
  EXPECT_NEAR(dener.ETERM[CDIH], 20 * std::pow(5 * DG2RAD, 2), 1e-12);
  dihedral("RESEt END");
  EXPECT_FALSE(qterm(CDIH));
  EXPECT_EQ(cnsti.CDINUM, 0);
}

TEST_F(Restraints, DihedralSelectionErrorsDropTheEntryAndKeepTheStreamInStep) {
  chain();
  // The second selection picks four atoms, so no entry is stored. The numbers 1 2 3 2 must still
  // be consumed, or they would be taken for keywords; that NASSign=400 takes effect afterwards
  // shows they were.
  const std::string out = dihedral("ASSIgn ( name C1 ) ( all ) ( name O3 ) ( name C4 ) 1 2 3 2 NASSign=400 END");
  EXPECT_TRUE(has_line(out, " %CSTRAN-ERR: selection has to contain exactly one atom.")) << out;
  EXPECT_EQ(cnsti.CDINUM, 0);
  EXPECT_EQ(cnsti.CDIMAX, 400);
}

// The third entry must not overwrite the last slot. The heap arrays count from 0, so index 1 is
// the second entry, with constant 2 and its angle stored in radians.
TEST_F(Restraints, FullDihedralListRefusesTheNewEntry) {
  chain();
  dihedral("NASSign=2 " + ASSIGN + "1 10 0 2 " + ASSIGN + "2 20 0 2 END");
  const std::string out = dihedral(ASSIGN + "3 30 0 2 END");
  EXPECT_TRUE(has_line(out, " %CSTRAN-ERR: allocation for assignments exceeded")) << out;
  EXPECT_NE(out.find("exceeded allocation for assigments"), std::string::npos);
  EXPECT_EQ(cnsti.CDINUM, 2);
  EXPECT_EQ(hp<R8>(cnsti.CDIFORCE)[1], 2.0);
  EXPECT_NEAR(hp<R8>(cnsti.CDIEQ)[1], 20 * DG2RAD, 1e-15);
  // NASSign equal to the capacity keeps the entries; another value empties the lists.
  dihedral("NASSign=2 END");
  EXPECT_EQ(cnsti.CDINUM, 2);
  const std::string resized = dihedral("NASSign=5 END");
  EXPECT_TRUE(has_line(resized, " RSTDIH: allocating space for       5 assignments.")) << resized;
  EXPECT_EQ(cnsti.CDINUM, 0);
}

TEST_F(Restraints, PartitionsWorkingSetAndTestListing) {
  build(8);
  chain();
  for (I8 i = 5; i <= 8; ++i) place(i, coord.X[i - 4], coord.Y[i - 4], coord.Z[i - 4] + 5.0);
  std::string body;
  const std::string sel = "ASSIgn ( resid 1 and name C1 ) ( resid 1 and name C2 ) ( resid 1 and name O3 ) "
                          "( resid 1 and name C4 ) ";
  // All four restraints act on the same torsion and differ only in their constants, 1 to 4. Each
  // then contributes its constant times (5 degrees)^2, and the sum tells which of them was left
  // out.
  for (int r = 0; r < 4; ++r) body += sel + std::to_string(r + 1) + " -80 5 2\n";
  std::string out = dihedral(body + "PARTition=4 END");
  for (const char* line : {" For set   1 there are     1 dihedral angle restraints.",
                           " For set   4 there are     1 dihedral angle restraints."})
    EXPECT_TRUE(has_line(out, line)) << out;
  out = dihedral("CV=2 ? END");
  EXPECT_TRUE(has_line(out, " Working set   2 containing     3 dihedral angle restraints.")) << out;
  EXPECT_TRUE(has_line(out, " $$$$$$$$$$$$$$$$$$ working set $$$$$$$$$$$$$$$$$$$$$$$$$$$$$$")) << out;
  EXPECT_TRUE(has_line(out, " $$$$$$$$$$$$$$$$$$$$ test set (TEST=    2)  $$$$$$$$$$$$$$$$$$$$$$")) << out;
  EXPECT_EQ(symbol_value("NUMBER"), 3.0);
  EXPECT_EQ(symbol_value("TEST_VIOLATIONS"), 1.0);
  enaccm.QETERM[BOND] = enaccm.QETERM[ANGL] = enaccm.QETERM[DIHE] = enaccm.QETERM[IMPR] = 0;
  enaccm.QETERM[VDW] = enaccm.QETERM[ELEC] = 0;
  energy();
  EXPECT_NEAR(dener.ETERM[CDIH], (1 + 3 + 4) * std::pow(5 * DG2RAD, 2), 1e-12);  // restraint 2 held out
  out = dihedral("PARTition=0 END");
  EXPECT_TRUE(has_line(out, " Data are not partitioned or partitioning removed.")) << out;
  EXPECT_EQ(cnsti.CDITEST, 0);
}

// With no restraints the three sets stay empty, so every draw fails and is repeated until the
// limit. The loop steps p past each match, or find would return the same position again.
TEST_F(Restraints, PartitioningNothingGivesUpAfterTenTrials) {
  const std::string out = dihedral("PARTition=3 END");
  std::size_t trials = 0;
  for (std::size_t p = 0; (p = out.find("New trial...", p)) != std::string::npos; ++p) ++trials;
  EXPECT_EQ(trials, 10u);
  EXPECT_NE(out.find("Unable to partition the dihedral data within ten trials"), std::string::npos);
}

// Every draw lists every set, and more sets than slots can never all be filled:
// such a request is refused instead of printing without end.
TEST_F(Restraints, PartitionsBeyondTheSlotsAreRefused) {
  dihedral("NASSign=2 END");
  const std::string out = dihedral("PARTition=3 END");
  EXPECT_TRUE(has_line(out, " %DIHEDRAL-ERR: more PARTitions than slots (NASSign); partitions kept.:")) << out;
  // A draw would have listed its sets, so the absence of this text shows that three sets for two
  // slots were turned down before the first draw.
  EXPECT_EQ(out.find("For set"), std::string::npos) << out;
}

TEST_F(Restraints, PlaneEnergyNormalAndGradient) {
  // Three corners of a unit square lie at z = 0 and the fourth at 0.2. The fitted plane leaves
  // each atom about 0.05 away, alternating in sign around the square: 300 * 4 * 0.05^2 = 3,
  // reduced by the tilt to 3 / 1.02 = 2.941. The normal may point either way, hence the absolute
  // value of PLANZ.
  place(2, 1, 0, 0);
  place(3, 0, 1, 0);
  place(4, 1, 1, 0.2);
  run("PLANe GROUp SELEction=( all ) END ? END", rstran);
  ASSERT_EQ(pln2.NPLNGRP, 1);
  EXPECT_EQ(pln1.PLNWEIGHT[1], 300.0);
  R8 e = 0;
  enepln(e);
  EXPECT_NEAR(e, 2.941, 5e-4);
  EXPECT_NEAR(std::fabs(symbol_value("PLANZ")), 0.99, 0.005);
  EXPECT_EQ(symbol_value("NUMBER"), 1.0);
  expect_gradient([] {
    R8 v = 0;
    enepln(v);
    return v;
  }, 1e-4);
  EXPECT_LT(deriv.DZ[1] * deriv.DZ[2], 0.0);  // first and second atoms pushed opposite ways
  EXPECT_GT(deriv.DZ[1] * deriv.DZ[4], 0.0);
  place(4, 1, 1, 0);
  // The variable still holds 2.941 from the first call, so a result near zero also shows that
  // enepln assigns its argument instead of adding to it.
  enepln(e);
  EXPECT_NEAR(e, 0.0, 1e-9);
}

TEST_F(Restraints, PlaneGroupsTooSmallFullTableQueryAndInitialize) {
  std::string out = run("PLANe ? GROUp SELEction=( name C1 or name C2 or name O3 ) END END", rstran);
  EXPECT_TRUE(has_line(out, " No PLANe groups are defined!!!")) << out;
  EXPECT_NE(out.find("Fewer than 4 atoms selected!"), std::string::npos) << out;
  EXPECT_EQ(pln2.NPLNGRP, 0);
  std::string many;
  // The weights number the groups from 0, so the last slot holds MAXPGR - 1. Reading it back after
  // the refused group shows that the full table was not overwritten.
  for (I8 g = 0; g < MAXPGR; ++g) many += "GROUp SELEction=( all ) WEIGht=" + std::to_string(g) + " END\n";
  run("PLANe " + many + "END", rstran);
  ASSERT_EQ(pln2.NPLNGRP, MAXPGR);
  out = run("PLANe GROUp SELEction=( all ) WEIGht=7 END END", rstran);
  EXPECT_NE(out.find("MAXPGR (max. no. of PLANe groups) exceeded"), std::string::npos) << out;
  EXPECT_EQ(pln2.NPLNGRP, MAXPGR);
  EXPECT_EQ(pln1.PLNWEIGHT[MAXPGR], static_cast<R8>(MAXPGR - 1));
  EXPECT_TRUE(pln_has_groups());
  out = run("PLANe INITialize ? END", rstran);
  EXPECT_TRUE(has_line(out, " No PLANe groups are defined!!!")) << out;
  EXPECT_EQ(pln2.PLNLIST[1], 0);
}

// A SELEction replaces the fixed flags instead of adding to them. Atoms 1 and 3 stay fixed in the
// second statement only because it names the previous selection, and selecting none releases them
// all.
TEST_F(Restraints, FixSelectsCountsAndKeepsFlagsOnABadSelection) {
  std::string out = run("SELEction=( name C1 or name O3 ) ? END", fix);
  EXPECT_TRUE(has_line(out, " FIX :     2 atoms fixed")) << out;
  EXPECT_EQ(imtf.FIXED[1], 1);
  EXPECT_EQ(imtf.FIXED[2], 0);
  run("SELEction=( previous or name C4 ) END", fix);  // the current flags are the previous selection
  EXPECT_EQ(imtf.FIXED[4], 1);
  EXPECT_EQ(imtf.FIXED[3], 1);
  out = run("SELEction=( none ) ? END", fix);
  EXPECT_TRUE(has_line(out, " FIX :     0 atoms fixed")) << out;
}

}  // namespace
