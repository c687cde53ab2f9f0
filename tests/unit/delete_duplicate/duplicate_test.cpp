// Duplicating atoms: copies at the end of the store with their entries,
// exclusions and groups; errors and capacities leave the store consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/records.hpp"
#include "engine/structure/duplic.hpp"
#include "engine/structure/store.hpp"
#include "store_fixture.hpp"

using namespace qvx;
using qvx_test::run;
using qvx_test::summary;

namespace {

using Duplication = qvx_test::StoreTest;

const std::string SIX =
    "A/1/C1 A/1/C2 A/2/C3 A/2/C4 A/3/C5 A/3/C6 | b 1-2 2-3 3-4 4-5 5-6 | a 1-2-3 4-5-6 | d 1-2-3-4 | i 3-4-5-6 | "
    "x 1:3 3:5,1 5:6 | g 0 2 4 6";

TEST_F(Duplication, CopiesAtomsWithTheirEntries) {
  struct Case {
    const char* words;
    const char* want;
  };
  const Case cases[] = {
      // A whole segment under a new segment id mirrors the first, keeping the residue ids.
      {"SELE=( all ) SEGId=B",
       "A/1/C1 A/1/C2 A/2/C3 A/2/C4 A/3/C5 A/3/C6 B/1/C1 B/1/C2 B/2/C3 B/2/C4 B/3/C5 B/3/C6 | b 1-2 2-3 3-4 4-5 5-6 "
       "7-8 8-9 9-10 10-11 11-12 | a 1-2-3 4-5-6 7-8-9 10-11-12 | d 1-2-3-4 7-8-9-10 | i 3-4-5-6 9-10-11-12 | "
       "x 1:3 3:5,1 5:6 7:9 9:11,7 11:12 | g 0 2 4 6 8 10 12"},
      // One atom: its entries reach the unselected atoms themselves, its own
      // exclusions keep their unselected partners, and atom 1's exclusion of
      // atom 3 gives the copy nothing.
      {"SELE=( bynum 3 ) RESIdue=9",
       "A/1/C1 A/1/C2 A/2/C3 A/2/C4 A/3/C5 A/3/C6 A/9/C3 | b 1-2 2-3 3-4 4-5 5-6 2-7 7-4 | a 1-2-3 4-5-6 1-2-7 | "
       "d 1-2-3-4 1-2-7-4 | i 3-4-5-6 7-4-5-6 | x 1:3 3:5,1 5:6 7:5,1 | g 0 2 4 6 7"},
      // Copies of one group (the last one) form one group; a partner that is
      // copied too is named by its copy.
      {"SELE=( bynum 5:6 ) SEGId=B RESIdue=7",
       "A/1/C1 A/1/C2 A/2/C3 A/2/C4 A/3/C5 A/3/C6 B/7/C5 B/7/C6 | b 1-2 2-3 3-4 4-5 5-6 4-7 7-8 | a 1-2-3 4-5-6 "
       "4-7-8 | d 1-2-3-4 | i 3-4-5-6 3-4-7-8 | x 1:3 3:5,1 5:6 7:8 | g 0 2 4 6 8"},
      // Copies from two groups land in two groups.
      {"SELE=( bynum 2:3 ) SEGId=C",
       "A/1/C1 A/1/C2 A/2/C3 A/2/C4 A/3/C5 A/3/C6 C/1/C2 C/2/C3 | b 1-2 2-3 3-4 4-5 5-6 1-7 7-8 8-4 | a 1-2-3 "
       "4-5-6 1-7-8 | d 1-2-3-4 1-7-8-4 | i 3-4-5-6 8-4-5-6 | x 1:3 3:5,1 5:6 8:5,1 | g 0 2 4 6 7 8"},
  };
  for (const Case& c : cases) {
    qvx_test::six_atoms();
    const std::string out = run(duplic, std::string(c.words) + " END\n");
    EXPECT_EQ(summary(), c.want) << c.words;
    EXPECT_EQ(imtf.iblo[imtf.NATOM], imtf.NNB) << c.words;
    EXPECT_NE(out.find(" Status of internal molecular topology database:"), std::string::npos) << c.words;
  }
}

TEST_F(Duplication, CopyTakesEveryValueOfItsSource) {
  run(duplic, "SELE=( bynum 2 or bynum 6 ) SEGId=B END\n");
  ASSERT_EQ(imtf.NATOM, 8);
  for (const auto& [copy, src] : {std::pair<I8, I8>{7, 2}, {8, 6}}) {
    EXPECT_EQ(cmtf.NAME[copy], cmtf.NAME[src]);
    EXPECT_EQ(cmtf.RESNAME[copy], cmtf.RESNAME[src]);
    EXPECT_EQ(cmtf.CHEMICAL[copy], cmtf.CHEMICAL[src]);
    EXPECT_EQ(cmtf.ALTID[copy], cmtf.ALTID[src]);
    EXPECT_EQ(imtf.CHEMIDX[copy], imtf.CHEMIDX[src]);
    EXPECT_EQ(imtf.FIXED[copy], imtf.FIXED[src]);
    EXPECT_EQ(qmtf.QCHEM[copy], qmtf.QCHEM[src]);
    for (const R8* a : {mtf.MASS, mtf.CHARGE, coord.X, coord.Y, coord.Z, coord.B, coord.Q, coordc.XCOMP, coordc.YCOMP,
                        coordc.ZCOMP, coordc.BCOMP, coordc.QCOMP, deriv.DX, deriv.DY, deriv.DZ, deriv.VX, deriv.VY,
                        deriv.VZ, cnstd.HARMONIC, cnstd.ZHARMONIC, cnstd.FBETA, cnstd.RMSD, cnstd.REFX, cnstd.REFY,
                        cnstd.REFZ})
      EXPECT_DOUBLE_EQ(a[copy], a[src]) << "copy " << copy;
  }
  // Bond 6 copies bond 1 (1-2), bond 7 bond 2 (2-3), bond 8 bond 5 (5-6), values and flags with them.
  ASSERT_EQ(imtf.NBOND, 8);
  for (const auto& [copy, src] : {std::pair<I8, I8>{6, 1}, {7, 2}, {8, 5}}) {
    EXPECT_DOUBLE_EQ(mtf.BONDEQ[copy], mtf.BONDEQ[src]);
    EXPECT_DOUBLE_EQ(mtf.BONDFC[copy], mtf.BONDFC[src]);
    EXPECT_EQ(qmtf.QBONDEQ[copy], qmtf.QBONDEQ[src]);
    EXPECT_EQ(qmtf.QBONDFC[copy], qmtf.QBONDFC[src]);
  }
  ASSERT_EQ(imtf.NTHETA, 4);
  EXPECT_DOUBLE_EQ(mtf.UBEQ[4], mtf.UBEQ[2]);
  EXPECT_EQ(qmtf.QUBEQ[4], qmtf.QUBEQ[2]);
  ASSERT_EQ(imtf.NPHI, 2);
  EXPECT_EQ(imtf.DIHEPER[2], 3);
  EXPECT_DOUBLE_EQ(mtf.DIHEFC[2], 1.25);
  EXPECT_EQ(qmtf.QDIHEFC[2], 1);
  ASSERT_EQ(imtf.NIMPHI, 2);
  EXPECT_EQ(imtf.IMPRPER[2], 2);
  EXPECT_DOUBLE_EQ(mtf.IMPRPH[2], 90.0);
  EXPECT_EQ(qmtf.QIMPRPH[2], 1);
}

// Interaction-group codes are kept outside the store (codes[i - 1] is atom i):
// a copy belongs to no group, its source and the atoms past it keep theirs.
TEST_F(Duplication, CopiesStartOutsideTheInteractionGroups) {
  const I8 words = integ4(MAXA);
  I8 p = allhp(words);
  I8* codes = hp<I8>(p);
  std::fill(codes, codes + 9, I8{9999});
  cnsti.PIGPTR[1] = p;
  // The copying itself: the statement then erases all groups anyway.
  I8 flags[7] = {0, 0, 1, 0, 0, 0, 1}, flagcopy[7], selected[7], old2new[7], group[7];
  dupli3(flags, flagcopy, selected, old2new, group, Name4("B"), Name4());
  ASSERT_EQ(imtf.NATOM, 8);
  const I8 want[] = {9999, 9999, 9999, 9999, 9999, 9999, 0, 0, 9999};
  for (I8 k = 0; k < 9; ++k) EXPECT_EQ(codes[k], want[k]) << "atom " << k + 1;
  cnsti.PIGPTR[1] = 0;
  frehp(p, words);
}

TEST_F(Duplication, NothingSelectedOrNoNewIdChangesNothing) {
  EXPECT_EQ(run(duplic, "SELE=( none ) SEGId=B END\n").find("Status"), std::string::npos);
  EXPECT_EQ(summary(), SIX);
  timer.bomlev = -6;  // the fatal report returns
  const std::string out = run(duplic, "SELE=( all ) END\n");
  EXPECT_NE(out.find(" %DUPLI2 error encountered: Non-blank SEGId or RESIdue (or both) have to be specified"),
            std::string::npos)
      << out;
  EXPECT_EQ(summary(), SIX);
}

// Past a capacity the copy is dropped: nothing existing is written over, and
// lists, exclusions and groups stay consistent.
TEST_F(Duplication, CapacityDropsTheCopy) {
  timer.bomlev = -6;
  {
    // Room for one of the two copies; the other atom counts as not copied.
    imtf.NATOM = MAXA - 1;
    for (I8 g = 4; g <= MAXA - 1; ++g) imtf.GROUPBASE[g] = g + 2;  // atoms 7.. one group each
    imtf.NGRP = MAXA - 4;
    imtf.GROUPBASE[imtf.NGRP + 1] = imtf.NATOM;
    std::fill(imtf.iblo + 7, imtf.iblo + MAXA, imtf.NNB);
    cmtf.NAME[MAXA - 1] = Name4("LAST");
    const std::string out = run(duplic, "SELE=( bynum 3:4 ) SEGId=B END\n");
    EXPECT_NE(out.find(" %DUPLI3 error encountered: exceeded MAXA parameter --> recompile program"),
              std::string::npos);
    EXPECT_EQ(imtf.NATOM, MAXA);
    EXPECT_EQ(cmtf.NAME[MAXA], Name4("C3"));
    EXPECT_EQ(cmtf.NAME[MAXA - 1], Name4("LAST"));
    // Bonds 2-3 and 3-4 are copied for atom 3's copy only, 3-4 ending on atom 4 itself.
    EXPECT_EQ(imtf.NBOND, 7);
    EXPECT_EQ(imtf.BOND1[7], MAXA);
    EXPECT_EQ(imtf.BOND2[7], 4);
    EXPECT_EQ(imtf.NNB, 6);
    EXPECT_EQ(imtf.iblo[MAXA], 6);
    EXPECT_EQ(imtf.GROUPBASE[imtf.NGRP], MAXA - 1);
    EXPECT_EQ(imtf.GROUPBASE[imtf.NGRP + 1], MAXA);
  }
  {
    // Room for one of the three bonds of atom 3.
    qvx_test::six_atoms();
    imtf.NBOND = MAXB - 1;
    imtf.BOND1[MAXB - 1] = 5, imtf.BOND2[MAXB - 1] = 6;
    const std::string out = run(duplic, "SELE=( bynum 3 ) SEGId=B END\n");
    EXPECT_NE(out.find(" %DUPLI3 error encountered: exceeded MAXB parameter --> recompile program"),
              std::string::npos);
    EXPECT_EQ(imtf.NBOND, MAXB);
    EXPECT_EQ(imtf.BOND1[MAXB - 1], 5);
    EXPECT_EQ(imtf.BOND2[MAXB - 1], 6);
    EXPECT_EQ(imtf.BOND1[MAXB], 2);
    EXPECT_EQ(imtf.BOND2[MAXB], 7);
    EXPECT_EQ(imtf.NTHETA, 3) << "the other lists are still copied";
  }
  {
    // Room for one of atom 3's two exclusions; the copy still ends its entries.
    qvx_test::six_atoms();
    imtf.NNB = MAXNB - 1;
    for (I8 i = 5; i <= 6; ++i) imtf.iblo[i] = MAXNB - 1;
    imtf.inb[MAXNB - 1] = 6;
    const std::string out = run(duplic, "SELE=( bynum 3 ) SEGId=B END\n");
    EXPECT_NE(out.find(" %DUPLI3 error encountered: exceeded MAXNB parameter --> recompile program"),
              std::string::npos);
    EXPECT_EQ(imtf.NNB, MAXNB);
    EXPECT_EQ(imtf.inb[MAXNB - 1], 6);
    EXPECT_EQ(imtf.inb[MAXNB], 5);
    EXPECT_EQ(imtf.iblo[7], MAXNB);
  }
}

}  // namespace
