// Peak atoms at the atom limit, and strict NCS copies in proximity maps.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/heap.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/peakpik.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using PeakAtomsTest = maps_test::MapsTest;
using maps_test::xray;
using qvx::I8;
using qvx::R4;
using qvx::R8;

TEST_F(PeakAtomsTest, AtTheAtomLimitTheRestIsNotAppendedAndOldAtomsStay) {
  maps_test::atoms({{1, 2, 3}});
  qvx::imtf.NATOM = qvx::MAXA - 1;  // the atoms between are blank but present
  std::vector<qvx::Peak> peaks(3);
  for (int k = 0; k < 3; ++k) peaks[k].height = 3.0 - k, peaks[k].pos[0] = k;
  testing::internal::CaptureStdout();
  qvx::xpeakat(peaks);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(qvx::imtf.NATOM, qvx::MAXA);
  EXPECT_EQ(qvx::coord.B[qvx::MAXA], 3.0);
  EXPECT_EQ(std::string(qvx::cmtf.RESID[qvx::MAXA].view()), "1   ");
  EXPECT_EQ(qvx::coord.X[1], 1.0);
  EXPECT_NE(out.find("exceeded MAXA parameter --> recompile program"), std::string::npos) << out;
  EXPECT_NE(out.find(" PEAKpik:      1 atoms were appended to molecular structure."), std::string::npos) << out;
  qvx::imtf.NATOM = 1;
}

TEST_F(PeakAtomsTest, ProximityCountsStrictNcsCopiesWithTheirAtomsValues) {
  // One atom at (5, 10, 10) with B = 2 and an NCS copy 10 A along x in a
  // 20 A cell: two separate 4 A spheres of 251 points each.
  maps_test::atoms({{5, 10, 10}});
  qvx::coord.B[1] = 2.0;
  qvx::ncs2.NCSNREL = 2;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) qvx::ncs1.NCSOP[2][i][j] = i == j ? 1.0 : 0.0;
  qvx::ncs1.NCSOP[2][1][4] = 10.0;
  const std::string out = xray(
      "A=20 B=20 C=20 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3\n"
      " DECLare NAME=DMAP DOMAin=REAL END DECLare NAME=PMAP DOMAin=REAL END\n"
      " PROXimity SELEction=(ALL) DISTance_map=DMAP PROPerty_map=PMAP END");
  qvx::ncs2.NCSNREL = 1;
  EXPECT_NE(out.find(" XPROX: applying non-crystallographic symmetry."), std::string::npos) << out;
  const R4* p = qvx::hp<R4>(qvx::ixcryst.map_real_heap[1]);
  const R4* d = qvx::hp<R4>(qvx::ixcryst.map_real_heap[0]);
  R8 sum = 0.0;
  for (I8 k = 0; k < qvx::ixcryst.brick_points; ++k) sum += p[k];
  EXPECT_DOUBLE_EQ(sum, 2.0 * 2 * 251);
  // The copy's own grid point (15, 10, 10): distance 0, the atom's value.
  const I8 at = 15 + 20 * (10 + 20 * 10);
  EXPECT_NEAR(d[at], 0.0F, 1e-6);
  EXPECT_EQ(p[at], 2.0F);
}

}  // namespace
