// Property and geometric selection words over the small peptide of the
// selection fixture: atoms 1-8 at (i, 0, -1), atoms 9-12 without coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/images.hpp"
#include "engine/selection/sel_geom.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "selection_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {
namespace {

using qvx::I8;
using qvx::R8;
using Atoms = std::vector<I8>;

// Runs selection expressions over a small peptide kept in the engine's global arrays and compares
// the atoms chosen, and in places the messages printed, with fixed lists. The expression text goes
// through the fixture's select, whose flags are turned into atom numbers for comparison. The
// image, scattering and neighbour-grid routines are also called directly, with arrays of their
// own. Cell matrices, symmetry operators, velocities and atom store are shared by the tests, so a
// test that changes them has to put back what later ones expect.
struct Case {
  const char* text;
  Atoms expected;
  const char* output = "";  // a line the call must print
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Case. A failing parameter is then shown as its selection text instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

// A cubic cell of edge a (fractional = Cartesian / a) for the crystal words;
// the default 1 1 1 90 90 90 cell comes back afterwards.
void cubic_cell(R8 a) {
  for (int k = 0; k < 9; ++k) qvx::dxcryst.xrtr[k] = qvx::dxcryst.xrintr[k] = 0.0;
  for (int k = 0; k < 3; ++k) {
    // Elements 0, 4 and 8 are the diagonal of a 3 x 3 matrix whether it is stored by rows or by
    // columns. The two matrices must stay inverses of each other: with a = 10, x = 3 becomes 0.3
    // and goes back to 3.
    qvx::dxcryst.xrtr[4 * k] = 1.0 / a;
    qvx::dxcryst.xrintr[4 * k] = a;
  }
}

void set_operator(int n, R8 t) {
  for (int i = 1; i <= 3; ++i) {
    // Column 4 holds the translation. As i stops at 3, i == j is never true there, so the loop
    // clears all three components and the x shift has to be written after it.
    for (int j = 1; j <= 4; ++j) qvx::ncs1.NCSOP[n][i][j] = (i == j) ? 1.0 : 0.0;
  }
  qvx::ncs1.NCSOP[n][1][4] = t;
}

// The start-up state: the identity alone, no strict symmetry.
void ncs_identity() {
  qvx::ncs2.NCSNX = 1;
  qvx::ncs3.NCSSTRICT = false;
  set_operator(1, 0.0);
}

// A second strict NCS operator: a pure translation by (t, 0, 0).
void ncs_translation(R8 t) {
  // Only operator 2 is written here, so ncs_identity must have run first to make operator 1 the
  // identity.
  qvx::ncs2.NCSNX = 2;
  qvx::ncs3.NCSSTRICT = true;
  set_operator(2, t);
}

class GeoWords : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    build_peptide();
    ncs_identity();
    // The leading entry is padding: the engine's arrays count atoms from 1, so charges[2] = -0.6
    // belongs to atom 2. Atom 4 has exactly 0.5, which shows that "abs charge > 0.5" is strict and
    // gives only 2, 6 and 8.
    const R8 charges[] = {0, 0, -0.6, 0.2, 0.5, 0.0, 0.7, -0.4, 0.55, 0, 0, 0, 0, 0};
    for (I8 i = 1; i <= 12; ++i) qvx::mtf.CHARGE[i] = charges[i];
    // Makes atom 3 the only one that the "q lt 1.0" cases can find.
    qvx::coord.Q[3] = 0.5;
  }
};

TEST_P(GeoWords, SelectTheRightAtoms) {
  const Selected s = select(GetParam().text);
  EXPECT_EQ(atoms(s.flags), GetParam().expected) << s.out;
  EXPECT_NE(s.out.find(GetParam().output), std::string::npos) << s.out;
}

// Equality has a tolerance: a mass of 12.011 matches a value 1.1e-9 away but not one 1.3e-9 away.
// Components left out of a point count as zero, so ( 1 2 ) is (1, 2, 0), which lies 2.24 from atom
// 1 and 2.45 from atom 2, either side of the 2.3 cutoff. AROUnd binds tighter than NOT and can be
// chained, each step growing the previous result. In the default unit cell the integer x positions
// are all lattice equivalents, so SAROund 0.1 reaches every known atom.
INSTANTIATE_TEST_SUITE_P(
    Peptide, GeoWords,
    testing::Values(
        Case{"( attribute x > 5.0 and known )", {6, 7, 8}}, Case{"( attribute x GT 5.0 and known )", {6, 7, 8}},
        Case{"( attribute x < = 5.0 )", {1, 2, 3, 4, 5}}, Case{"( attribute x <= 5.0 )", {1, 2, 3, 4, 5}},
        Case{"( attribute x >= 8 and known )", {8}}, Case{"( attribute x = 3 )", {3}},
        Case{"( attribute x # 3 and known )", {1, 2, 4, 5, 6, 7, 8}},
        Case{"( attribute x ne 3.0000000001 and known )", {1, 2, 4, 5, 6, 7, 8}},
        Case{"( attribute mass = 12.011 )", {2, 4, 5, 7, 8, 10}},
        Case{"( attribute mass = 12.0110000011 )", {2, 4, 5, 7, 8, 10}},
        Case{"( attribute mass = 12.0110000013 )", {}},
        Case{"( attribute charge = 0 )", {1, 5, 9, 10, 11, 12}},
        Case{"( attribute abs charge > 0.5 )", {2, 6, 8}},
        Case{"( attribute charge < -0.5 )", {2}}, Case{"( attribute charge >= -0.4 and attribute charge lt 0 )", {7}},
        Case{"( attribute q lt 1.0 )", {3}},
        Case{"( attribute q le 1.0 )", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        // A short word is matched whole (XCOMP is not X), a long one by its leading letters.
        Case{"( attribute qmain lt 1.0 )", {3}},
        Case{"( attribute xcomp > 5.0 )", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        Case{"( attribute x ?? 3 )", {1, 2}, "unknown relational operator"},
        Case{"( attribute store1 > 0 )", {}, " SELRPN: Store empty. No atoms selected."},
        Case{"( attribute scatter_a1 > 0 or id 1 )", {1}, "SCATTer database undefined."},
        Case{"( point ( 1 0 -1 ) cut 1.5 )", {1, 2}},
        Case{"( point ( 1 2 ) cut 2.3 )", {1}},
        Case{"( point = ( 4 ) )", {1, 2, 3, 4, 5, 6, 7, 8}},
        Case{"( point ( 1 x ) cut 1.5 )", {1, 2}, " %SELTVF-ERR: numerical value expected : X"},
        Case{"( point ( 1 0 -1 5 ) cut 1.5 )", {1, 2}, " %SELTVF-ERR: dimension of vector greater 3"},
        Case{"( point 1 0 -1 ) cut 1.5 )", {1, 2, 3, 4, 5, 6, 7}, " %SELTVF-ERR: vector starts with a \"(\""},
        Case{"( name CA around 1.0 )", {1, 2, 3, 6, 7, 8}, " %SELRPN-AROUnd-ERR: some atom coordinates unknown"},
        Case{"( id 1 around 0 )", {1}},
        Case{"( not id 1 around 1.5 and known )", {3, 4, 5, 6, 7, 8}},
        Case{"( id 1 around 1 around 1 )", {1, 2, 3}},
        Case{"( id 1 saround 0.1 )", {1, 2, 3, 4, 5, 6, 7, 8}},
        Case{"( id 1 : 9 saround 0.1 )", {1, 2, 3, 4, 5, 6, 7, 8},
             " %SELRPN-SAROund-ERR: some atom coordinates unknown"}));

TEST(GeoWordsCell, SaroundReachesAcrossTheCellEdgeAndThroughNcsImages) {
  build_peptide();
  ncs_identity();
  cubic_cell(10.0);
  EXPECT_EQ(atoms(select("( id 1 around 3.1 )").flags), (Atoms{1, 2, 3, 4}));
  // Atom 8 has an image at x = 8 - 10 = -2, 3 away from atom 1. Atom 7's nearest image is 4 away
  // and stays out.
  EXPECT_EQ(atoms(select("( id 1 saround 3.1 )").flags), (Atoms{1, 2, 3, 4, 8}));
  EXPECT_EQ(atoms(select("( id 1 saround 2.3 )").flags), (Atoms{1, 2, 3}));
  ncs_translation(3.0);
  // Moved by 3, atoms 6, 7 and 8 land at x = 9, 10 and 11, which are 2, 1 and 0 from atom 1 across
  // the cell edge. Atom 5 lands at 8, 3 away, beyond the cutoff.
  EXPECT_EQ(atoms(select("( id 1 saround 2.3 )").flags), (Atoms{1, 2, 3, 6, 7, 8}));
  // fractional x = i / 10; z = -0.1 reduces to 0.9; unset atoms sit at 0.9 in y
  EXPECT_EQ(atoms(select("( fbox 0.5 2.0 -1 0.5 0 1 )").flags), (Atoms{5, 6, 7, 8}));
  // The shift adds 0.3 to the fractional x, taking atoms 2, 3 and 4 to 0.5, 0.6 and 0.7, inside
  // the box. Atom 1 only gets to 0.4.
  EXPECT_EQ(atoms(select("( sfbox 0.5 2.0 -1 0.5 0 1 )").flags), (Atoms{2, 3, 4, 5, 6, 7, 8}));
  ncs_identity();
  // Besides serving the next check, this leaves the default cell in place for later tests.
  cubic_cell(1.0);
  EXPECT_EQ(atoms(select("( fbox 0 0 0 0 0 0 )").flags).size(), 12u) << "integer positions reduce to 0";
}

TEST(GeoWordsVelocity, ComparesPerPicosecondAndLeavesTheStoreAlone) {
  build_peptide();
  // The stored velocity is the compared value times 0.04888821, so atom 2 must compare as 2.0 and
  // atom 5 as -3.0. Unconverted, 2.0 * 0.04888821 is about 0.098 and would fail the 1.9 test.
  qvx::deriv.VX[2] = 2.0 * 0.04888821;
  qvx::deriv.VX[5] = -3.0 * 0.04888821;
  const R8 before[2] = {qvx::deriv.VX[2], qvx::deriv.VX[5]};
  EXPECT_EQ(atoms(select("( attribute vx > 1.9 )").flags), (Atoms{2}));
  EXPECT_EQ(atoms(select("( attribute abs vx > 2.5 )").flags), (Atoms{5}));
  // The bits must be identical, so scaling the store in place and dividing back afterwards would
  // not do: rounding could change the last digit.
  EXPECT_EQ(std::memcmp(&before[0], &qvx::deriv.VX[2], sizeof(R8)), 0);
  EXPECT_EQ(std::memcmp(&before[1], &qvx::deriv.VX[5], sizeof(R8)), 0);
  qvx::deriv.VX[2] = qvx::deriv.VX[5] = 0.0;
}

TEST(GeoWordsErrors, UnknownAttributeAndMissingCoordinates) {
  build_peptide();
  const Selected s = select("( attribute foo ) or id 2 )");
  EXPECT_NE(s.out.find("unknown attribute"), std::string::npos) << s.out;

  feed("( point ( 0 0 0 ) or id 3 )\nNEXT\n");
  // Lets the fatal report return instead of ending the test program; the level is set back once
  // the output has been taken.
  qvx::timer.bomlev = -6;
  std::vector<I8> flags(12, 0);
  I8 count = -1;
  testing::internal::CaptureStdout();
  // The engine's coordinates start at index 1 while the flags start at 0, hence the + 1, which
  // makes both begin at atom 1.
  qvx::selcta(flags.data(), count, qvx::coord.X + 1, qvx::coord.Y + 1, qvx::coord.Z + 1, false);
  const std::string out = testing::internal::GetCapturedStdout();
  qvx::timer.bomlev = 0;
  EXPECT_NE(out.find("no coordinates present"), std::string::npos) << out;
  // The point term selects nothing, yet the rest of the expression is still evaluated and gives
  // atom 3.
  EXPECT_EQ(atoms(flags), (Atoms{3}));
}

TEST(Scattering, LastEntryOfAnAtomGivesItsClass) {
  // classes 1 and 2; the A tables are four tables of dim reals one after the other
  constexpr I8 dim = 400;
  std::vector<R8> a(4 * dim, 0.0), b(4 * dim, 0.0), c(dim, 0.0), fp(dim, 0.0), fdp(dim, 0.0);
  a[0] = 1.5;            // A1 of class 1
  a[1] = 2.5;            // A1 of class 2
  a[2 * dim + 1] = 7.0;  // A3 of class 2
  fdp[1] = -0.25;
  // Atom 1 is listed twice, first with class 1 and then with class 2. The later entry wins, so its
  // A1 is 2.5 and not 1.5. Atoms 2 and 4 have no entry and must have their -1.0 overwritten with
  // 0.0.
  const I8 atoms_of[] = {1, 3, 1};
  const I8 classes_of[] = {1, 2, 2};
  std::vector<R8> v(4, -1.0);
  // Starts as true so that the check below proves the call cleared it.
  bool error = true;
  qvx::sel::xscafil2("A1", 4, v.data(), error, 3, atoms_of, classes_of, dim, a.data(), b.data(), c.data(),
                     fp.data(), fdp.data());
  EXPECT_FALSE(error);
  EXPECT_EQ(v, (std::vector<R8>{2.5, 0.0, 2.5, 0.0}));
  qvx::sel::xscafil2("A3", 4, v.data(), error, 3, atoms_of, classes_of, dim, a.data(), b.data(), c.data(),
                     fp.data(), fdp.data());
  EXPECT_EQ(v, (std::vector<R8>{7.0, 0.0, 7.0, 0.0}));
  qvx::sel::xscafil2("FDP", 4, v.data(), error, 3, atoms_of, classes_of, dim, a.data(), b.data(), c.data(),
                     fp.data(), fdp.data());
  EXPECT_EQ(v, (std::vector<R8>{-0.25, 0.0, -0.25, 0.0}));
}

TEST(Images, MinimumImageRoundsHalvesAwayFromZeroAndRecordsShifts) {
  cubic_cell(10.0);
  // Differences run from the given point to each position, reversed in sign: 0.75 gives -0.75,
  // which a whole cell brings to 0.25, or 2.5 in a cell of edge 10.
  const R8 fx[] = {0.0, 0.2, 0.75, -0.5, 0.45}, fy[] = {0.0, 0.0, 0.0, 0.0, 0.0}, fz[] = {0.0, 0.0, 0.0, 0.0, 0.0};
  R8 dx[5], dy[5], dz[5];
  I8 shifted[5] = {9, 9, 9, 9, 9};
  qvx::xpimag(0.0, 0.0, 0.0, 1, 4, fx, fy, fz, dx, dy, dz, true, shifted);
  EXPECT_EQ(shifted[0], 9) << "only first..last are written";
  EXPECT_DOUBLE_EQ(dx[1], -2.0);
  EXPECT_EQ(shifted[1], 0);
  EXPECT_DOUBLE_EQ(dx[2], 2.5);
  EXPECT_EQ(shifted[2], 1);
  EXPECT_DOUBLE_EQ(dx[3], -5.0);  // d = 0.5 is moved to -0.5
  EXPECT_EQ(shifted[3], 1);
  EXPECT_DOUBLE_EQ(dx[4], -4.5);
  cubic_cell(1.0);
}

// The grid gives exactly the all-pairs result, including cutoff 0 with
// coincident atoms, atoms without main coordinates and caller coordinates
// that are not the main set.
TEST(AroundGrid, EqualsAllPairsOnRandomCoordinates) {
  constexpr I8 n = 3000;
  build({});
  qvx::imtf.NATOM = n;
  qvx::atmini(1, n);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<R8> u(-30.0, 30.0);
  std::vector<R8> x(n), y(n), z(n);
  std::vector<I8> in(n), grid(n), plain(n);
  for (I8 i = 0; i < n; ++i) {
    x[i] = u(rng), y[i] = u(rng), z[i] = u(rng);
    // Every 97th atom from index 5 on takes the place of the one before it, giving pairs at
    // distance zero for the cutoff 0 pass.
    if (i % 97 == 5) x[i] = x[i - 1], y[i] = y[i - 1], z[i] = z[i - 1];
    const bool set = i % 41 != 0;
    qvx::coord.X[i + 1] = set ? x[i] : qvx::UNSET_COORD;
    qvx::coord.Y[i + 1] = set ? y[i] : qvx::UNSET_COORD;
    qvx::coord.Z[i + 1] = set ? z[i] : qvx::UNSET_COORD;
    in[i] = rng() % 13 == 0 ? 1 : 0;
  }
  // Selects one coincident pair whatever the random draw gave. Neither index is a multiple of 41,
  // so both atoms also have main coordinates.
  in[5] = in[4] = 1;
  // The cutoffs run from coincident atoms only to beyond the box, whose diagonal is about 104, so
  // 200 takes in every pair. Both routines take the squared radius.
  for (R8 r : {0.0, 0.7, 2.5, 6.0, 25.0, 200.0}) {
    bool s1 = false, s2 = false;
    qvx::sel::around(n, in.data(), grid.data(), x.data(), y.data(), z.data(), r * r, s1);
    qvx::sel::around_all_pairs(n, in.data(), plain.data(), x.data(), y.data(), z.data(), r * r, s2);
    EXPECT_EQ(grid, plain) << "cutoff " << r;
    EXPECT_EQ(s1, s2);
  }
  // Replaces the 3000-atom store with the peptide again, as the store is global.
  build_peptide();
}

}  // namespace
}  // namespace qvx_test
