// MMDG embedding: metrization, filling in, the metric matrix and the
// coordinates from its largest eigenpairs, run through the statement on
// bounds kept in memory (RECALLbounds) or set up from bonds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/distgeom/fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::has_line;
using qvx_test::symbol_text;
using qvx_test::symbol_value;

class DgEmbed : public testing::Test {
 protected:
  // The lowered level lets a statement that reports an error return, so the tests can check the
  // symbols and coordinates it leaves.
  void SetUp() override { timer.bomlev = -6; }
  void TearDown() override { timer.bomlev = 0; }
  // n atoms (no bonds) with every pair's bounds lower..upper kept in memory.
  static void keep(I8 n, R8 lower, R8 upper) {
    // The atoms come first: keep_bounds is given no count and depends on the structure already set
    // up.
    dg_test::atoms(n);
    dg_test::keep_bounds(lower, upper);
  }
  static R8 dist(I8 i, I8 j) {
    return std::sqrt(std::pow(coord.X[i] - coord.X[j], 2) + std::pow(coord.Y[i] - coord.Y[j], 2) +
                     std::pow(coord.Z[i] - coord.Z[j], 2));
  }
};

// With lower and upper bounds equal, each distance is fixed at 3, so the result does not depend on
// the seed and can be checked almost to rounding.
TEST_F(DgEmbed, RegularTetrahedron) {
  keep(4, 3.0, 3.0);
  const std::string out = dg_test::run("MMDG RECALLbounds END");
  EXPECT_TRUE(has_line(out, " MMDG: no atoms will be metrized.")) << out;
  EXPECT_EQ(symbol_text("EMBEDDED"), "TRUE");
  EXPECT_NEAR(symbol_value("DGSCALE"), 1.0, 1e-12);
  EXPECT_EQ(symbol_value("MET_GAP"), 0.0);
  EXPECT_EQ(symbol_value("NON_MET_GAP"), 0.0);  // nothing left to choose
  for (I8 i = 1; i <= 4; ++i)
    for (I8 j = i + 1; j <= 4; ++j) EXPECT_NEAR(dist(i, j), 3.0, 1e-9) << i << "-" << j;
  R8 centre[3] = {0, 0, 0};
  for (I8 i = 1; i <= 4; ++i) centre[0] += coord.X[i], centre[1] += coord.Y[i], centre[2] += coord.Z[i];
  for (const R8 c : centre) EXPECT_NEAR(c, 0.0, 1e-9);
  // For n points all d apart, the metric matrix about their centre has the eigenvalue d * d / 2 =
  // 9 / 2 = 4.5 three times for n = 4, and 0 once for the centre itself. The statement leaves them
  // in RMSD, one per atom slot.
  const R8 eigen[] = {0.0, 4.5, 4.5, 4.5};  // ascending, in position order
  for (I8 i = 1; i <= 4; ++i) EXPECT_NEAR(cnstd.RMSD[i], eigen[i - 1], 1e-9) << i;
  EXPECT_NE(mmdgc.matrix, 0);  // RECALLbounds keeps the store
}

// Without RECALLbounds the statement derives the bounds itself, here from three bonds of 1.53. The
// checks allow 0.01 to either side, plus a little for rounding.
TEST_F(DgEmbed, ButaneFromItsBonds) {
  dg_test::atoms(4);
  for (I8 i = 1; i < 4; ++i) dg_test::bond(i, i + 1, 1.53);
  dg_test::terms_on({BOND});
  const std::string out = dg_test::run("SET SEED=1234 END MMDG END");
  EXPECT_TRUE(has_line(out, " MMDG: no atoms will be metrized.")) << out;
  EXPECT_EQ(symbol_text("EMBEDDED"), "TRUE");
  for (I8 i = 1; i < 4; ++i) {
    EXPECT_GE(dist(i, i + 1), 1.52 - 1e-6);
    EXPECT_LE(dist(i, i + 1), 1.54 + 1e-6);
  }
  EXPECT_EQ(mmdgc.matrix, 0);  // released after the embedding
}

TEST_F(DgEmbed, MetrizationChoices) {
  struct Case {
    const char* options;
    const char* line;
  };
  // The number of atoms metrized is limited by the selection (9 asked, 3 selected), a negative
  // number counts by its size (-2 gives 2), and only selected atoms inside the substructure count:
  // 1:2 and 2:5 share atom 2 alone. Without a keyword the order is random.
  const Case cases[] = {
      {"METRization=( all ) 5 RANDom", " MMDG:      5 atoms will be randomly metrized."},
      {"METRization=( all ) 5 ORDEred", " MMDG:      5 atoms will be metrized in order."},
      {"METRization=( resid 1:3 ) 9", " MMDG:      3 atoms will be randomly metrized."},
      {"METRization=( all ) -2", " MMDG:      2 atoms will be randomly metrized."},
      {"METRization=( resid 1:2 ) 2 SUBStructure=( resid 2:5 )", " MMDG:      1 atoms will be randomly metrized."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Bounds are set anew for each case, so none depends on what the run before left in the store.
    keep(5, 2.5, 3.5);
    const std::string out = dg_test::run(std::string("SET SEED=99 END MMDG RECALLbounds ") + c.options + " END");
    EXPECT_TRUE(has_line(out, c.line)) << out;
    EXPECT_EQ(symbol_text("EMBEDDED"), "TRUE") << out;
    // The bounds are 1.0 wide, so metrized atoms have a gap to choose from.
    EXPECT_GT(symbol_value("MET_GAP"), 0.0);
  }
  // Every atom metrized: nothing is left for the filling in.
  keep(5, 2.5, 3.5);
  dg_test::run("MMDG RECALLbounds METRization=( all ) 5 END");
  EXPECT_EQ(symbol_value("NON_MET_GAP"), 0.0);
}

// Atoms, bounds and seed are all set again in each pass, and the comparison is exact. Metrizing 3
// of 6 atoms leaves pairs for the filling in, so both stages have to repeat their choices.
TEST_F(DgEmbed, SameSeedSameCoordinates) {
  std::vector<R8> first;
  for (int run = 0; run < 2; ++run) {
    keep(6, 2.0, 4.0);
    dg_test::run("SET SEED=4711 END MMDG RECALLbounds METRization=( all ) 3 END");
    std::vector<R8> xyz;
    for (I8 i = 1; i <= 6; ++i) xyz.insert(xyz.end(), {coord.X[i], coord.Y[i], coord.Z[i]});
    if (run == 0) first = xyz;
    else EXPECT_EQ(xyz, first);
  }
}

TEST_F(DgEmbed, InconsistentAndNonEuclideanBounds) {
  keep(4, 3.0, 3.0);
  const DgBounds b = dg_stored_bounds();
  // The setters write through to the kept bounds, although b is a const local. Swapping the pair
  // gives 2.0 to 2.5, hence the check below that the distance is at least 2.0.
  b.set_upper(1, 2, 2.0), b.set_lower(1, 2, 2.5);  // inverted
  std::string out = dg_test::run("MMDG RECALLbounds END");
  EXPECT_EQ(qvx_test::count(out, "*\n"), 1) << out;
  EXPECT_TRUE(has_line(out, "* Geometric inconsistency--lower bound greater than upper. Attempted to continue by "
                            "inverting these bounds. ")) << out;
  EXPECT_NE(out.find("There are geometric inconsistencies. Proceed at own risk."), std::string::npos) << out;
  EXPECT_GE(dist(1, 2), 2.0 - 1e-6);

  // Three atoms 1, 1 and 3 apart: no triangle; a negative eigenvalue.
  keep(3, 1.0, 1.0);
  // Since 1 + 1 < 3, the metric matrix about the centre has eigenvalues 4.5, 0 and -5/6, and no
  // real coordinate belongs to the negative one.
  dg_stored_bounds().set_upper(2, 3, 3.0), dg_stored_bounds().set_lower(2, 3, 3.0);
  out = dg_test::run("MMDG RECALLbounds END");
  EXPECT_EQ(symbol_text("EMBEDDED"), "FALSE");
  EXPECT_NE(out.find("Embedding failed. Try again with different seed."), std::string::npos) << out;
  // 1.5 i is the X that the fixture gave atom i, so a failed embedding must not have written
  // coordinates.
  for (I8 i = 1; i <= 3; ++i) EXPECT_EQ(coord.X[i], 1.5 * static_cast<R8>(i));  // unchanged
}

TEST_F(DgEmbed, SubstructuresAndFewAtoms) {
  // Atom 5 is placed from its bounds to the embedded tetrahedron.
  keep(5, 3.0, 3.0);
  std::string out = dg_test::run("MMDG RECALLbounds SUBStructure=( resid 1:4 ) END");
  EXPECT_EQ(symbol_text("EMBEDDED"), "TRUE") << out;
  // Atom 5 is outside the embedded matrix and has no eigenvalue of its own.
  EXPECT_EQ(cnstd.RMSD[5], 0.0);
  // Only a loose limit is possible: five points cannot all be 3 apart in three dimensions.
  EXPECT_LT(std::fabs(coord.X[5]) + std::fabs(coord.Y[5]) + std::fabs(coord.Z[5]), 10.0);
  // The partner i % 4 + 1 wraps round, giving pairs 1-2, 2-3, 3-4 and 4-1.
  for (I8 i = 1; i <= 4; ++i) EXPECT_NEAR(dist(i, i % 4 + 1), 3.0, 1e-9);

  keep(1, 0.0, 0.0);
  out = dg_test::run("MMDG RECALLbounds END");
  EXPECT_EQ(symbol_text("EMBEDDED"), "TRUE") << out;
  EXPECT_EQ(symbol_value("DGSCALE"), 0.0);  // the one atom lies at the origin
  EXPECT_NEAR(coord.X[1], 0.0, 1e-6);

  keep(2, 2.0, 2.0);
  out = dg_test::run("MMDG RECALLbounds END");
  EXPECT_EQ(symbol_text("EMBEDDED"), "TRUE") << out;
  EXPECT_NEAR(dist(1, 2), 2.0, 1e-12);
  // A coordinate scales with the square root of its eigenvalue, so a rounding error of 1e-16 there
  // becomes about 1e-8 here. That is why this limit is wider than the one on the distance.
  EXPECT_NEAR(coord.Y[1], 0.0, 1e-6);  // the second eigenvalue is 0 up to rounding
  EXPECT_NEAR(symbol_value("DGSCALE"), 1.0, 1e-12);
}

}  // namespace
