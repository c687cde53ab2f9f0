// The symmetry minimum and image-seeking kernels on small hand-made grids.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/types.hpp"
#include "engine/xray/search/imf.hpp"
#include "engine/xray/search/smf.hpp"
#include "engine/xray/search/xyzparse.hpp"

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

}  // namespace
}  // namespace qvx
