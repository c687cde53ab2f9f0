// The distance-geometry energy term on stored bounds: the flat-bottomed
// penalty with its gradient, the checks of the store, and the van der Waals
// lower bounds added once.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/distgeom/fixture.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/support/gradient_check.hpp"

namespace {

using namespace qvx;

class DgEnergy : public testing::Test {
 protected:
  void SetUp() override { timer.bomlev = -6; }
  void TearDown() override { timer.bomlev = 0; }
  // A stored matrix over the atoms with every pair bounded lower..upper, and
  // the selection of the listed atoms.
  static void store(R8 lower, R8 upper, std::vector<I8> selected) {
    const I8 n = imtf.NATOM;
    dg_test::keep_bounds(lower, upper);
    mmdgc.selection = allhp(integ4(n));
    mmdgc.sellength = n;
    mmdgc.nselected = static_cast<I8>(selected.size());
    std::copy(selected.begin(), selected.end(), hp<I8>(mmdgc.selection));
  }
  static R8 evaluate() {
    for (I8 i = 1; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
    R8 e = -1.0;
    emmdg(e);
    return e;
  }
};

TEST_F(DgEnergy, PenaltyTable) {
  struct Case {
    R8 distance;
    I8 exponent;
    std::vector<I8> selected;
    R8 energy, gradient;  // gradient: DX of atom 2 (atom 1 has the opposite)
  };
  const Case cases[] = {
      {5.0, 2, {1, 2}, 1.0, 2.0},   {1.0, 2, {1, 2}, 1.0, -2.0},  // pushed apart
      {3.0, 2, {1, 2}, 0.0, 0.0},   {5.0, 2, {2}, 0.0, 0.0},
      {5.0, 3, {1, 2}, 1.0, 3.0},   {1.0, 3, {1, 2}, 1.0, -3.0},  // below the lower bound: no reward
      {6.0, 4, {1, 2}, 16.0, 32.0}, {0.0, 2, {1, 2}, 4.0, 0.0},   // coincident: energy, no gradient
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("d=" + std::to_string(c.distance) + " n=" + std::to_string(c.exponent));
    dg_test::atoms(2);
    coord.X[1] = 1.0, coord.X[2] = 1.0 + c.distance;
    store(2.0, 4.0, c.selected);
    mmdgc.exponent = c.exponent;
    EXPECT_DOUBLE_EQ(evaluate(), c.energy);
    EXPECT_DOUBLE_EQ(deriv.DX[2], c.gradient);
    EXPECT_DOUBLE_EQ(deriv.DX[1], -c.gradient);
    EXPECT_EQ(deriv.DY[2], 0.0);
  }
}

TEST_F(DgEnergy, GradientMatchesDifferences) {
  dg_test::atoms(5);
  for (I8 i = 1; i <= 5; ++i)
    coord.X[i] = std::sin(1.1 * i) * 3, coord.Y[i] = std::cos(2.3 * i) * 3, coord.Z[i] = 0.7 * i;
  store(2.5, 3.5, {1, 2, 3, 5});
  for (const I8 n : {2, 3}) {
    mmdgc.exponent = n;
    mmdgd.scale = 1.7;
    qvx_test::expect_gradient([] {
      R8 e = 0;
      emmdg(e);
      return e;
    }, 1e-6, qvx_test::Tolerance::relative);
  }
}

TEST_F(DgEnergy, StoreChecksAndVanDerWaalsBoundsOnce) {
  dg_test::atoms(3);
  std::string out = dg_test::output([] { evaluate(); });
  EXPECT_NE(out.find("Bounds matrix not well-defined (cf. STOREBounds in MMDG)"), std::string::npos) << out;
  store(0.0, 1.0e10, {});
  out = dg_test::output([] { evaluate(); });
  EXPECT_NE(out.find("No atoms selected for MMDG energy (cf. SELEction in MMDG)"), std::string::npos) << out;

  dg_test::bond(1, 2, 1.5);
  for (I8 i = 1; i <= 3; ++i) imtf.CHEMIDX[i] = 1;
  para.LJRMIN[ljx(1, 1)] = 3.2;
  lbnd.QLJUPD = 0;
  store(0.0, 1.0e10, {1, 2, 3});
  mmdgc.vdwstate = -1;
  coord.X[3] = coord.X[1] + 3.0;  // 0.2 inside the van der Waals distance of 1-3
  R8 e = 0;
  out = dg_test::output([&] { e = evaluate(); });
  EXPECT_TRUE(qvx_test::has_line(out, " EMMDG-info: vdw bounds are added to stored bounds matrix!")) << out;
  EXPECT_NE(out.find(" DGSETNX: found "), std::string::npos) << out;
  EXPECT_EQ(mmdgc.vdwstate, 1);
  EXPECT_EQ(dg_stored_bounds().lower(1, 3), 3.2f);
  EXPECT_EQ(dg_stored_bounds().lower(1, 2), 0.0f);  // bonded
  const R8 q = 3.2f;  // pairs 1-3 (3.0 apart) and 2-3 (1.5 apart) fall short of it
  EXPECT_NEAR(e, (q - 3.0) * (q - 3.0) + (q - 1.5) * (q - 1.5), 1e-12);
  out = dg_test::output([] { evaluate(); });
  EXPECT_EQ(out.find("EMMDG-info"), std::string::npos) << out;
}

}  // namespace
