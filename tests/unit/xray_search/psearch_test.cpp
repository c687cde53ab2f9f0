// PSEArch and its parts: the closest grid point and order of reference sites,
// the peak test at each neighbourhood level (periodic, through equivalent
// points), the histogram cut-off, the list capacity on flat maps, and the
// statement's refusals and peak stores.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/fmap.hpp"
#include "engine/xray/maps/fmap_build.hpp"
#include "engine/xray/search/class_sources.hpp"
#include "engine/xray/search/psearch.hpp"
#include "engine/xray/search/psearch_peaks.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::I8;
using qvx::PsSite;
using qvx::R4;
using qvx::R8;
using qvx_test::has_line;
using qvx_test::symbol_text;
using qvx_test::symbol_value;

// A 10 A cube: fractional to Cartesian multiplies by 10.
constexpr R8 ORTHO[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10};
constexpr I8 GRID10[3] = {10, 10, 10};

TEST(PsearchSites, ClosestGridPoint) {
  struct Case {
    R8 x[3];
    I8 point[3];
    R8 distance;
  };
  for (const Case& c : {Case{{1.25, -0.25, 0.0}, {2, 7, 0}, std::sqrt(0.5)},  // halfway: the lower planes
                        Case{{0.75, 0.0, 0.0}, {7, 0, 0}, 0.5}, Case{{0.96, 0.0, 0.0}, {0, 0, 0}, 0.4},
                        Case{{0.3, 0.77, -0.02}, {3, 8, 0}, std::sqrt(0.09 + 0.04)},
                        Case{{1.0 - 1e-17, 0.0, 0.0}, {0, 0, 0}, 0.0}}) {
    I8 p[3] = {-1, -1, -1};
    R8 d = -1;
    qvx::getclosegridpt(GRID10, c.x, ORTHO, p, d);
    SCOPED_TRACE(c.x[0]);
    EXPECT_EQ(p[0], c.point[0]);
    EXPECT_EQ(p[1], c.point[1]);
    EXPECT_EQ(p[2], c.point[2]);
    EXPECT_NEAR(d, c.distance, 1e-9);
  }
}

TEST(PsearchSites, OrderedByDensityThenDistanceThenNumber) {
  std::vector<R4> map(1000);
  for (I8 i = 0; i < 1000; ++i) map[static_cast<std::size_t>(i)] = static_cast<R4>(i % 10);  // density = a
  const auto site = [](R8 x, R8 number) { return PsSite{x, 0.0, 0.0, -number, -1, -1, -1}; };
  std::vector<PsSite> s = {site(0.28, 1), site(0.33, 2), site(0.9, 3), site(0.28, 4)};
  qvx::getdensclosetosites(GRID10, map.data(), 4, s.data(), ORTHO);
  const R8 order[4] = {-3, -2, -1, -4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s[static_cast<std::size_t>(i)][3], order[i]) << i;
  EXPECT_EQ(s[0][4], 9.0);
  EXPECT_NEAR(s[1][5], 0.3, 1e-12);
  EXPECT_NEAR(s[1][6], 3.3, 1e-9);  // interpolated at the site itself
}

// A 4 x 4 x 4 map falling with the linear index (so only point 0 is a peak of
// the background) with A at (1,1,1) and, one edge away, a higher B at (2,2,1).
struct SmallMap {
  static constexpr I8 n[3] = {4, 4, 4};
  std::vector<R4> map = std::vector<R4>(64);
  std::vector<I8> flags = std::vector<I8>(64, 0);
  static I8 at(I8 a, I8 b, I8 c) { return a + 4 * b + 16 * c; }
  SmallMap() {
    for (I8 i = 0; i < 64; ++i) map[static_cast<std::size_t>(i)] = -1000.0f - static_cast<R4>(i);
    map[at(1, 1, 1)] = 5.0f;
    map[at(2, 2, 1)] = 6.0f;
  }
  I8 search(I8 level, I8 wanted = 1000) {
    R4 cutoff = 0;
    return qvx::peaksearch(map.data(), flags.data(), n, level, wanted, cutoff);
  }
};

TEST(PsearchPeaks, LevelsWidenTheNeighbourhood) {
  // Level 1 marks 0, A and B; the edge to B removes A at level 2; the corner
  // (1,1,1) of point 0 removes it at level 3.
  const I8 want[4] = {64, 3, 2, 1};
  for (I8 level = 0; level <= 3; ++level) {
    SmallMap m;
    m.flags[0] = -1;  // a mark of an earlier search goes first
    EXPECT_EQ(m.search(level), want[level]) << level;
    EXPECT_EQ(m.flags[SmallMap::at(2, 2, 1)], -1);
  }
  SmallMap wrap;
  wrap.map[SmallMap::at(3, 2, 2)] = 9.0f;
  wrap.map[SmallMap::at(0, 2, 2)] = 8.5f;  // lower only than its periodic neighbour
  wrap.search(1);
  EXPECT_EQ(wrap.flags[SmallMap::at(0, 2, 2)], 0);
  EXPECT_EQ(wrap.flags[SmallMap::at(3, 2, 2)], -1);
  SmallMap equivalent;
  equivalent.flags[SmallMap::at(2, 2, 1)] = 11;  // B stands for point 10
  EXPECT_EQ(equivalent.search(1), 3);
  EXPECT_EQ(equivalent.flags[10], -1);
  EXPECT_EQ(equivalent.flags[SmallMap::at(2, 2, 1)], 11);
}

TEST(PsearchPeaks, HistogramCutOffAndCapacity) {
  const I8 n[3] = {2, 2, 2};
  const I8 brick[6] = {0, 1, 0, 1, 0, 1};
  qvx::PeakListing how{.nlist = 0, .fractional = false, .symbol = {}, .nsite = 0, .sites = nullptr, .ortho = ORTHO};
  std::vector<R4> ramp = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<I8> flags(8, 0), list(8, 0);
  R4 cutoff = 0;
  EXPECT_EQ(qvx::peaksearch(ramp.data(), flags.data(), n, 0, 3, cutoff), 8);
  EXPECT_GT(cutoff, 4.0f);
  EXPECT_LT(cutoff, 4.1f);
  EXPECT_EQ(qvx::storepeaks(ramp.data(), flags.data(), n, brick, list.data(), 3, cutoff, how), 3);
  EXPECT_EQ(list[0], 8);
  EXPECT_EQ(list[1], 7);
  EXPECT_EQ(list[2], 6);
  qvx::peaksearch(ramp.data(), flags.data(), n, 0, 8, cutoff);
  EXPECT_EQ(cutoff, 0.0f);
  // More points than the list holds: the highest are kept.
  EXPECT_EQ(qvx::storepeaks(ramp.data(), flags.data(), n, brick, list.data(), 3, cutoff, how), 3);
  EXPECT_EQ(list[0], 8);
  EXPECT_EQ(list[2], 6);
  // A top bin holding more than the wanted number: the cut-off is its lower
  // edge, and the list keeps the first of the equal maxima.
  std::vector<R4> ridge = {0, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(qvx::peaksearch(ridge.data(), flags.data(), n, 0, 3, cutoff), 8);
  EXPECT_LT(cutoff, 1023.0f / 1024.0f * 7.0f);
  EXPECT_GT(cutoff, 1022.0f / 1024.0f * 7.0f);
  list.assign(8, 0);
  EXPECT_EQ(qvx::storepeaks(ridge.data(), flags.data(), n, brick, list.data(), 3, cutoff, how), 3);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(list[1], 3);
  EXPECT_EQ(list[2], 4);
  // A flat map: every point at the cut-off, the first capacity-many kept.
  std::vector<R4> flat(8, 2.0f);
  EXPECT_EQ(qvx::peaksearch(flat.data(), flags.data(), n, 3, 3, cutoff), 8);
  EXPECT_EQ(cutoff, 2.0f);
  list.assign(8, 0);
  EXPECT_EQ(qvx::storepeaks(flat.data(), flags.data(), n, brick, list.data(), 3, cutoff, how), 3);
  EXPECT_EQ(list[2], 3);
  EXPECT_EQ(list[3], 0);
  // A grid thinner than 2 has no peaks.
  const I8 thin[3] = {1, 2, 2};
  EXPECT_EQ(qvx::peaksearch(ramp.data(), flags.data(), thin, 1, 3, cutoff), 0);
}

// Four classes of two on a 2 x 2 x 2 grid: points 5..8 (1-based) copy 1..4.
// The class maximum lies at the copy, at the independent point up to
// rounding, at the independent point, and at the copy.
TEST(PsearchPeaks, ListedWhereTheClassValueWasComputed) {
  const I8 n[3] = {2, 2, 2};
  const I8 brick[6] = {0, 1, 0, 1, 0, 1};
  std::vector<I8> flags = {0, 0, 0, 0, 1, 2, 3, 4};
  std::vector<R4> map = {0.1f, 0.8f, 0.3f, 0.4f, 0.9f, 0.8f + 2e-7f, 0.2f, 0.6f};
  const std::vector<I8> sources = qvx::class_maxima(map.data(), flags.data(), 8);
  EXPECT_EQ(sources, (std::vector<I8>{5, 2, 3, 8}));
  qvx::mapind(map.data(), flags.data(), n, false, true, false, "TEST");
  R4 cutoff = 0;
  EXPECT_EQ(qvx::peaksearch(map.data(), flags.data(), n, 0, 8, cutoff), 4);
  qvx::PeakListing how{.nlist = 0, .fractional = false, .symbol = {}, .nsite = 0, .sites = nullptr, .ortho = ORTHO};
  std::vector<I8> list(4, 0);
  EXPECT_EQ(qvx::storepeaks(map.data(), flags.data(), n, brick, list.data(), 4, cutoff, how), 4);
  EXPECT_EQ(list, (std::vector<I8>{1, 2, 4, 3}));
  how.computed_at = sources.data();
  EXPECT_EQ(qvx::storepeaks(map.data(), flags.data(), n, brick, list.data(), 4, cutoff, how), 4);
  EXPECT_EQ(list, (std::vector<I8>{5, 2, 8, 3}));
}

using PsearchStatement = qvx_test::XrayBlockTest;

const std::string P1 =
    "A=10 B=10 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 EXPAnd\n"
    " DECLare NAME=M1 DOMAin=REAL END FMAP ACTIon=BUILd END\n"
    " DO (M1 = exp(-50*((x-0.5)^2+(y-0.5)^2+(z-0.5)^2))) (ALL)\n";

TEST_F(PsearchStatement, TheHundredAndFirstSiteIsDropped) {
  std::string block = "A=10 B=10 C=10 MAPResolution=3 PSEArch FRACtional=TRUE";
  for (int i = 1; i <= 101; ++i) block += "\n SITE 0." + std::to_string(i % 10) + " 0 0";
  const std::string out = qvx_test::xray_block(block + " ? END END");
  EXPECT_TRUE(has_line(out, " %PSEARCH error encountered: Too many SITE definitions.")) << out;
  std::size_t sites = 0;
  for (std::size_t p = out.find("\n SITE "); p != std::string::npos; p = out.find("\n SITE ", p + 1)) ++sites;
  EXPECT_EQ(sites, 100u);
  EXPECT_TRUE(has_line(out, " %PSEARCH error encountered: Real space object or PSTORE needed."));
}

TEST_F(PsearchStatement, OnlyInP1) {
  const std::string out =
      qvx_test::xray_block(P1 + " SYMMetry=(-X,Y+1/2,-Z) DO (M1 = 1) (ALL) PSEArch FROM=M1 END END");
  EXPECT_TRUE(has_line(out, " %PSEARCH error encountered: This module can only be used in P1.")) << out;
}

TEST_F(PsearchStatement, StoresAreReplacedQueriedAndEmptied) {
  qvx_test::xray_block(P1 + " PSEArch FROM=M1 PSTOre=3 NLISt=0 END END");
  EXPECT_EQ(symbol_value("PSTORE"), 1.0);
  // A flat map marks all 1000 points; the store's old list is replaced.
  qvx_test::xray_block(" DO (M1 = 1) (ALL) PSEArch FROM=M1 PSTOre=3 NLISt=0 END END");
  EXPECT_EQ(symbol_value("PSTORE"), 1000.0);
  EXPECT_EQ(qvx::pstint.count[2], 1000);
  qvx_test::xray_block("PSEArch PSTOre=3 NLISt=1000 Symbol=last END END");
  EXPECT_EQ(symbol_text("RESULT"), "TRUE");
  EXPECT_NEAR(symbol_value("LAST_X"), 9.0, 1e-9);
  EXPECT_NEAR(symbol_value("LAST_Z"), 9.0, 1e-9);
  // RESEt empties the stores before the statement's own query.
  qvx_test::xray_block("PSEArch RESEt PSTOre=3 NLISt=1 END END");
  EXPECT_EQ(symbol_text("RESULT"), "FALSE");
  EXPECT_EQ(qvx::pstint.count[2], 0);
  qvx_test::xray_block(P1 + " PSEArch FROM=M1 PSTOre=1 NLISt=0 END RESEt END");
  EXPECT_EQ(qvx::pstint.count[0], 0);
  EXPECT_EQ(qvx::pstptr.list[0], 0);
}

// One atom against its P2(1) crystal; the flag map holds the screw axis.
const std::string TRANSLATION_MAP =
    "A=20 B=16 C=12 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=2.5 SYMMetry=(-X,Y+1/2,-Z)\n"
    " DECLare NAME=FOBS DOMAin=RECI TYPE=REAL END DECLare NAME=FC DOMAin=RECI TYPE=COMP END\n"
    " GENErate 100 2.5\n"
    " DO (FC = COMBINE(1, 360*(H*0.35 + K*0.55 + L*0.45)) + COMBINE(1, 360*(-H*0.35 + K*1.05 - L*0.45))) (ALL)\n"
    " DO (FOBS = AMPLITUDE(FC)) (ALL) EXPAnd DO (FC = COMBINE(1, 360*(H*0.1 + K*0.05 + L*0.2))) (ALL)\n"
    " DECLare NAME=TF DOMAin=REAL END FMAP SYMMetry=(-X,Y+1/2,-Z) USESymmetry=TRUE ACTIon=BUILd END\n";
const std::string SEARCH = " SEARch TSMAp FOBSfrom=FOBS P1FCalcfrom=FC TO=TF BAILout=FALSE VERBose=FALSE END\n";

// The map's record of where its class values were computed lives while the
// map, the grid and the flag map are those it was made with.
TEST_F(PsearchStatement, TranslationMapKeepsItsComputedPoints) {
  const auto sourced = [] { return qvx::class_sources(qvx::ixcryst.map_real_heap[0]) != nullptr; };
  const std::string warning =
      " %TSMAP-WRN: FMAP operators with a rotation part skip grid points on which the translation function "
      "differs; origin-shift operators (or USESymmetry=FALSE) search them all.";
  std::string out = qvx_test::xray_block(TRANSLATION_MAP + SEARCH + "END");
  EXPECT_EQ(qvx_test::count(out, warning), 1) << out;
  EXPECT_TRUE(sourced());
  struct Step {
    const char* what;
    std::string block;
    bool kept;
  };
  const Step steps[] = {
      {"the same values written again", "DO (TF = TF) (ALL)", true},
      {"the values changed", "DO (TF = 2*TF) (ALL)", false},
      {"a new search", SEARCH, true},
      {"the flag map rebuilt", "FMAP ACTIon=RESEt END FMAP SYMMetry=(-X,Y+1/2,-Z) USESymmetry=TRUE ACTIon=BUILd END",
       false},
      {"a search on the new flag map", SEARCH, true},
      {"the maps dropped", "MAPResolution=3", false},
  };
  for (const Step& s : steps) {
    out = qvx_test::xray_block(s.block + " END");
    EXPECT_EQ(sourced(), s.kept) << s.what << out;
  }
  // Without a rotating operator every point is searched: no warning, no record.
  out = qvx_test::xray_block("FMAP USESymmetry=FALSE ACTIon=BUILd END" + SEARCH + "END");
  EXPECT_EQ(qvx_test::count(out, warning), 0) << out;
  EXPECT_FALSE(sourced());
}

// With a fixed part the direct search rescores the points on the two-fold
// axes of P222, whose classes then hold the value of the point itself.
TEST_F(PsearchStatement, RescoredSpecialPositionsHoldTheirOwnValue) {
  const std::string ops = "SYMMetry=(-X,-Y,Z) SYMMetry=(X,-Y,-Z) SYMMetry=(-X,Y,-Z)";
  qvx_test::xray_block(
      "A=12 B=10 C=15 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 " + ops +
      "\n DECLare NAME=FOBS DOMAin=RECI TYPE=REAL END DECLare NAME=FC DOMAin=RECI TYPE=COMP END\n"
      " DECLare NAME=FP DOMAin=RECI TYPE=COMP END DECLare NAME=TRF DOMAin=RECI TYPE=COMP END GENErate 100 3\n"
      " DO (FC = COMBINE(1, 360*(H*0.35 + K*0.15 + L*0.45)) + COMBINE(1, 360*(-H*0.35 - K*0.15 + L*0.45))\n"
      "        + COMBINE(1, 360*(H*0.35 - K*0.15 - L*0.45)) + COMBINE(1, 360*(-H*0.35 + K*0.15 - L*0.45))) (ALL)\n"
      " DO (FOBS = AMPLITUDE(FC)) (ALL) EXPAnd\n"
      " DO (FC = COMBINE(1, 360*(H*0.1 + K*0.05 + L*0.2))) (ALL) DO (FP = COMBINE(1, 360*(H*0.05 + K*0.3))) (ALL)\n"
      " DECLare NAME=TF DOMAin=REAL END FMAP " + ops + " USESymmetry=TRUE ACTIon=BUILd END\n"
      " TARGet=(RESI(FOBS, TRF + FP, 1))\n"
      " SEARch TSMAp FOBSfrom=FOBS P1FCalcfrom=FC TRFCalc=TRF FPARtfrom=FP TO=TF SPECialpositions=TRUE\n"
      "   VERBose=FALSE BAILout=FALSE END END");
  const I8* sources = qvx::class_sources(qvx::ixcryst.map_real_heap[0]);
  ASSERT_NE(sources, nullptr);
  const I8 n[3] = {qvx::ixcryst.NA, qvx::ixcryst.NB, qvx::ixcryst.NC};
  for (I8 m : n) ASSERT_EQ(m % 2, 0);  // the axes lie on the grid
  const I8* flags = qvx::hp<I8>(qvx::fmptr.flags);
  I8 rank = 0, p = 0, special = 0;
  for (I8 c = 0; c < n[2]; ++c)
    for (I8 b = 0; b < n[1]; ++b)
      for (I8 a = 0; a < n[0]; ++a, ++p) {
        if (flags[p] >= 1) continue;
        // On a two-fold axis: two coordinates at 0 or 1/2.
        const int fixed = (a % (n[0] / 2) == 0) + (b % (n[1] / 2) == 0) + (c % (n[2] / 2) == 0);
        if (fixed >= 2) {
          ++special;
          EXPECT_EQ(sources[rank], p + 1) << a << " " << b << " " << c;
        }
        ++rank;
      }
  EXPECT_GT(special, 0);
}

}  // namespace
