// Densities at sites and atoms by trilinear interpolation in a P1 map: the
// wrap-around of the cell, the FRACtional order, the atom property, the
// refusals, and the two interpolation routines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/lidens.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using LidensTest = maps_test::MapsTest;
using maps_test::xray;
using qvx::I8;
using qvx::R4;
using qvx::R8;
using qvx_test::has_line;

// MAP1 = a (the grid index along a) in the 10 A cell.
const std::string RAMP = std::string(maps_test::P1_SETUP) + " DO (MAP1 = A) (TRUE)\n";

// Grid planes are 1 A apart and the map depends on a alone, so the density is the wrapped a
// coordinate in grid steps. -2.75 wraps to 0.25 and gives 2.5. 0.95 lies halfway between plane 9
// and plane 0, giving (9 + 0) / 2 = 4.5.
TEST_F(LidensTest, SitesWrapAroundTheCell) {
  struct Case {
    const char* site;
    R8 density;
  };
  for (const Case& c : {Case{"FRACtional=TRUE SITE 0.25 0 0", 2.5}, Case{"FRACtional=TRUE SITE 1.25 0 0", 2.5},
                        Case{"FRACtional=TRUE SITE -2.75 3 -1", 2.5}, Case{"FRACtional=TRUE SITE 0.95 0 0", 4.5},
                        Case{"FRACtional=TRUE SITE 0.3 0.77 0.1", 3.0}, Case{"SITE 2.5 0 0", 2.5},
                        Case{"SITE 2.5 0 0 FRACtional=TRUE", 2.5}, Case{"FRACtional=TRUE SITE 0.05 0 0", 0.5}}) {
    SCOPED_TRACE(c.site);
    const std::string out = xray(RAMP + " LIDens DENSity=MAP1 " + c.site + " END");
    EXPECT_NEAR(qvx_test::symbol_value("RESULT"), c.density, 1e-6) << out;
  }
  // Fractional sites print with five decimals and orthogonal ones with two, so each form has its
  // own line to match.
  const std::string out = xray(RAMP + " LIDens DENSity=MAP1 FRACtional=TRUE SITE 0.25 0 0 END");
  EXPECT_TRUE(has_line(out, " LIDens: Density at site  0.25000  0.00000  0.00000 =  2.50000    ")) << out;
  const std::string orth = xray(RAMP + " LIDens DENSity=MAP1 SITE 2.5 0 0 END");
  EXPECT_TRUE(has_line(orth, " LIDens: Density at site     2.50     0.00     0.00 =  2.50000    ")) << orth;
}

// Atom positions stay orthogonal even when FRACtional=TRUE is set for the site in the same
// statement.
TEST_F(LidensTest, AtomsReceiveTheirDensityAndTheOthersZero) {
  maps_test::atoms({{2.5, 0, 0}, {9.5, 0, 0}, {0, 3, 0}});
  const std::string out =
      xray(RAMP + " LIDens DENSity=MAP1 ATOM ( not name C3 ) TO=STORE1 FRACtional=TRUE SITE 0.5 0 0 END");
  const R8* s = maps_test::store(1);
  EXPECT_NEAR(s[0], 2.5, 1e-6) << out;
  EXPECT_NEAR(s[1], 4.5, 1e-6);  // between plane 9 and plane 0
  EXPECT_EQ(s[2], 0.0);
  // RESULT carries the density of the site at a = 5, not that of an atom.
  EXPECT_NEAR(qvx_test::symbol_value("RESULT"), 5.0, 1e-6);
}

// Each block is stopped by a different check: no DENSity given, a map without values, atoms
// without a TO= target, and a second symmetry operator. The last block assigns MAP1 again after
// adding the operator, so the map has values when LIDens runs.
TEST_F(LidensTest, RefusalsInTheirOrder) {
  maps_test::atoms({{2.5, 0, 0}});
  struct Case {
    const char* block;
    const char* line;
  };
  for (const Case& c : {
           Case{" LIDens SITE 1 1 1 END", " %LIDens error encountered: Density object not specified."},
           Case{" LIDens DENSity=MAP2 ATOM ( all ) END", " %LIDens-ERR: Real space object \"MAP2\" not defined."},
           Case{" LIDens DENSity=MAP1 ATOM ( all ) END", " %LIDens error encountered: atom object missing."},
           Case{" SYMMetry=(-X,Y+1/2,-Z) DO (MAP1 = A) (TRUE) LIDens DENSity=MAP1 SITE 1 1 1 END",
                " %LIDens error encountered: This module can only be used in P1."},
       }) {
    SCOPED_TRACE(c.block);
    const std::string out = xray(RAMP + c.block);
    EXPECT_TRUE(has_line(out, c.line)) << out;
    // After a refusal RESULT reads as NaN, so no density is passed on.
    EXPECT_TRUE(std::isnan(qvx_test::symbol_value("RESULT")));
  }
}

// The block also lacks DENSity=, yet the report is about undeclared objects, so that check comes
// before the one for a missing density name.
TEST_F(LidensTest, WithoutAnyDeclaredMapNothingIsComputed) {
  const std::string out = xray("A=10 B=10 C=10 MAPResolution=3 LIDens SITE 1 1 1 END");
  EXPECT_TRUE(has_line(out, " %LIDens error encountered: object undeclared.")) << out;
}

TEST_F(LidensTest, ListingShowsTheSettings) {
  maps_test::atoms({{2.5, 0, 0}, {1, 1, 1}});
  // The question mark comes last so that the listing shows the words already read;
  // fractional=false is the value when none is given.
  const std::string out = xray(RAMP + " LIDens DENSity=MAP1 ATOM ( all ) TO=STORE2 SITE 2.5 1 0 ? END");
  for (const char* line : {" density=MAP1", " Number of atoms selected:      2", " to=STORE2", " fractional=false",
                           " LIDens: Density at site     2.50     1.00     0.00"})
    EXPECT_TRUE(has_line(out, line)) << out;
}

TEST(Interpolation, CornerWeightsAndTheTrilinearFormula) {
  // A map that is linear along each axis within a cell, so that the
  // interpolation is exact away from the wrap: rho = a + 3 b + 7 c.
  const I8 n[3] = {4, 5, 6};
  std::vector<R4> map(4 * 5 * 6);
  for (I8 c = 0; c < 6; ++c)
    for (I8 b = 0; b < 5; ++b)
      for (I8 a = 0; a < 4; ++a) map[static_cast<std::size_t>(a + 4 * (b + 5 * c))] = static_cast<R4>(a + 3 * b + 7 * c);
  // Multiplied by the grid, x becomes 1.2, 2.5 and 2.46 steps. The integer parts 1, 2 and 2 are
  // the lower corner and the remainders are the upper weights.
  const R8 x[3] = {0.3, 0.5, 0.41};
  I8 corner[3];
  R8 w[6];
  qvx::licorner(x, n, corner, w);
  EXPECT_EQ(corner[0], 1);
  EXPECT_EQ(corner[1], 2);
  EXPECT_EQ(corner[2], 2);
  // w[0] is the lower weight along a, 1 - 0.2 = 0.8, and w[3] the upper one; w[4] is the upper
  // weight along b.
  EXPECT_NEAR(w[0], 0.8, 1e-12);
  EXPECT_NEAR(w[3], 0.2, 1e-12);
  EXPECT_NEAR(w[4], 0.5, 1e-12);
  R8 rho = 0.0;
  qvx::get8plidens(n, map.data(), x, rho);
  EXPECT_NEAR(rho, 1.2 + 3 * 2.5 + 7 * 2.46, 1e-9);
  // Above the last plane along a the upper corner is plane 0 (value 0).
  const R8 edge[3] = {0.875, 0.0, 0.0};
  qvx::get8plidens(n, map.data(), edge, rho);
  // 0.875 * 4 = 3.5 steps lies halfway between plane 3 and plane 0, so the result is 0.5 * 3 + 0.5
  // * 0 = 1.5.
  EXPECT_NEAR(rho, 0.5 * 3.0, 1e-9);
}

}  // namespace
