// The symmetry minimum and image-seeking kernels on small hand-made grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/search/imf.hpp"
#include "engine/xray/search/smf.hpp"
#include "engine/xray/search/xyzparse.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace qvx {
namespace {

// A 4x4x4 map whose value encodes its grid point.
std::vector<R4> coded_map() {
  std::vector<R4> m(64);
  for (int k = 0; k < 64; ++k) m[static_cast<std::size_t>(k)] = static_cast<R4>(100 + k);
  return m;
}

HarkerOp harker(I8 weight, const char* text) {
  HarkerOp h;
  h.weight = weight;
  EXPECT_GT(xyzparse(text, h.m, 1, HARKER_BASE), 0) << text;
  return h;
}

TEST(Smf, HarkerCandidatesWeightsAndOrigin) {
  const I8 n[3] = {4, 4, 4};
  std::vector<R4> pat = coded_map();
  pat[0] = 800.0f;
  ColFac f;
  setcolfac(4, 4, 4, HARKER_BASE, f);
  const I8 p[3] = {1, 2, 3};
  // 2X,2Y,1/2 at (1,2,3) is grid point (2,0,2): value 100 + 2 + 32.
  const HarkerOp ops[] = {harker(2, "2X,2Y,1/2")};
  EXPECT_FLOAT_EQ(smfatx(n, p, pat.data(), 1, ops, 1, false, f), 134.0f / 2.0f);
  EXPECT_FLOAT_EQ(smfatx(n, p, pat.data(), 1, ops, 1, true, f), 134.0f);
  // The origin over the group order bounds the value; order 0 leaves it whole.
  EXPECT_FLOAT_EQ(smfatx(n, p, pat.data(), 8, ops, 1, true, f), 100.0f);
  EXPECT_FLOAT_EQ(smfatx(n, p, pat.data(), 0, ops, 0, true, f), 800.0f);
  EXPECT_FALSE(f.off[0] || f.off[1] || f.off[2]);
  // A third on a grid of four falls between points: flagged and skipped.
  const HarkerOp third[] = {harker(1, "X,Y,Z+1/3")};
  EXPECT_FLOAT_EQ(smfatx(n, p, pat.data(), 0, third, 1, true, f), 800.0f);
  EXPECT_TRUE(f.off[2]);
  EXPECT_FALSE(f.off[0] || f.off[1]);
}

TEST(Smf, MapOnlyAtIndependentPointsUnlessChecked) {
  const I8 n[3] = {4, 4, 4};
  const std::vector<R4> pat = coded_map();
  std::vector<I8> flags(64, 0);
  flags[5] = 1;
  std::vector<R4> out(64, -1.0f);
  calcsmfmap(n, flags.data(), pat.data(), out.data(), 1, nullptr, 0, false, false);
  EXPECT_FLOAT_EQ(out[5], -1.0f);
  EXPECT_FLOAT_EQ(out[6], 100.0f);
  calcsmfmap(n, flags.data(), pat.data(), out.data(), 1, nullptr, 0, false, true);
  EXPECT_FLOAT_EQ(out[5], 100.0f);
}

// Identity, a centring translation (same rotation) and the inversion.
const I8 ops3[3][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
                    {{1, 0, 0, 12}, {0, 1, 0, 12}, {0, 0, 1, 12}},
                    {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}}};

TEST(Imf, SymmetryFlagsKeepTheFirstOfEachRotation) {
  I8 flags[3] = {9, 9, 9};
  setsymflags(2, ops3, flags);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
}

TEST(Imf, OneAtomOnAGridPointAndTheCentringSkipped) {
  const I8 n[3] = {4, 4, 4};
  const std::vector<R4> pat = coded_map();
  std::vector<I8> flags(64, 0);
  const R8 frac[9] = {0.25, 0, 0, 0, 0.25, 0, 0, 0, 0.25};  // a 4 A cube
  // An atom at grid point (1,0,0) of weight 2: IMF(u) = P(u - (1,0,0)) / 2.
  const std::vector<ImfAtom> atoms = {{1.0, 0.0, 0.0, 2.0}};
  I8 symflags[2] = {0, 1};
  std::vector<R4> out(64, 1e6f);
  out[3] = 1.0f;  // never raised
  calcimfmap(n, flags.data(), pat.data(), out.data(), atoms, frac, 2, ops3, symflags, false, false);
  EXPECT_FLOAT_EQ(out[0], (100.0f + 3.0f) / 2.0f);
  EXPECT_FLOAT_EQ(out[1 + 4 * 2], (100.0f + 8.0f) / 2.0f);
  EXPECT_FLOAT_EQ(out[3], 1.0f);
  // Unit weights: the Patterson value itself, the centring still skipped.
  std::vector<R4> unit(64, 1e6f);
  calcimfmap(n, flags.data(), pat.data(), unit.data(), atoms, frac, 2, ops3, symflags, true, false);
  EXPECT_FLOAT_EQ(unit[0], 103.0f);
}

using SmfStatement = qvx_test::XrayBlockTest;

// The Harker lines of an SMF listing, in order.
std::vector<std::string> harker_lines(const std::string& out) {
  std::vector<std::string> v;
  for (std::size_t p = out.find("\n HARKerOperator=("); p != std::string::npos;
       p = out.find("\n HARKerOperator=(", p + 1))
    v.push_back(out.substr(p + 1, out.find('\n', p + 1) - p - 1));
  return v;
}

std::vector<R4> map_values(const char* name) {
  const I8 k = find_map(name);
  EXPECT_GT(k, 0) << name;
  const R4* m = hp<R4>(ixcryst.map_real_heap[k - 1]);
  return std::vector<R4>(m, m + ixcryst.brick_points);
}

TEST_F(SmfStatement, QuotedOperatorsAreReadWholeAndGiveTheSameMap) {
  // A Patterson with no symmetry of its own, so that every operator entry
  // shows in the map.
  qvx_test::xray_block(
      "A=10 B=10 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 EXPAnd\n"
      " DECLare NAME=PM DOMAin=REAL END DECLare NAME=SA DOMAin=REAL END DECLare NAME=SB DOMAin=REAL END\n"
      " FMAP ACTIon=BUILd END DO (PM = 100 + x + 3*y^2 + 7*z) (ALL) END\n");
  const std::string plain = qvx_test::xray_block(
      "SMF PATMap=PM SMFMap=SA SGORderP=0\n"
      " HARKerOperator=2(2X+1/2,2Y,1/2)\n HARKerOperator=1( 1/2 , 2Y+1/2 , 2Z )\n ? END END\n");
  // The quoted value keeps its blanks; the line after it is its own operator.
  const std::string quoted = qvx_test::xray_block(
      "SMF PATMap=PM SMFMap=SB SGORderP=0\n"
      " HARKerOperator=\"2 (2x + 1/2, 2y, 1/2)\"\n HARKerOperator=\"1(1/2,2Y+1/2,2Z)\"\n ? END END\n");
  EXPECT_EQ(quoted.find("ERR"), std::string::npos) << quoted;
  const std::vector<std::string> want = {" HARKerOperator=(  2  2  0  0  0  2  0  0  0  0  6  0  6)",
                                         " HARKerOperator=(  1  0  0  0  0  2  0  0  0  2  6  6  0)"};
  EXPECT_EQ(harker_lines(plain), want) << plain;
  EXPECT_EQ(harker_lines(quoted), want) << quoted;
  const std::vector<R4> a = map_values("SA"), b = map_values("SB");
  EXPECT_EQ(a, b);
  // The operators, not the origin peak, give the values.
  EXPECT_LT(*std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()));
}

TEST_F(SmfStatement, JoinedWordsAndHugeNumbersAreRefused) {
  qvx_test::xray_block("A=10 B=10 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 EXPAnd END\n");
  for (const char* op : {"1(2 3X,Y,Z)", "\"1(2 3X,Y,Z)\"", "1(X,Y,Z+0*1E999)", "1(X,1e999,Z)"}) {
    const std::string out = qvx_test::xray_block(std::string("SMF HARKerOperator=") + op + " ? END END\n");
    EXPECT_TRUE(qvx_test::has_line(out, " %SMF error encountered: Illegal HARKerOperator.")) << op << "\n" << out;
    EXPECT_TRUE(qvx_test::has_line(out, " Number of unique Harker operators =  0")) << op << "\n" << out;
  }
}

}  // namespace
}  // namespace qvx
