// Deleting atoms: lists, exclusions and groups lose what involved them, the
// rest is renumbered with every per-atom and per-entry value following it.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/structure/deltic.hpp"
#include "engine/structure/store.hpp"
#include "store_fixture.hpp"

using namespace qvx;
using qvx_test::run;
using qvx_test::summary;

namespace {

using Deletion = qvx_test::StoreTest;

TEST_F(Deletion, RemovesWhatInvolvesTheAtomsAndRenumbers) {
  struct Case {
    const char* selection;
    const char* want;
  };
  const Case cases[] = {
      // A partly deleted group stays one group; an exclusion naming a deleted
      // atom goes.
      {"bynum 3",
       "A/1/C1 A/1/C2 A/2/C4 A/3/C5 A/3/C6 | b 1-2 3-4 4-5 | a 3-4-5 | d | i | x 4:5 | g 0 2 3 5"},
      // A wholly deleted group disappears.
      {"bynum 3:4", "A/1/C1 A/1/C2 A/3/C5 A/3/C6 | b 1-2 3-4 | a | d | i | x 3:4 | g 0 2 4"},
      // Neighbouring remnants of two groups never merge.
      {"bynum 2:3", "A/1/C1 A/2/C4 A/3/C5 A/3/C6 | b 2-3 3-4 | a 2-3-4 | d | i | x 3:4 | g 0 1 2 4"},
      {"all", " | b | a | d | i | x | g 0"},
      {"none",
       "A/1/C1 A/1/C2 A/2/C3 A/2/C4 A/3/C5 A/3/C6 | b 1-2 2-3 3-4 4-5 5-6 | a 1-2-3 4-5-6 | d 1-2-3-4 | i 3-4-5-6 "
       "| x 1:3 3:5,1 5:6 | g 0 2 4 6"},
  };
  for (const Case& c : cases) {
    qvx_test::six_atoms();
    const std::string out = run(deltic, std::string("SELEction=( ") + c.selection + " ) END\n");
    EXPECT_EQ(summary(), c.want) << c.selection;
    EXPECT_EQ(imtf.iblo[imtf.NATOM], imtf.NNB) << c.selection;
    // The status follows also when nothing was deleted.
    EXPECT_NE(out.find(" Status of internal molecular topology database:"), std::string::npos) << c.selection;
  }
}

TEST_F(Deletion, ValuesFollowTheirAtomsAndEntries) {
  const I8 store = allhp(ireal8(6));
  scblck.ptr[2] = store;
  scblck.len[2] = 6;
  run(deltic, "SELEction=( bynum 1 or bynum 3 ) END\n");
  ASSERT_EQ(summary(), "A/1/C2 A/2/C4 A/3/C5 A/3/C6 | b 2-3 3-4 | a 2-3-4 | d | i | x 3:4 | g 0 1 2 4");
  // New atom 4 was atom 6.
  EXPECT_EQ(cmtf.NAME[4], Name4("C6"));
  EXPECT_EQ(cmtf.CHEMICAL[4], Name4("T6"));
  EXPECT_EQ(cmtf.ALTID[4], 'a' + 6);
  EXPECT_EQ(cmtf.ALTID[1], 'a' + 2);
  EXPECT_EQ(imtf.CHEMIDX[4], 106);
  EXPECT_EQ(imtf.FIXED[4], 0);
  EXPECT_EQ(imtf.FIXED[3], 1);
  EXPECT_EQ(qmtf.QCHEM[3], 1);
  EXPECT_DOUBLE_EQ(mtf.MASS[4], 18.0);
  EXPECT_DOUBLE_EQ(mtf.CHARGE[4], 0.6);
  const R8 want[] = {6, 60, 600, 12, 3, -6, -60, -600, -12, -3, 0.6, 1.2, 1.8, 2.4, 3.0, 3.6, 18, 24, 30, 36, 42, 48, 54};
  const R8 got[] = {coord.X[4],     coord.Y[4],       coord.Z[4],       coord.B[4],       coord.Q[4],
                    coordc.XCOMP[4], coordc.YCOMP[4], coordc.ZCOMP[4], coordc.BCOMP[4], coordc.QCOMP[4],
                    deriv.DX[4],     deriv.DY[4],     deriv.DZ[4],     deriv.VX[4],     deriv.VY[4],
                    deriv.VZ[4],     cnstd.HARMONIC[4], cnstd.ZHARMONIC[4], cnstd.FBETA[4], cnstd.RMSD[4],
                    cnstd.REFX[4],   cnstd.REFY[4],   cnstd.REFZ[4]};
  for (std::size_t k = 0; k < std::size(want); ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << "value " << k;
  // Bond 2-3 is the old bond 4-5 and bond 3-4 the old 5-6; the angle is the old 4-5-6.
  EXPECT_DOUBLE_EQ(mtf.BONDEQ[1], 5.0);
  EXPECT_DOUBLE_EQ(mtf.BONDFC[2], 500.0);
  EXPECT_EQ(qmtf.QBONDEQ[1], 0);
  EXPECT_EQ(qmtf.QBONDEQ[2], 1);
  EXPECT_EQ(qmtf.QBONDFC[1], 1);
  EXPECT_DOUBLE_EQ(mtf.ANGLEQ[1], 3.0);
  EXPECT_DOUBLE_EQ(mtf.UBFC[1], 14.0);
  EXPECT_EQ(qmtf.QUBEQ[1], 0);
  // The STORE arrays are indexed by atom: they go.
  EXPECT_EQ(scblck.ptr[2], 0);
  EXPECT_EQ(scblck.len[2], 0);
}

TEST_F(Deletion, SortOrdersTheListsWithTheirValues) {
  // Bonds (5,3), (1,2), (6,1): deleting atom 6 leaves (5,3), (1,2).
  imtf.NBOND = 3;
  const I8 b1[] = {0, 5, 1, 6}, b2[] = {0, 3, 2, 1};
  for (I8 e = 1; e <= 3; ++e) imtf.BOND1[e] = b1[e], imtf.BOND2[e] = b2[e];
  run(deltic, "SORT=TRUE SELEction=( bynum 6 ) END\n");
  EXPECT_EQ(summary(), "A/1/C1 A/1/C2 A/2/C3 A/2/C4 A/3/C5 | b 1-2 5-3 | a 1-2-3 | d 1-2-3-4 | i | x 1:3 3:5,1 | g 0 2 4 5");
  EXPECT_DOUBLE_EQ(mtf.BONDEQ[1], 3.0);
  EXPECT_DOUBLE_EQ(mtf.BONDFC[2], 100.0);
  EXPECT_EQ(qmtf.QBONDEQ[1], 0);
  EXPECT_EQ(qmtf.QBONDEQ[2], 1);
  EXPECT_EQ(qmtf.QBONDFC[1], 1);
}

TEST_F(Deletion, RenumberingMessageOnlyWithMoreMessages) {
  const std::string normal = run(deltic, "SELE=( bynum 1 ) END\n");
  EXPECT_EQ(normal.find("MAPIC"), std::string::npos);
  timer.wrnlev = 10;
  const std::string all = run(deltic, "SELE=( bynum 1 ) END\n");
  EXPECT_NE(all.find(" MAPIC: Atom numbers being modified\n"), std::string::npos);
  EXPECT_EQ(imtf.NATOM, 4);
}

}  // namespace
