// WRITe MAP then READ MAP: over UNIT, FRAC and ASYM in P1, P2(1) and
// P2(1)2(1)2(1) the map comes back at every asymmetric-unit point, bit for bit
// from unformatted files and to the five digits of the formatted ones; a cell
// of six significant digits survives only the unformatted form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/app/main_program.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using qvx::I8;
using qvx::R4;
using qvx_test::has_line;

struct MapRoundTrip : maps_test::MapsTest {};

const char* const CELL = "A=52.345 B=61.789 C=70.123 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=8\n";

// An asymmetric function, so that a value put back at the wrong point shows.
const char* const FILL =
    " DECLare NAME=MAP1 DOMAin=REAL END DECLare NAME=MAP2 DOMAin=REAL END\n"
    " DO (MAP1 = 1 + X + 2*Y*Y + 3*Z*Z*Z + X*Z) (ALL) DO (MAP2 = -999) (ALL)\n";

R4 value(I8 m, I8 offset) { return qvx::hp<R4>(qvx::ixcryst.map_real_heap[m - 1])[offset]; }

// Points of the unit where MAP2 differs from MAP1 by more than rel·|MAP1|.
int mismatches(double rel) {
  const qvx::GridBrick g = qvx::grid_brick();
  int bad = 0;
  I8 p[3];
  for (p[2] = g.lo[2]; p[2] <= g.hi[2]; ++p[2])
    for (p[1] = g.lo[1]; p[1] <= g.hi[1]; ++p[1])
      for (p[0] = g.lo[0]; p[0] <= g.hi[0]; ++p[0]) {
        const I8 o = g.asu_offset(p);
        if (o < 0) continue;
        const double a = value(1, o), b = value(2, o);
        if (rel == 0 ? a != b : std::abs(a - b) > rel * std::abs(a)) ++bad;
      }
  return bad;
}

TEST_F(MapRoundTrip, EveryExtentAndFormReadsBackAtEveryUnitPoint) {
  const std::string groups[] = {
      "",
      " SYMMetry=(-X,Y+1/2,-Z) ASYMmetric=(0<=X<1 and 0<=Y<1/2 and 0<=Z<1)\n",
      " SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z)"
      " ASYMmetric=(0<=X<1/2 and 0<=Y<=1/2 and 0<=Z<1)\n",
  };
  const std::string extents[] = {
      "EXTEnd=UNIT",
      "EXTEnd=FRAC XMIN=-0.3 XMAX=0.8 YMIN=-0.2 YMAX=0.9 ZMIN=-0.4 ZMAX=0.7",
      "EXTEnd=ASYM",
  };
  const std::string path = qvx_test::scratch_dir() + "/roundtrip.map";
  // The file is written 36 times and every write keeps the one before as a
  // numbered version: a repeated test must not start at the versions of the
  // last run, or it passes the limit of 99.
  for (int v = 0; v <= 99; ++v) std::remove((v == 0 ? path : path + "_" + std::to_string(v)).c_str());
  for (const std::string& group : groups)
    for (const std::string& extent : extents)
      for (const bool formatted : {true, false})
        for (const bool scaled : {false, true}) {
          SCOPED_TRACE(group + extent + (formatted ? " formatted" : " unformatted") + (scaled ? " scaled" : ""));
          qvx::engine_reset();
          qvx::timer.bomlev = -6;
          const std::string form = formatted ? "TRUE" : "FALSE";
          const std::string out = maps_test::xray(
              std::string(CELL) + group + FILL + " WRITe MAP FROM=MAP1 OUTPut=" + path + " " + extent +
              " FORMatted=" + form + " AUTOmatic-scale=" + (scaled ? "TRUE" : "FALSE") + " END\n" +
              " READ MAP INPUt=" + path + " FORMatted=" + form + " TO=MAP2 END\n");
          ASSERT_EQ(out.find("error encountered"), std::string::npos) << out;
          // E12.5 keeps five significant digits (half a unit of the fifth is
          // at most 5e-5 of the value); scaled values also pass through the
          // trailer's average and sigma, written with four.
          const double rel = !formatted ? 0 : scaled ? 1e-3 : 5e-5;
          EXPECT_EQ(mismatches(rel), 0) << out;
        }
}

TEST_F(MapRoundTrip, SixDigitCellIsRefusedFormattedAndReadsBackUnformatted) {
  const std::string setup =
      std::string("A=123.456 B=61.7891 C=70.1234 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=8\n") + FILL;
  const std::string path = qvx_test::scratch_dir() + "/six.map";
  std::string out = maps_test::xray(setup + " WRITe MAP FROM=MAP1 OUTPut=" + path +
                                    " EXTEnd=UNIT AUTOmatic-scale=FALSE END\n READ MAP INPUt=" + path + " TO=MAP2 END\n");
  EXPECT_TRUE(has_line(out, " Map: a= 123.4600, b=  61.7890, c=  70.1230, alpha=  90.0000, beta=  90.0000, gamma=  90.0000"))
      << out;
  EXPECT_TRUE(has_line(out, " Expected: a= 123.4560, b=  61.7891, c=  70.1234, alpha=  90.0000, beta=  90.0000, gamma=  90.0000"))
      << out;
  EXPECT_NE(out.find("unit cell parameters incompatible."), std::string::npos) << out;
  EXPECT_GT(mismatches(5e-5), 0) << "the refused file left MAP2 as it was";
  out = maps_test::xray(" WRITe MAP FROM=MAP1 OUTPut=" + path +
                        " EXTEnd=UNIT FORMatted=FALSE AUTOmatic-scale=FALSE END\n READ MAP INPUt=" + path +
                        " FORMatted=FALSE TO=MAP2 END\n");
  EXPECT_EQ(out.find("incompatible"), std::string::npos) << out;
  EXPECT_EQ(mismatches(0), 0) << out;
}

}  // namespace
