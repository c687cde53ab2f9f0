// The scatterer association: special-position weights at the tolerance,
// the anomalous split by f'', and the summary line.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/refinement/sfcalc.hpp"

namespace qvx {
namespace {

// n atoms in a 10 A cubic cell with the twofold (-x, y, -z), atom i in
// class i with the given f''.
struct Crystal {
  std::vector<I8> sel, anomalous;
  explicit Crystal(const std::vector<std::array<R8, 3>>& xyz, const std::vector<R8>& fdp) {
    const I8 n = static_cast<I8>(xyz.size());
    imtf.NATOM = n;
    xraatm(n);
    R8 p[9] = {10, 10, 10, 90, 90, 90, 0, 0, 0};
    xrfrac_calc(p, dxcryst.xrtr, dxcryst.xrintr, dxcryst.cell_volume);
    ixcryst.sym_count = 2;
    const I8 two[3][4] = {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) ixcryst.sym_op[1][i][j] = two[i][j];
    for (I8 i = 1; i <= n; ++i) {
      coord.X[i] = xyz[i - 1][0], coord.Y[i] = xyz[i - 1][1], coord.Z[i] = xyz[i - 1][2];
      coord.B[i] = 10.0, coord.Q[i] = 1.0;
      hp<I8>(ixtarg.scat_atom_heap)[i - 1] = i;
      hp<I8>(ixtarg.scat_class_heap)[i - 1] = i;
      dxtarg.scat_fdp[i - 1] = fdp[i - 1];
    }
    ixtarg.scat_atom_count = ixtarg.scat_class_count = n;
    sel.assign(static_cast<std::size_t>(n), 1);
    anomalous.assign(static_cast<std::size_t>(n), 0);
  }
  std::string run(Association& as, bool keep = false) {
    testing::internal::CaptureStdout();
    xrassoc(sel.data(), anomalous.data(), keep, "FCALC", as);
    return testing::internal::GetCapturedStdout();
  }
};

TEST(Association, SpecialPositionsWithinTheStrictTolerance) {
  // The twofold image of an atom at x lies 2x away.
  struct Row {
    R8 x;
    R8 weight;
  } rows[] = {{0.0, 0.5}, {0.04, 0.5}, {0.06, 1.0}, {0.05, 1.0}, {10.0, 0.5}};
  nbnd.SPECIAL = 0.1;
  for (const Row& r : rows) {
    Crystal c({{r.x, 3.0, 0.0}}, {0.0});
    Association as;
    c.run(as);
    EXPECT_DOUBLE_EQ(as.weight[1], r.weight) << "x = " << r.x;
    EXPECT_EQ(c.sel[0], 1);
  }
}

TEST(Association, AnomalousScatterersAfterTheOthers) {
  Crystal c({{1, 2, 3}, {2, 3, 4}, {3, 4, 5}}, {0.11, 0.1, 0.0});
  lxcryst.hermitian = 0;
  Association as;
  const std::string out = c.run(as);
  EXPECT_EQ(as.total, 3);
  EXPECT_EQ(as.normal, 2);
  EXPECT_EQ(as.atoms, (std::vector<I8>{2, 3, 1}));
  EXPECT_EQ(c.anomalous, (std::vector<I8>{1, 0, 0}));
  EXPECT_NE(out.find(" FCALC: #scatt.=      3 #anomalous=   1 #special pos.=  0 occupancies=1\n"), std::string::npos);
  // The user's flags decide when they are kept.
  c.anomalous = {0, 0, 1};
  c.run(as, true);
  EXPECT_EQ(as.atoms, (std::vector<I8>{1, 2, 3}));
  // Friedel mates equivalent: no anomalous scatterers at all.
  lxcryst.hermitian = 1;
  c.run(as);
  EXPECT_EQ(as.normal, 3);
}

TEST(Association, OccupancyAndMissingClassesInTheReport) {
  Crystal c({{1, 2, 3}, {2, 3, 4}}, {0.0, 0.0});
  coord.Q[2] = 0.5;
  ixtarg.scat_atom_count = 1;  // atom 2 has no class
  timer.bomlev = -6;
  Association as;
  const std::string out = c.run(as);
  timer.bomlev = 0;
  EXPECT_EQ(as.total, 1);
  EXPECT_NE(out.find("%XRASSOC-ERR: missing SCATter definition for ("), std::string::npos);
  EXPECT_NE(out.find("occupancies=1"), std::string::npos);
  EXPECT_EQ(c.sel, (std::vector<I8>{1, 1}));
  ixtarg.scat_atom_count = 2;
  c.run(as);
  EXPECT_NE(c.run(as).find("occupancies <> 1"), std::string::npos);
}

TEST(Association, OccupancyDividedByTheSiteIsPointedOut) {
  // Atoms at x = 0 lie on the twofold, at x = 2 off it; with the threefold
  // about z as well, an atom at x = 0, y = 0 is on a site of multiplicity 3.
  const std::string warning =
      " atom(s) on a special position of multiplicity m carry the occupancy 1/m:"
      " the site's weight 1/m is applied on top, occupancy 1 is meant";
  struct Row {
    const char* label;
    std::vector<std::array<R8, 3>> xyz;
    std::vector<R8> q;
    bool threefold;
    I8 level;
    int count;  // 0: no warning
  } rows[] = {
      {"twofold 0.5", {{0, 3, 0}}, {0.5}, false, 5, 1},
      {"within 0.01", {{0, 3, 0}, {0, 5, 0}}, {0.495, 0.505}, false, 5, 2},
      {"0.01 off, as files round it", {{0, 3, 0}, {0, 5, 0}}, {0.49, 0.51}, false, 5, 2},
      {"beyond 0.01", {{0, 3, 0}}, {0.48}, false, 5, 0},
      {"occupancy 1", {{0, 3, 0}}, {1.0}, false, 5, 0},
      {"off the axis", {{2, 3, 0}}, {0.5}, false, 5, 0},
      {"threefold 0.33", {{0, 0, 4}}, {0.33}, true, 5, 1},
      {"threefold 0.5", {{0, 0, 4}}, {0.5}, true, 5, 0},
      {"below NORMal", {{0, 3, 0}}, {0.5}, false, 4, 0},
  };
  nbnd.SPECIAL = 0.1;
  const I8 level = timer.wrnlev;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Crystal c(r.xyz, std::vector<R8>(r.xyz.size(), 0.0));
    for (std::size_t i = 0; i < r.q.size(); ++i) coord.Q[i + 1] = r.q[i];
    if (r.threefold) {
      // (-y, x - y, z) and (-x + y, -x, z): the z axis maps onto itself.
      const I8 ops[2][3][4] = {{{0, -1, 0, 0}, {1, -1, 0, 0}, {0, 0, 1, 0}},
                               {{-1, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}}};
      ixcryst.sym_count = 3;
      for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 4; ++j) ixcryst.sym_op[s + 1][i][j] = ops[s][i][j];
    }
    timer.wrnlev = r.level;
    Association as;
    const std::string out = c.run(as);
    timer.wrnlev = level;
    const std::size_t summary = out.find(" FCALC: #scatt.=");
    EXPECT_EQ(summary != std::string::npos, r.level > 4) << out;
    if (r.count == 0) {
      EXPECT_EQ(out.find("%XRASSOC-WRN"), std::string::npos) << out;
      continue;
    }
    // A line of its own, right after the summary line.
    const std::string line = " %XRASSOC-WRN: " + std::to_string(r.count) + warning + "\n";
    EXPECT_EQ(out.find(line), out.find('\n', summary) + 1) << out;
  }
}

}  // namespace
}  // namespace qvx
