// Structure store: initial values of new atoms, status report, reset.
#include <gtest/gtest.h>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {
namespace {

// Exercises atmini, which gives a range of atom slots their starting values, and show, which
// prints the topology counts beside their capacities. Both work on global records rather than on
// data passed in, so the cases first put known values there and then look at the same records or
// at the captured output.
TEST(Store, NewAtomsGetInitialValues) {
  I8 codes = allhp(MAXA);
  cnsti.PIGPTR[1] = codes;
  // These values all differ from the ones atmini sets, so a slot it skips shows up. The heap array
  // counts from 0, hence i - 1 for atom i.
  for (I8 i = 1; i <= 3; ++i) {
    coord.X[i] = coordc.QCOMP[i] = cnstd.REFY[i] = deriv.VZ[i] = 5.0;
    imtf.FIXED[i] = 1;
    cmtf.ALTID[i] = 'B';
    hp<I8>(codes)[i - 1] = 9999;
  }
  atmini(3, 2);  // empty range changes nothing
  EXPECT_EQ(coord.X[2], 5.0);
  // Both ends of the range are included; atom 1 lies outside and must keep its values.
  atmini(2, 3);
  EXPECT_EQ(coord.X[1], 5.0);
  EXPECT_EQ(imtf.FIXED[1], 1);
  EXPECT_EQ(hp<I8>(codes)[0], 9999);
  for (I8 i = 2; i <= 3; ++i) {
    EXPECT_EQ(coord.X[i], 9999.0);
    EXPECT_EQ(coord.Y[i], 9999.0);
    EXPECT_EQ(coord.B[i], 0.0);
    EXPECT_EQ(coord.Q[i], 1.0);
    EXPECT_EQ(coordc.ZCOMP[i], 9999.0);
    EXPECT_EQ(coordc.QCOMP[i], 1.0);
    EXPECT_EQ(cnstd.REFY[i], 9999.0);
    EXPECT_EQ(cnstd.HARMONIC[i], 0.0);
    EXPECT_EQ(deriv.VZ[i], 0.0);
    EXPECT_EQ(imtf.FIXED[i], 0);
    EXPECT_EQ(cmtf.ALTID[i], ' ');
    EXPECT_EQ(hp<I8>(codes)[i - 1], 0);
  }
  atmini(MAXA - 1, MAXA + 4);  // scratch slots above the capacity are not written
  EXPECT_EQ(coord.X[MAXA], 9999.0);
  // Clear the pointer before freeing: atmini writes through it, and a later call would reach freed
  // memory.
  cnsti.PIGPTR[1] = 0;
  frehp(codes, MAXA);
}

TEST(Store, StatusReport) {
  mtfres();
  imtf.NATOM = 12;
  imtf.NGRP = 3;
  timer.wrnlev = 4;
  ::testing::internal::CaptureStdout();
  show();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The report appears from warning level 5; at 4 the same call prints nothing.
  timer.wrnlev = 5;
  ::testing::internal::CaptureStdout();
  show();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " Status of internal molecular topology database:\n"
            " -> NATOM=         12(MAXA=     1000000)  NBOND=          0(MAXB=     1000000)\n"
            " -> NTHETA=         0(MAXT=     2000000)  NGRP=           3(MAXGRP=   1000000)\n"
            " -> NPHI=           0(MAXP=     2000000)  NIMPHI=         0(MAXIMP=   1000000)\n"
            " -> NNB=            0(MAXNB=    1000000) \n");
  mtfres();
  EXPECT_EQ(imtf.NATOM, 0);
  EXPECT_EQ(imtf.NGRP, 0);
}

}  // namespace
}  // namespace qvx
