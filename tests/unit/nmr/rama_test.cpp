// The radius-of-gyration restraint and the conformational database: COLLapse
// and its term, RAMA classes, grids, assignments, the interpolating term, its
// listing and the erase.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/nmr/collapse.hpp"
#include "engine/nmr/missing.hpp"
#include "engine/nmr/rama.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/nmr/chain_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/support/gradient_check.hpp"

namespace {

using namespace qvx;
using qvx_test::count;
using qvx_test::feed;
using qvx_test::has_line;
using qvx_test::symbol_value;

constexpr R8 PI = 3.14159265358979323846;
constexpr R8 TWOPI = 6.2831853071796;

class Database : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    timer.wrnlev = 5;
    build(4);
  }
  void TearDown() override { timer.bomlev = 0; }

  static void build(I8 residues) { qvx_test::build_chain(residues); }
  static void place(I8 r, R8 phi_deg) { qvx_test::place_residue(r, phi_deg); }
  // Terms whose gradients reach hundreds: differences count against their size.
  static void expect_gradient(const std::function<R8()>& term, R8 tol) {
    qvx_test::expect_gradient(term, tol, qvx_test::Tolerance::relative);
  }
  static void clear_gradient() {
    for (I8 i = 0; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  }
  static std::string run(const std::string& text, void (*statement)() = readrama) {
    feed(text + "\n");
    testing::internal::CaptureStdout();
    statement();
    return testing::internal::GetCapturedStdout();
  }
  static R8 rama_energy() {
    R8 e = 0.0;
    erama(e, "ENERGY ");
    return e;
  }
  static R8 coll_energy() {
    R8 e = 0.0;
    testing::internal::CaptureStdout();
    ecollapse(e);
    testing::internal::GetCapturedStdout();
    return e;
  }
  static R8 grad_norm() {
    R8 s = 0.0;
    for (I8 i = 1; i <= imtf.NATOM; ++i) s += deriv.DX[i] * deriv.DX[i] + deriv.DY[i] * deriv.DY[i] + deriv.DZ[i] * deriv.DZ[i];
    return std::sqrt(s);
  }
  // The selections of residue r's torsion, on a line of their own.
  static std::string torsion(I8 r) {
    const std::string s = std::to_string(r);
    return "\n  (resid " + s + " and name H) (resid " + s + " and name N) (resid " + s + " and name CA) (resid " + s +
           " and name HA)";
  }
  static std::string assign(std::initializer_list<I8> residues) {
    std::string s = "\n ASSIgn";
    for (I8 r : residues) s += torsion(r);
    return s;
  }
  // Ten values a line: command lines are short.
  static std::string values(I8 n, const std::function<R8(I8)>& v) {
    std::string s;
    for (I8 k = 1; k <= n; ++k) s += (k % 10 == 1 ? "\n " : " ") + std::to_string(v(k));
    return s;
  }
  static const R8* grid(I8 c) { return hp<R8>(irama.grid[c - 1]); }
  static const I8* record(I8 r) { return hp<I8>(irama.table) + RAMA_RECORD * r; }
};

// ---- COLLapse ---------------------------------------------------------------------------------

TEST_F(Database, CollapseEnergyAndGradient) {
  // Atoms N (2) and CA (3) of residue 1 lie 1.5 apart on the x axis; move CA to 4.0.
  coord.X[3] = 4.0;
  run("SELEction=(resid 1 and (name N or name CA)) END", readcollapse);
  ASSERT_EQ(iclp.count, 2);
  clear_gradient();
  EXPECT_DOUBLE_EQ(coll_energy(), 1.0);  // Rg 2, target 1
  // Unit gradients pointing away from the centroid: the forces pull the atoms together.
  EXPECT_DOUBLE_EQ(deriv.DX[2], -1.0);
  EXPECT_DOUBLE_EQ(deriv.DX[3], 1.0);
  EXPECT_DOUBLE_EQ(grad_norm(), std::sqrt(2.0));
  struct Case {
    const char* text;
    R8 energy, gradient;
  } cases[] = {
      {"TARGet 0 FORCe 3", 3.0 * 8.0 / 2.0, 6.0 * std::sqrt(2.0)},  // K S / N
      {"TARGet 1.5 SELEction=(none)", 3.0 * 2.25, 0.0},            // K T^2
      {"TARGet 2 SELEction=(name N and resid 1)", 12.0, 0.0},      // one atom: Rg 0, no direction
  };
  for (const Case& c : cases) {
    run(std::string(c.text) + " END", readcollapse);
    clear_gradient();
    EXPECT_DOUBLE_EQ(coll_energy(), c.energy) << c.text;
    EXPECT_DOUBLE_EQ(grad_norm(), c.gradient) << c.text;
  }
  place(2, 37.0), place(3, -101.0);
  run("FORCe 2.5 TARGet 3.0 SELEction=(all) END", readcollapse);
  expect_gradient(coll_energy, 1e-6);
}

TEST_F(Database, CollapseListOfAnEarlierStructure) {
  run("SELEction=(resid 4) END", readcollapse);
  build(3);  // the last residue's atoms no longer exist
  clear_gradient();
  R8 e = 0.0;
  testing::internal::CaptureStdout();
  ecollapse(e);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " %ECOLLAPSE-ERR: the selection names atoms that no longer exist; select again\n");
  EXPECT_EQ(e, 1.0);
  EXPECT_EQ(grad_norm(), 0.0);
  // A new selection is made for the present structure.
  run("SELEction=(all) END", readcollapse);
  EXPECT_EQ(iclp.count, 12);
  EXPECT_EQ(iclp.size, 12);
}

// ---- RAMA: torsions, steps, intervals -------------------------------------------------------------

TEST_F(Database, OneDimensionalInterpolationAndPhaseForms) {
  // v(b) = b^2 over 36 steps of 10 degrees.
  run("SIZE ONED 36 COMPressed" + values(36, [](I8 b) { return static_cast<R8>(b * b); }) + assign({1}) + " END");
  const auto v = [](R8 b) { return b * b; };
  struct Case {
    const char* phase;  // degrees: cut, addend, offset
    R8 phi, energy;
  } cases[] = {
      {"0 0 0", 5.0, (v(1) + v(2)) / 2},        // interval 1, fraction 0.5
      {"0 0 0", 12.5, 0.75 * v(2) + 0.25 * v(3)},
      {"0 0 0", 355.0, (v(36) + v(1)) / 2},     // the last interval wraps to the first point
      {"0 0 0", -60.0, v(31)},                  // -60 is 300
      {"0 360 0", -60.0, v(31)},                // the same through the addend
      {"-180 0 180", -60.0, v(13)},             // (-180, 180] shifted to (0, 360]: 120
      {"-180 0 180", 5.0, (v(19) + v(20)) / 2},
  };
  for (const Case& c : cases) {
    run("PHASe " + std::string(c.phase) + " END");
    place(1, c.phi);
    EXPECT_NEAR(rama_energy(), c.energy, 1e-9 * c.energy) << c.phase << " at " << c.phi;
  }
  run("FORCe 2 SCALe 1.5 PHASe 0 0 0 END");
  place(1, 5.0);
  EXPECT_NEAR(rama_energy(), 3.0 * (v(1) + v(2)) / 2, 1e-9);
  // The torsion itself under the three forms.
  const R8 deg = PI / 180.0;
  place(1, -60.0);
  EXPECT_NEAR(torposition(1, 2, 3, 4, 0, 0, 0), 300 * deg, 1e-12);
  EXPECT_NEAR(torposition(1, 2, 3, 4, 0, TWOPI, 0), 300 * deg, 1e-12);
  EXPECT_NEAR(torposition(1, 2, 3, 4, -3.1415926535898, 0, 3.1415926535898), 120 * deg, 1e-12);
}

TEST(RamaSteps, WidthFormsAndIntervalsEqualTheScan) {
  const R8 pi = 3.1415926535898;
  EXPECT_DOUBLE_EQ(rama_step(36, 0.0, 0.0), TWOPI / 36);
  EXPECT_DOUBLE_EQ(rama_step(36, 0.0, TWOPI), TWOPI / 36);  // p2 > p1 + pi
  EXPECT_DOUBLE_EQ(rama_step(10, 1.0, pi), (1.0 + pi) / 10);  // neither: (p1 + pi) / N
  // The last match of a scan over every interval, as the definition reads.
  const auto scan = [](R8 a, R8 w, I8 n) {
    I8 found = 0;
    for (I8 b = 1; b <= n; ++b)
      if (static_cast<R8>(b - 1) * w <= a && a < static_cast<R8>(b) * w) found = b;
    return found;
  };
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<R8> any(-0.5, 7.0);
  for (I8 n : {1, 7, 36, 360}) {
    for (R8 w : {TWOPI / static_cast<R8>(n), 0.9 * TWOPI / static_cast<R8>(n), -1.0, 0.0}) {
      std::vector<R8> angles = {0.0, -0.0, TWOPI, -1e-300, std::nan("")};
      for (I8 b = 0; b <= n + 1; ++b) {
        const R8 edge = static_cast<R8>(b) * w;
        angles.insert(angles.end(), {edge, std::nextafter(edge, -1.0), std::nextafter(edge, 10.0)});
      }
      for (int k = 0; k < 2000; ++k) angles.push_back(any(rng));
      for (R8 a : angles) ASSERT_EQ(rama_interval(a, w, n), scan(a, w, n)) << a << " w " << w << " n " << n;
    }
  }
  // An angle of exactly 2 pi lies past the last interval of a full turn.
  EXPECT_EQ(rama_interval(TWOPI, TWOPI / 36, 36), scan(TWOPI, TWOPI / 36, 36));
}

// ---- RAMA: statement and tables ---------------------------------------------------------------

TEST_F(Database, GridsCompressedExpectedAndSize) {
  std::string out = run("SIZE TWOD 2 3 COMPressed 11 12 13 21 22 23 END");
  EXPECT_TRUE(has_line(out, "Setting size of two-D class DEFAULT to      2 by      3")) << out;
  // Phi first in the grid, phi outermost in the reading order.
  EXPECT_EQ(std::vector<R8>(grid(1), grid(1) + 6), (std::vector<R8>{11, 21, 12, 22, 13, 23}));
  out = run("SIZE FOUR 2 2 2 2 COMPressed" + values(16, [](I8 k) { return static_cast<R8>(k); }) + " END");
  EXPECT_TRUE(has_line(out, "     2 by      2 by      2 by      2")) << out;
  for (I8 i1 = 0; i1 < 2; ++i1)
    for (I8 i2 = 0; i2 < 2; ++i2)
      for (I8 i3 = 0; i3 < 2; ++i3)
        for (I8 i4 = 0; i4 < 2; ++i4)
          EXPECT_EQ(grid(1)[i1 + 2 * i2 + 4 * i3 + 8 * i4], 1 + i4 + 2 * i3 + 4 * i2 + 8 * i1);
  // A new size replaces the values by missing ones, the marker widened from single precision.
  run("SIZE TWOD 2 6 END");
  EXPECT_EQ(grid(1)[11], 100000002004087734272.0);
  EXPECT_EQ(MISSING_ABOVE, 99999998430674944.0);
  out = run("EXPEcted 0 5 2.5 EXPEcted 2 7 1.0 END");
  EXPECT_NE(out.find(" %RAMA-ERR: phi not in range 1..PHISTEPS. Assuming posn 1.:"), std::string::npos) << out;
  EXPECT_NE(out.find(" %RAMA-ERR: psi not in range 1..PSISTEPS. Assuming posn 1.:"), std::string::npos) << out;
  EXPECT_EQ(grid(1)[0 + 2 * 4], 2.5);  // (1, 5)
  EXPECT_EQ(grid(1)[1 + 2 * 0], 1.0);  // (2, 1)
  run("ZERO END");
  EXPECT_TRUE(is_missing(grid(1)[8]));
  out = run("SIZE ODD 4 END");
  EXPECT_NE(out.find("Not understood. Assuming 1D"), std::string::npos);
  EXPECT_EQ(irama.dim[0], 1);
  EXPECT_EQ(rama_grid_size(1), 4);
  out = run("SIZE TWOD 3 0 END");
  EXPECT_NE(out.find("step counts must be at least 1; size kept."), std::string::npos) << out;
  out = run("SIZE FOUR 100000 100000 100000 100000 END");  // 1e20 points: no such heap size
  EXPECT_NE(out.find("grid too large; size kept."), std::string::npos) << out;
  EXPECT_EQ(rama_grid_size(1), 4);
  EXPECT_EQ(irama.dim[0], 1);
}

// A word that is not a number ends the list, is reported with the count
// read and is left to the statement: END closes the block and the next
// statement is read as one. A malformed number takes its point's place and
// leaves the point as it was.
TEST_F(Database, CompressedListEndsAtAWordThatIsNotANumber) {
  const R8 M = MISSING_VALUE;
  struct Case {
    const char* list;
    std::vector<R8> grid;
    const char* report;  // nullptr: the list is whole
    int failed;          // malformed numbers
  } cases[] = {
      {"1.5 2.5\nEND", {1.5, 2.5, M, M}, "COMPressed expects 4 values, 2 read; the rest of the grid is kept", 0},
      {"\nEND", {M, M, M, M}, "COMPressed expects 4 values, 0 read; the rest of the grid is kept", 0},
      {"= 1 2 3 4 END", {1, 2, 3, 4}, nullptr, 0},
      {"-1 .5 1d1 +2 END", {-1, 0.5, 10, 2}, nullptr, 0},
      {"1.5 1e999 3.5 4.5 END", {1.5, M, 3.5, 4.5}, nullptr, 1},
      {"1.5 FORCe 2.0 END", {1.5, M, M, M}, "COMPressed expects 4 values, 1 read; the rest of the grid is kept", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const std::string out = run(std::string("RESEt SIZE ONED 4 COMPressed ") + c.list + "\nENERgy\n");
    EXPECT_EQ(std::vector<R8>(grid(1), grid(1) + 4), c.grid);
    EXPECT_EQ(count(out, "COMPressed expects"), c.report ? 1 : 0) << out;
    if (c.report) {
      EXPECT_NE(out.find(std::string(" %RAMA-ERR: ") + c.report + ":"), std::string::npos) << out;
    }
    EXPECT_EQ(count(out, "real number expected"), c.failed) << out;
    EXPECT_EQ(count(out, "unrecognized command"), 0) << out;
    nextwd("");
    EXPECT_EQ(curwd(), "ENERGY");  // read by the top level, not eaten as a number
  }
  EXPECT_EQ(drama.force[0], 2.0);  // FORCe, which ended the last list, was read as a statement
}

TEST_F(Database, ClassesSettingsAndReset) {
  std::string out = run("ERROr 0.5 CLAS alpha PHASe 10 20 30 SIZE THREe 2 2 2 PHASe 1 2 3 4 5 6 7 8 9 CLAS beta "
                        "FORCe 4 CLAS alpha FORCe 6 DEBUg END");
  EXPECT_EQ(irama.nclass, 3);  // DEFAULT, made current by ERROr, then ALPHA and BETA
  EXPECT_EQ(rama_class_name(2), "ALPHA");
  EXPECT_TRUE(has_line(out, "Setting error for class DEFAULT to    0.500")) << out;
  EXPECT_TRUE(has_line(out, "Setting phase corrs for 1D class ALPHA to (in radians)"));
  EXPECT_TRUE(has_line(out, "Setting phase corrs for 3D class ALPHA to (in radians)"));
  EXPECT_TRUE(has_line(out, "   0.122   0.140   0.157"));  // 7, 8, 9 degrees
  EXPECT_TRUE(has_line(out, "Setting force const for class ALPHA to    6.000"));
  EXPECT_TRUE(has_line(out, "CLASS NUM    3BETA"));
  EXPECT_EQ(drama.force[1], 6.0);
  EXPECT_EQ(drama.force[2], 4.0);
  // Selecting an existing class prints nothing: two phase prints, the size,
  // the force and the DEBUg line name it.
  EXPECT_EQ(count(out, "ALPHA"), 5);
  out = run("POTEntial HARM POTEntial SQUA POTEntial FLAT END");
  EXPECT_TRUE(has_line(out, "using harmonic potential."));
  EXPECT_TRUE(has_line(out, "using square well potential."));
  EXPECT_NE(out.find("unknown potential. Using square well."), std::string::npos);
  EXPECT_EQ(irama.type, 1);
  // RESEt: set-up values again, the errors as they were.
  run("RESEt END");
  EXPECT_EQ(irama.nclass, 0);
  EXPECT_EQ(irama.type, 2);
  EXPECT_EQ(drama.force[1], 1.0);
  EXPECT_EQ(drama.error[0], 0.5);
  EXPECT_EQ(irama.capacity, 2);
  EXPECT_EQ(rama_class_name(2), "DEFAULT");
}

TEST_F(Database, AssignmentsCapacitySlotsAndSort) {
  std::string out = run(assign({1}) + assign({2}) + assign({3}) + " END");
  EXPECT_NE(out.find(" %CRAMAS-ERR: Too many assignments.:"), std::string::npos) << out;
  EXPECT_NE(out.find(" %READRAMA error encountered: Too many assignments."), std::string::npos) << out;
  EXPECT_EQ(irama.count, 2);
  EXPECT_EQ(irama.current, 1);  // entries without a class belong to class 1
  EXPECT_EQ(record(1)[4], 8);
  // More slots keep the stored entries; fewer than stored are refused.
  out = run("NREStraints 1 NREStraints 1000000000000000000 END");
  EXPECT_NE(out.find("NREStraints below the number of stored restraints; table kept."), std::string::npos);
  EXPECT_NE(out.find("NREStraints too large; table kept."), std::string::npos);
  EXPECT_EQ(irama.capacity, 2);
  run("NREStraints 6 END");
  EXPECT_EQ(irama.capacity, 6);
  EXPECT_EQ(record(0)[1], 1);
  EXPECT_EQ(record(1)[1], 5);
  out = run("ASSIgn (name H) (resid 1 and name N) (none) (resid 1 and name HA) END");
  EXPECT_NE(out.find("more than 1 atom in selection. Using first"), std::string::npos) << out;
  EXPECT_NE(out.find("no atoms in one or more selections. Ignoring this entry."), std::string::npos) << out;
  EXPECT_EQ(irama.count, 2);
  // Classes B, A, B, A: SORT exchanges each class's entries with the first unplaced one.
  run("RESEt NREStraints 6 CLAS A CLAS B" + assign({1}) + " CLAS A" + assign({2}) + " CLAS B" + assign({3}) +
      " CLAS A" + assign({4}) + " SORT END");
  std::vector<I8> order;  // class and residue of each entry
  for (I8 r = 0; r < 4; ++r) order.push_back(10 * record(r)[0] + (record(r)[1] + 3) / 4);
  EXPECT_EQ(order, (std::vector<I8>{12, 14, 23, 21}));  // B's two entries change places
}

// ---- RAMA: energy, gradient, listing ----------------------------------------------------------

TEST_F(Database, GradientOfEveryDimension) {
  // Smooth surfaces of 10-degree steps; torsions well inside their cells.
  const R8 angles[4] = {33.0, -77.0, 141.0, -12.0};
  for (I8 r = 1; r <= 4; ++r) place(r, angles[r - 1]);
  const char* sizes[4] = {"ONED 36", "TWOD 36 36", "THREe 36 36 36", "FOUR 36 36 36 36"};
  for (I8 d = 1; d <= 4; ++d) {
    SCOPED_TRACE(d);
    std::string text = "RESEt NREStraints 4 SIZE " + std::string(sizes[d - 1]) + " PHASe";
    for (I8 m = 0; m < 3 * d; ++m) text += m % 3 == 1 ? " 360" : " 0";
    // Residues 1..d and d..1 as the torsions of two assignments.
    std::string up = "\n ASSIgn", down = "\n ASSIgn";
    for (I8 m = 1; m <= d; ++m) up += torsion(m), down += torsion(d + 1 - m);
    run(text + up + down + " END");
    // Only the grid points around the torsions matter; fill them from a smooth function.
    const I8 n = rama_grid_size(1);
    R8* g = hp<R8>(irama.grid[0]);
    for (I8 k = 0; k < n; ++k) g[k] = 2.0 + std::sin(0.37 * static_cast<R8>(k % 97)) + 0.01 * static_cast<R8>(k % 13);
    EXPECT_GT(rama_energy(), 0.0);
    expect_gradient(rama_energy, 1e-5);
  }
}

TEST_F(Database, SquareWellMissingCornersAndAnalysis) {
  // Two points per 180 degrees: v = 1 at 0, 0 at 180, so the energy is 1 - phi / 180 on the first half.
  run("NREStraints 4 SIZE TWOD 2 2 COMPressed 1 1 0 0" + assign({1, 2}) + " END");
  place(1, 90.0), place(2, 10.0);
  clear_gradient();
  EXPECT_NEAR(rama_energy(), 0.5, 1e-12);
  EXPECT_GT(grad_norm(), 0.0);
  // Square well with error 1.0: below it the energy stays, the forces go; at it both count.
  run("POTEntial SQUA ERROr 1.0 END");
  clear_gradient();
  EXPECT_NEAR(rama_energy(), 0.5, 1e-12);
  EXPECT_EQ(grad_norm(), 0.0);
  run("FORCe 2 END");
  clear_gradient();
  EXPECT_NEAR(rama_energy(), 1.0, 1e-12);
  EXPECT_GT(grad_norm(), 0.0);
  // The analysis record: energy, the two corrected angles in radians, zeros.
  R8 e = 0.0;
  erama(e, "ANALYZE");
  EXPECT_EQ(e, 0.0);
  const R8* an = hp<R8>(irama.analysis);
  EXPECT_NEAR(an[0], 1.0, 1e-12);
  EXPECT_NEAR(an[1], PI / 2, 1e-12);
  EXPECT_NEAR(an[2], 10.0 * PI / 180.0, 1e-12);
  EXPECT_EQ(an[3], 0.0);
  EXPECT_EQ(an[4], 0.0);
  // A missing corner leaves the assignment out; its record holds the marker's sum.
  run("RESEt SIZE ONED 4 COMPressed 1 2 3 1.0E20" + assign({1}) + assign({2}) + " END");
  place(1, 45.0), place(2, 200.0);
  EXPECT_NEAR(rama_energy(), 1.5, 1e-12);
  erama(e, "ANALYZE");
  EXPECT_TRUE(is_missing(hp<R8>(irama.analysis)[RAMA_ANALYSIS]));
  // An angle in no interval: cut -90 and addend 180 cover 0 to 180 degrees, where -10 becomes 350.
  run("RESEt SIZE ONED 2 COMPressed 1 2 PHASe -90 180 0" + assign({1}) + " END");
  place(1, -10.0);
  EXPECT_EQ(rama_energy(), 0.0);
  erama(e, "ANALYZE");
  EXPECT_TRUE(is_missing(hp<R8>(irama.analysis)[0]));
  place(1, 100.0);  // the second of two 90-degree intervals, wrapping to the first point
  EXPECT_NEAR(rama_energy(), 2.0 - 1.0 / 9.0, 1e-12);
}

TEST_F(Database, ListingByClassRunsAndThreshold) {
  // v(b) = b over 36 steps of 10 degrees, in classes A and B; A's entries
  // lie in two runs, the last one on a missing point.
  const std::string surface = " SIZE ONED 36 COMPressed" + values(36, [](I8 b) { return static_cast<R8>(b); });
  place(1, 35.0), place(2, 95.0), place(3, 155.0), place(4, 15.0);
  run("NREStraints 5 CLAS A" + surface + " EXPEcted 3 1.0E20" + assign({1}) + assign({2}) + " CLAS B" + surface +
      assign({3}) + " CLAS A" + assign({4}) + " END");
  R8 e = 0.0;
  erama(e, "ANALYZE");
  const R8 e1 = hp<R8>(irama.analysis)[0], e2 = hp<R8>(irama.analysis)[RAMA_ANALYSIS];
  ASSERT_NEAR(e1, 4.5, 1e-9);
  // A threshold equal to an energy does not list it.
  char threshold[40];
  std::snprintf(threshold, sizeof threshold, "%.17g", e1);
  std::string out = run("PRINt THREshold=" + std::string(threshold) + " CLASs A END");
  const std::string want = "The following torsion angle DB entries\n"
                           "have energies greater than the cutoff:\n"
                           "class A\n"
                           "(atom K) (energy)\n"
                           "A   2   TST CA        10.500      95.000\n"
                           "class A\n"
                           "(atom K) (energy)\n"
                           "RMS energy =           8.078\n"
                           "total energy =          15.000\n";
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_DOUBLE_EQ(symbol_value("RESULT"), e1 + e2);
  EXPECT_DOUBLE_EQ(symbol_value("RMS"), std::sqrt((e1 * e1 + e2 * e2) / 2));
  EXPECT_EQ(symbol_value("VIOLATIONS"), 1.0);
  out = run("PRINt THREshold=-1.0 ALL END");
  EXPECT_NE(out.find("cutoff must be positive."), std::string::npos);
  EXPECT_EQ(count(out, "class "), 3);
  EXPECT_EQ(symbol_value("VIOLATIONS"), 3.0);
  EXPECT_NEAR(symbol_value("RESULT"), 31.5, 1e-9);
  out = run("PRINt THREshold=0 CLASs C END");
  EXPECT_NE(out.find("unknown class. Using first."), std::string::npos);
  EXPECT_NEAR(symbol_value("RESULT"), 15.0, 1e-9);
  for (const char* refused : {"PRINt ALL END", "PRINt THREshold=0 SOME END"}) {
    out = run(refused);
    EXPECT_EQ(count(out, "RMS energy"), 0) << refused;
  }
  EXPECT_NE(out.find("Expected ALL or CLASs."), std::string::npos);
  EXPECT_NE(run("PRINt END").find("print expects THREshold parameter."), std::string::npos);
  EXPECT_EQ(lcomnd.done, false);  // the END closed the block
}

TEST_F(Database, StructureChangeErasesOnce) {
  testing::internal::CaptureStdout();
  scratc();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  run("SIZE ONED 36 COMPressed" + values(36, [](I8) { return 1.0; }) + assign({1}) + " END");
  EXPECT_EQ(rama_energy(), 1.0);
  testing::internal::CaptureStdout();
  scratc();
  scratc();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " SCRATC-warning: ramachandran database erased.\n");
  EXPECT_FALSE(rama_allocated());
  EXPECT_EQ(rama_energy(), 0.0);
  run("END");
  EXPECT_TRUE(rama_allocated());
  EXPECT_EQ(irama.count, 0);
  EXPECT_EQ(rama_grid_size(1), 1);
}

}  // namespace
