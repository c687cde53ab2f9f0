// DISTance on image lists and on residue ids the filters cannot read, with
// structures set up directly in the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/minimize/distance.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/options.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;
using qvx_test::has_line;

struct P {
  R8 x, y, z;
};

class Distance : public testing::Test {
 protected:
  I8 nsym = 1;
  I8 op[1][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  R8 xrtr[9] = {0.05, 0, 0, 0, 0.05, 0, 0, 0, 0.05};
  R8 xrintr[9] = {20, 0, 0, 0, 20, 0, 0, 0, 20};

  void SetUp() override {
    feed("");
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    install_crystal_view({&nsym, op, xrtr, xrintr});
  }
  void TearDown() override {
    timer.bomlev = 0;
    reset_crystal_view();
  }

  // One atom per group in a 20 A P1 cube, interaction-group pair 1 over all.
  static void atoms(const std::vector<P>& v, const std::vector<std::string>& resids) {
    mtfres();
    const I8 n = static_cast<I8>(v.size());
    imtf.NATOM = n;
    imtf.NGRP = n;
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set("S");
      cmtf.RESID[i].set(resids[i - 1]);
      cmtf.RESNAME[i].set("RES");
      cmtf.NAME[i].set("A" + std::to_string(i));
    }
    atmini(1, n);
    for (I8 i = 1; i <= n; ++i) {
      coord.X[i] = v[i - 1].x, coord.Y[i] = v[i - 1].y, coord.Z[i] = v[i - 1].z;
      imtf.CHEMIDX[i] = 1;
      qmtf.QCHEM[i] = 0;
      imtf.GROUPBASE[i] = i - 1;
    }
    imtf.GROUPBASE[n + 1] = n;
    I8* codes = pigcodes(1);
    for (I8 i = 0; i < n; ++i) codes[i] = 0;
    for (I8 t : {VDW, ELEC, PVDW, PELE}) pweight(1, t) = pweight2(1, t) = 1.0;
    for (I8 t : {VDW, ELEC, PVDW, PELE}) enaccm.QETERM[t] = 1;
    nb_mark_all();
    lbnd.QLJUPD = 0;
  }
  static std::string run(const std::string& block) {
    feed(block + "\n");
    testing::internal::CaptureStdout();
    distan();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Distance, ImagePairsAreTaggedAndKeptOutOfRestraintLines) {
  // 1 and 2 meet only across the x face (3 A), 2 and 3 likewise (5 A); 1 and 3
  // are an intra pair.
  atoms({{0.5, 10, 10}, {17.5, 10, 10}, {0.5, 14, 10}}, {"1", "2", "3"});
  const std::string out = run("END");
  EXPECT_TRUE(has_line(out, " atoms \"S    1    RES  A1  \" and \"S    2    RES  A2  \"(XSYM#  1)  3.0000 A apart"))
      << out;
  EXPECT_TRUE(has_line(out, " atoms \"S    1    RES  A1  \" and \"S    3    RES  A3  \"            4.0000 A apart"))
      << out;
  const std::string den = run("DISPosition=DEN END");
  EXPECT_TRUE(has_line(den, " ASSIgn ( KNOWn and ATOM \"S   \" \"1   \" \"A1  \" ) ( KNOWn and ATOM \"S   \" \"3   \" "
                            "\"A3  \" )  4.0000 0. 0."))
      << den;
  EXPECT_EQ(qvx_test::count(den, "ASSIgn"), 1) << den;
  EXPECT_TRUE(has_line(den, " %DISTAN-WRN: 2 image pairs skipped: a DEN line cannot name an image")) << den;
  // The image pair lowers atom 2's shortest distance as any pair does.
  run("TO=( id 1 ) FROM=( id 2:3 ) DISPosition=RMSD END");
  EXPECT_DOUBLE_EQ(cnstd.RMSD[2], 3.0);
  EXPECT_DOUBLE_EQ(cnstd.RMSD[3], 4.0);
  EXPECT_DOUBLE_EQ(cnstd.RMSD[1], 0.0);
}

TEST_F(Distance, ResidueFiltersAndTheLoweredChoiceCount) {
  // Intra pairs: 1-2, 1-3, 2-3 (residues 1, 1, 4 of segment S); atom 4 is
  // in segment T. Image pairs: 4 with each of 1-3 across the x face.
  atoms({{0.5, 10, 10}, {0.5, 13, 10}, {0.5, 10, 13}, {17.5, 11, 11}}, {"1", "1", "4", "1"});
  cmtf.SEGID[4].set("T");
  const auto listed = [](const std::string& out) { return qvx_test::count(out, " atoms \""); };
  EXPECT_EQ(listed(run("RESDelta=0 END")), 1);  // 1-2 only
  EXPECT_EQ(listed(run("RESLow=0 END")), 3);    // every pair of S, none with T
  EXPECT_EQ(listed(run("RESLow=3 END")), 2);    // 1-3 and 2-3
  EXPECT_EQ(listed(run("END")), 6);
  // Five asked, three intra pairs qualify: all three, and the image list then
  // gives only three of its pairs too.
  const std::string out = run("NDIStance=5 END");
  EXPECT_EQ(listed(out), 6) << out;
  EXPECT_EQ(qvx_test::count(out, "(XSYM#"), 3) << out;
  EXPECT_EQ(picki.NDIST, 3);
  const std::string two = run("NDIStance=2 END");
  EXPECT_EQ(listed(two), 4) << two;
  EXPECT_EQ(qvx_test::count(two, "(XSYM#"), 2) << two;
}

TEST_F(Distance, ResidueIdsMustBeNumbers) {
  atoms({{1, 1, 1}, {2, 2, 2}}, {"1", "1A"});
  EXPECT_NE(run("END").find("atoms"), std::string::npos);  // an insertion letter is ignored
  atoms({{1, 1, 1}, {2, 2, 2}}, {"1", "X!"});
  const std::string out = run("END");
  EXPECT_NE(out.find("Non-standard resids (must be integer or hybrid36)."), std::string::npos) << out;
  EXPECT_EQ(out.find("atoms \""), std::string::npos) << out;
}

}  // namespace
