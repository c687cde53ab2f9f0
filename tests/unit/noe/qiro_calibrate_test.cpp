// Calibration of target distances from volumes, the duplicate check, purge
// and transfer of pairs, and the per-atom statistics of ANALyse_restraints,
// on protons placed so that distances and fractions are worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/noe/qiro_fixture.hpp"

namespace {

using namespace qvx;
using qvx_test::Atom;
using qvx_test::has_line;

// Checks calibration, duplicate removal, purge and transfer, and the per-atom statistics by
// running scripts over five fixed protons and reading back what they leave in the restraint, slot
// and atom arrays. Calibration scripts run straight after the assignments, while CHEC, PURG, TRAN,
// RSTA and FRQU follow an ACCU statement that makes the distance slots. Partition 1 lets a
// restraint take part in comparisons, 0 is what CHEC leaves on a removed duplicate, and -1 stands
// where no cv was given. The engine keeps its state between statements, so cases rebuild the atoms
// and reset the restraints. LineFit calls the fit directly on plain vectors.
class Calibrate : public qvx_test::QiroFixture {
 protected:
  // Restraints and slots are numbered from 1 but their arrays start at 0, hence the - 1 here and
  // in the next two; RMSD is indexed by the atom number itself.
  static R8 distance(I8 n) { return noe_distance()[n - 1]; }
  static I8 partition(I8 n) { return noe_partition()[n - 1]; }
  // A slot flag of 1 means the pair is open and 0 that it has been closed, as PURG does.
  static I8 flag(I8 s) { return hp<I8>(inoe.qiro_distance_flag)[s - 1]; }
  static R8 rmsd(I8 a) { return cnstd.RMSD[a]; }
};

// a = HA 1 at the origin, b = HN 2 at 3 A, c = HX 3 and e = HX 4 4 A either
// side of a and of c on y, f = HZ 5 far out.
const std::vector<Atom> FIVE = {{"1", "HA", 0}, {"2", "HN", 3}, {"3", "HX", 0, 4}, {"4", "HX", 0, 8}, {"5", "HZ", 30}};

// The spaces at both ends let this be joined between other statements. It has to follow the
// assignments, since slots are made for the restraints that exist at that moment.
const std::string ACCU = " qiro analyse_restraints accu end end ";

// The worked checks, each with its exact lines and the values it leaves.
TEST_F(Calibrate, WorkedChecks) {
  // An empty list of lines checks no output, so such a case rests on its check function alone.
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> lines;
    std::function<void()> check;
  };
  const std::string pair = "noe assign (resid 1) (resid 2) 4.0 1.0 1.0 volume 6400 end ";
  // The second restraint names the atoms in the opposite order and is cut off before its errors,
  // so each case can append its own range.
  const std::string twin = "noe assign (resid 1) (resid 2) 3.0 0.5 0.5 cv 1 assign (resid 2) (resid 1) 3.0 ";
  // Slot 1 is (a,b) of class unam; slots 2 to 4 are (a,b), (a,e) and (b,a) of class ambi. Residue
  // 4 is e.
  const std::string purge = "noe class unam assign (resid 1) (resid 2) 3 1 1 cv 1 "
                            "class ambi assign (resid 1) (resid 2 or resid 4) 3 1 1 cv 1 or (resid 2) (resid 1) end ";
  // With DREF 4 and VREF 100 the volume ratio is 6400 / 100 = 64, and 4 * 64^(-1/6) = 4 / 2 = 2;
  // the printed 0.244E-03 is 4^-6. In the first CHEC case the ranges are 0.5 + 0.5 = 1.0 and 0.2 +
  // 0.3 = 0.5, so restraint 1 goes; with equal ranges the later one goes. PURG closes slots 2 and
  // 4, because (b,a) counts as the same pair as (a,b), and leaves (a,e) open.
  const Case cases[] = {
      {"uniform calibration",
       pair + "qiro calibrate end end",
       {" CALIBR: no calibration groups defined. uniform calibration", "NOECAL:      1 distances in calibration shell",
        " CAILBR: Number of calibration groups:     1"},
       [] { EXPECT_NEAR(distance(1), 3.0, 1e-12); }},  // the restraint calibrates itself
      {"DREF 4.0 VREF 100.0 and volume 6400",
       pair + "qiro calibrate vector (all) (all) dref=4.0 vref=100.0 end end",
       {" CALIBR: reference distance for   1  1 set to    0.244E-03", " CAILBR: reference distances ", "   0.400E+01"},
       [] { EXPECT_NEAR(distance(1), 2.0, 1e-12); }},
      {"ERRS floor",
       "noe assign (resid 1) (resid 2) 3.0 1.0 1.0 assign (resid 1) (resid 3) 4.0 1.0 1.0 end "
       "qiro calibrate errs end end",
       {"NOECAL: rms error:     0.10000E-04"},
       [] {
         // Both targets equal the measured distances, so the rms error would be 0 and is held at
         // 1E-5. Each error is the squared distance times that value: 9 * 1E-5 here and 16 * 1E-5
         // for the second restraint.
         EXPECT_NEAR(noe_lower_error()[0], 9.0e-5, 1e-12);
         EXPECT_NEAR(noe_upper_error()[1], 16.0e-5, 1e-12);
       }},
      {"CHEC: the wider range goes",
       twin + "0.2 0.3 cv 1 end" + ACCU + "qiro analyse_restraints chec * end end",
       {" Duplicate restraint removed (1):        1       1         2       2"},
       [] { EXPECT_EQ(partition(1), 0); EXPECT_EQ(partition(2), 1); }},
      {"CHEC: equal ranges, the second goes",
       twin + "0.5 0.5 cv 1 end" + ACCU + "qiro analyse_restraints chec * end end",
       {" Duplicate restraint removed (2):        1       1         2       2"},
       [] { EXPECT_EQ(partition(1), 1); EXPECT_EQ(partition(2), 0); }},
      {"PURG of (a,b) from (a,b), (a,e), (b,a)",
       purge + ACCU + "qiro analyse_restraints purg unam ambi end end",
       {" NOEPRG:        1       1 FROM        2       2"},
       [] { EXPECT_EQ((std::vector<I8>{flag(1), flag(2), flag(3), flag(4)}), (std::vector<I8>{1, 0, 1, 0})); }},
      {"TRAN re-opens what PURG closed",
       purge + ACCU + "qiro analyse_restraints purg unam ambi tran unam ambi end end",
       {},
       [] { EXPECT_EQ((std::vector<I8>{flag(2), flag(3), flag(4)}), (std::vector<I8>{0, 1, 0})); }},
      {"RSTA: (c,a), (c,e) of equal contribution",
       "noe assign (resid 3) (resid 1 or resid 4) 4 1 1 end" + ACCU + "qiro analyse_restraints rsta * end end",
       {},
       [] {
         // a and e both lie 4 A from c, so each pair has fraction 0.5. Atom 3 takes part in both
         // and collects 1.0; atoms 2 and 5 are in no restraint and stay at 0.
         const R8 want[] = {0.5, 0.0, 1.0, 0.5, 0.0};
         for (I8 a = 1; a <= 5; ++a) EXPECT_NEAR(rmsd(a), want[a - 1], 1e-12) << a;
       }},
      {"FRQU: 8.0 at fraction 1 and 8.4 at fraction 0.5",
       "noe assign (resid 1) (resid 2) 3 1 1 ppm1 8.0 ppm2 7.0 cv 1 "
       "assign (resid 1 or resid 4) (resid 3) 4 1 1 ppm1 8.4 ppm2 6.0 cv 1 "
       "assign (resid 5) (resid 2) 4 1 1 ppm1 9.0 ppm2 9.0 end" +
           ACCU + "qiro analyse_restraints frqu * end end",
       {},
       [] {
         // The fractions act as weights: (8.0 + 4.2) / 1.5 is about 8.13. Atom 4 has a single
         // entry of weight 0.5, so the division gives back 8.4 itself.
         EXPECT_NEAR(rmsd(1), (8.0 + 0.5 * 8.4) / 1.5, 1e-12);
         EXPECT_NEAR(rmsd(4), 8.4, 1e-12);
         EXPECT_EQ(rmsd(5), -9999.0);  // its one restraint has no partition
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(FIVE);
    const std::string out = run("noe reset end " + c.script);
    for (const std::string& line : c.lines) EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
    c.check();
  }
}

// Isotropic factors from given references of two groups: c11 = 1, c22 = 0.25,
// c12 = 1 give group factors 2.5 and 0.625, so c12 becomes 1.25.
TEST_F(Calibrate, IsotropicFactors) {
  // A factor is dref^-6 / vref, so the three references give 1, 1/4 and 1.
  const std::string refs = "vector (resid 1) (resid 1) dref 1 vref 1 vector (resid 2) (resid 2) dref 1 vref 4 "
                           "vector (resid 1) (resid 2) dref 1 vref 1 ";
  struct Case {
    const char* mode;
    R8 d;
    const char* row;
  };
  // With volume 1 the distance is c12^(-1/6), so it is 1 for ANIS and about 0.964 for ISOT. The
  // isotropic c12 is the geometric mean of the group factors: 2.5 * 0.625 = 1.5625 = 1.25 squared.
  // The ANIS row is that of group 1, the ISOT row that of group 2.
  const Case cases[] = {{"anis", 1.0, "   0.100E+01   0.100E+01"}, {"isot", std::pow(1.25, -1.0 / 6), "   0.125E+01   0.625E+00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    build(FIVE);
    const std::string out = run("noe reset end noe assign (resid 1) (resid 2) 5 1 1 volume 1 end qiro calibrate reset " +
                                refs + "mode " + c.mode + " end end");
    EXPECT_TRUE(has_line(out, " CAILBR: Number of calibration groups:     2")) << out;
    EXPECT_TRUE(has_line(out, c.row)) << out;
    EXPECT_NEAR(distance(1), c.d, 1e-12);
  }
}

// The shell takes its lower limit and leaves its upper one out; a selection
// across two groups is refused and leaves the pair unset; undefined
// calibrations keep their values with one line.
TEST_F(Calibrate, ShellGroupsAndUndefinedCases) {
  build(FIVE);
  // The limits take the same way through r^-6 and back as a measured distance, because the
  // rounding could otherwise put 3.0 or 4.0 on the wrong side of a limit.
  const R8 d2 = std::pow(std::pow(3.0, -6), -1.0 / 6), d4 = std::pow(std::pow(4.0, -6), -1.0 / 6);
  char shell[96];
  // Seventeen significant digits carry a double through text unchanged, which a test exactly on
  // the limits depends on.
  std::snprintf(shell, sizeof shell, "shell %.17g %.17g", d2, d4);
  run("noe reset end noe assign (resid 1) (resid 2) 2.5 1 1 cv 1 assign (resid 1) (resid 3) 4 1 1 cv 1 end "
      "qiro calibrate " + std::string(shell) + " errs end end");
  // The one pair in the shell measures 3 A against a target of 2.5, a deviation of 0.5. Divided by
  // 2.5 squared this is 0.08, and multiplied by 6.25 again it gives an error of 0.5.
  EXPECT_NEAR(noe_lower_error()[0], 6.25 * 0.2 / 2.5, 1e-12);  // the lower limit is taken
  EXPECT_EQ(noe_upper_error()[1], 1.0);                        // the upper one is left out

  // The first VECTor puts residues 1 and 2 into different groups, so selecting both together in
  // the second is refused. DREF then has no valid pair to act on, which brings the message a
  // second time.
  const std::string out = run("qiro calibrate reset vector (resid 1) (resid 2) vector (resid 1 or resid 2) (resid 3) "
                              "dref 4 end end");
  EXPECT_TRUE(has_line(out, " %CHKSEL error encountered: groups have to be disjunct or identical")) << out;
  EXPECT_EQ(qvx_test::count(out, " CALIBR: ill-formed group pointer"), 2) << out;  // VECTor, then DREF

  struct Undefined {
    const char* what;
    std::string script;
  };
  const std::string kept = " CALIBR:      1 restraints kept their values (calibration undefined)";
  // Partition 0 keeps a restraint out of the calibration sums, so the first and last cases have no
  // data at all; the middle one has a single point, too few for a line.
  const Undefined cases[] = {
      {"no factor for its groups", "assign (resid 1) (resid 2) 3.3 1 1 volume 100 cv 0 end qiro calibrate end end"},
      {"VOLU with one point", "assign (resid 1) (resid 2) 3.3 1 1 volume 100 cv 1 end qiro calibrate mode volu end end"},
      {"ERRS with nothing in the sum", "assign (resid 1) (resid 2) 3.3 1 1 cv 0 end qiro calibrate errs end end"},
  };
  for (const Undefined& c : cases) {
    SCOPED_TRACE(c.what);
    build(FIVE);
    const std::string o = run("noe reset end noe " + c.script);
    EXPECT_TRUE(has_line(o, kept)) << o;
    // The untouched target must be exactly the value assigned, so no tolerance is given.
    EXPECT_EQ(distance(1), 3.3);
    EXPECT_EQ(noe_lower_error()[0], 1.0);
  }
}

// Duplicates across orientations; restraints without a partition and a
// negative cut-off take no part in any comparison.
TEST_F(Calibrate, ComparisonsHandComputed) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<I8> partitions, flags;
  };
  const std::string purge = "noe class unam assign (resid 1) (resid 2) 3 1 1 cv 1 "
                            "class ambi assign (resid 1) (resid 2 or resid 4) 3 1 1 cv 1 or (resid 2) (resid 1) end ";
  // In the first case restraint 2 holds the same two pairs as restraint 1 with order and direction
  // swapped, so it is removed; restraint 3 holds just one of them and stays. In the last case the
  // source class comes after the target, and all slots stay open, although the same pairs were
  // purged with the classes in the other order.
  const Case cases[] = {
      {"(a,b),(c,d) against (d,c),(b,a)",
       "noe assign (resid 1) (resid 2) 3 1 1 cv 1 or (resid 3) (resid 4) assign (resid 4) (resid 3) 3 1 1 cv 1 "
       "or (resid 2) (resid 1) assign (resid 1) (resid 2) 3 1 1 cv 1 end" + ACCU +
           "qiro analyse_restraints chec * end end",
       {1, 0, 1},
       {}},
      {"partitions -1", "noe assign (resid 1) (resid 2) 3 1 1 assign (resid 2) (resid 1) 3 1 1 end" + ACCU +
                            "qiro analyse_restraints chec * end end",
       {-1, -1},
       {}},
      {"a test set refuses CHEC",
       "noe cv 2 assign (resid 1) (resid 2) 3 1 1 cv 1 assign (resid 2) (resid 1) 3 1 1 cv 1 end" + ACCU +
           "qiro analyse_restraints chec * end end",
       {1, 1},
       {}},
      {"negative cut-off", purge + ACCU + "qiro analyse_restraints cutoff -1 purg unam ambi tran unam ambi end end",
       {1, 1},
       {1, 1, 1, 1}},
      {"source after target", "noe class ambi assign (resid 1) (resid 2 or resid 4) 3 1 1 cv 1 class unam "
                              "assign (resid 1) (resid 2) 3 1 1 cv 1 end" + ACCU +
                                  "qiro analyse_restraints purg unam ambi end end",
       {1, 1},
       {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(FIVE);
    const std::string out = run("noe reset end " + c.script);
    std::vector<I8> parts, flags;
    for (I8 n = 1; n <= noe_count(); ++n) parts.push_back(partition(n));
    // As many flags are read as the case expects, so an empty list leaves the slots unchecked.
    for (I8 s = 1; s <= static_cast<I8>(c.flags.size()); ++s) flags.push_back(flag(s));
    EXPECT_EQ(parts, c.partitions) << out;
    EXPECT_EQ(flags, c.flags) << out;
  }
}

// The fit over (0,0), (1,1), (2,3) worked by hand: b = 1.5, a = -1/6,
// chi2 = 1/6; a point of the wrong sign or outside the mask is left out.
TEST_F(Calibrate, LineFit) {
  // The fourth point has a negative y, which sign mode 1 rejects, and the fifth is masked out.
  const std::vector<R8> x = {0, 1, 2, 5, 7}, y = {0, 1, 3, -1, 9};
  const std::vector<I8> mask = {1, 1, 1, 1, 0};
  const LineFit f = linfit(1, x, y, mask);
  EXPECT_EQ(f.points, 3);
  // The means are 1 and 4/3, the x deviations squared add up to 2 and the cross products to 3, so
  // b = 3 / 2 and a = 4/3 - 3/2. The residuals 1/6, -1/3 and 1/6 give chi2 = 6/36.
  EXPECT_NEAR(f.b, 1.5, 1e-14);
  EXPECT_NEAR(f.a, -1.0 / 6, 1e-14);
  EXPECT_NEAR(f.chi2, 1.0 / 6, 1e-14);
  // Three points less two parameters leave one degree of freedom, so chi2 is not divided further.
  const R8 q = std::sqrt(1.0 / 6);
  EXPECT_NEAR(f.sigma_a, std::sqrt(10.0 / 18) * q, 1e-14);
  EXPECT_NEAR(f.sigma_b, std::sqrt(0.5) * q, 1e-14);
  EXPECT_EQ(linfit(0, x, y, mask).points, 4);  // sign mode 0 takes every masked point
  const LineFit none = linfit(0, {}, {}, {});
  // NaN compares unequal even to itself, so an undefined fit has to be recognised with isnan.
  EXPECT_TRUE(std::isnan(none.a) && std::isnan(none.b));
  EXPECT_EQ(none.chi2, 0.0);
}

}  // namespace
