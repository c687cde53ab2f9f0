// Remapping keys, the grid transformations and the box of a keyed mask.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/xray/maps/mask_keys.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using qvx::GridTransform;
using qvx::I8;
using qvx::NcsOperator;
using qvx::R8;

// Highest operator number the key routines accept: 200 passes, and 201 is reported further down.
constexpr I8 MXSYM = 200;

// The level lives in a global shared by the whole test binary, so TearDown sets it to 0 for
// whatever test runs next.
struct Quiet : testing::Test {
  void SetUp() override { qvx::timer.bomlev = -6; }
  void TearDown() override { qvx::timer.bomlev = 0; }
};

using MaskKeys = Quiet;

// Every operator and translation of -4..5 cells round-trips; a translation of
// 5 is reported by both routines and still encoded and decoded.
TEST_F(MaskKeys, RoundTripAndTheFourCellLimit) {
  const I8 nsym = 8;
  int far = 0, bad = 0;
  // One capture spans all 8000 round trips, so the reports can be counted against `far` instead of
  // being matched call by call.
  testing::internal::CaptureStdout();
  for (I8 s = 1; s <= nsym; ++s)
    for (I8 ta = -4; ta <= 5; ++ta)
      for (I8 tb = -4; tb <= 5; ++tb)
        for (I8 tc = -4; tc <= 5; ++tc) {
          R8 key = 0.0;
          qvx::mskm2a(s, ta, tb, tc, key, MXSYM);
          I8 s2 = 0, a = 0, b = 0, c = 0;
          // Passing through float mimics a key kept in a 4-byte mask. The largest key here is
          // below one million, and a float holds integers exactly up to 2^24, so no digit is lost.
          qvx::mska2m(static_cast<R8>(static_cast<float>(key)), s2, a, b, c, MXSYM);
          bad += s2 != s || a != ta || b != tb || c != tc;
          // Counts points, not axes: (5, 5, 0) adds one, as each routine reports once per call.
          // Per operator 1000 - 9^3 = 271 points have a 5, so `far` ends at 8 * 271 = 2168.
          far += ta == 5 || tb == 5 || tc == 5;
        }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(qvx_test::count(out, " %MSKM2A-ERR: Lattice point translated by more than four lattice units.\n"), far);
  EXPECT_EQ(qvx_test::count(out, " %MSKA2M-ERR: Lattice point translated by more than four lattice units.\n"), far);
  EXPECT_EQ(qvx_test::count(out, "               Translate molecule closer to the origin (0,0,0) and rerun job.\n"),
            2 * far);
  EXPECT_EQ(qvx_test::count(out, " %MSKA2M error encountered: Lattice point too far from origin.\n"), far);
  // Pins the layout itself, which a round trip cannot: each translation is stored plus 4 as one
  // decimal digit, giving 444, and the last three digits hold the operator plus 1, giving 002. The
  // sign marks the point as inside.
  R8 key = 0.0;
  qvx::mskm2a(1, 0, 0, 0, key, MXSYM);
  EXPECT_EQ(key, -444002.0);
}

// Keys and translations no digit of the key can hold (a damaged mask file,
// a point far from the cell) are reported and left as plain inside, never
// folded into a neighbouring digit or overflowing.
TEST_F(MaskKeys, TranslationsBeyondTheKeysDigitsAreReportedAndLeftPlain) {
  // Still fits in 64 bits, but scaling it to its decimal place would not, so the range has to be
  // tested before any arithmetic.
  const I8 huge = 2'000'000'000'000'000'000;
  // With 4 added, 6 becomes 10 and -5 becomes -1, the nearest values on either side that are no
  // single digit. The last row mixes signs, so large terms could cancel in a sum.
  const I8 cases[][3] = {{6, 0, 0}, {0, -5, 0}, {0, 0, huge}, {-huge, huge, -huge}};
  for (const auto& t : cases) {
    R8 key = 0.0;
    testing::internal::CaptureStdout();
    qvx::mskm2a(1, t[0], t[1], t[2], key, MXSYM);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(key, -1.0) << t[0] << " " << t[1] << " " << t[2];
    EXPECT_TRUE(qvx_test::has_line(out, " %MSKM2A error encountered: Lattice point too far from origin."));
  }
  // -1e6 needs a seventh digit, -9.2e18 lies just within the 64-bit integers, and -1e300 is far
  // outside them, where a plain conversion to integer is undefined.
  for (const R8 key : {-1e6, -9.2e18, -1e300}) {
    // Starting values differ from the expected 1, 0, 0, 0, so a decoder that returned without
    // writing would be caught.
    I8 s = 7, ta = 3, tb = 3, tc = 3;
    testing::internal::CaptureStdout();
    qvx::mska2m(key, s, ta, tb, tc, MXSYM);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(s == 1 && ta == 0 && tb == 0 && tc == 0) << key;
    EXPECT_TRUE(qvx_test::has_line(out, " %MSKA2M error encountered: Lattice point too far from origin.")) << key;
  }
}

struct KeyCase {
  const char* name;
  R8 key;
  I8 s, ta;  // decoded (or left) values
  const char* report;
};

TEST_F(MaskKeys, PlainInsideValuesAndBadKeys) {
  // Three outcomes: 0 and -1 silently give operator 1 without translation, a refused key leaves
  // the caller's 7 and 3 in place, and operator 0 is reported although its decoded values are
  // still written.
  const KeyCase cases[] = {
      {"zero", 0.0, 1, 0, ""},
      {"minus one", -1.0, 1, 0, ""},
      {"positive", 0.5, 7, 3, " %MSKA2M error encountered: Internal error: remapping key >=0"},
      {"between -1 and 0", -0.5, 7, 3, " %MSKA2M error encountered: Internal error: remapping key >=0"},
      {"operator 0", -444001.0, 0, 0,
       " %MSKA2M error encountered: Internal error: mask returned symmetry operator <= zero"},
  };
  for (const KeyCase& c : cases) {
    I8 s = 7, ta = 3, tb = 3, tc = 3;
    testing::internal::CaptureStdout();
    qvx::mska2m(c.key, s, ta, tb, tc, MXSYM);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s, c.s) << c.name;
    EXPECT_EQ(ta, c.ta) << c.name;
    // An empty report demands complete silence, not just the absence of one particular message.
    if (*c.report == 0) EXPECT_EQ(out, "") << c.name;
    else EXPECT_TRUE(qvx_test::has_line(out, c.report)) << c.name << "\n" << out;
  }
  testing::internal::CaptureStdout();
  // Both calls write the same variable, so the final check sees the key of operator 201: 444001 +
  // 201 = 444202, negated.
  R8 key = 0.0;
  qvx::mskm2a(0, 0, 0, 0, key, MXSYM);
  qvx::mskm2a(201, 0, 0, 0, key, MXSYM);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(qvx_test::has_line(out, " %MSKM2A error encountered: Internal error: symmetry operator <= zero"));
  EXPECT_TRUE(qvx_test::has_line(out, " %MSKM2A error encountered: Internal error: symmetry operator > MXSYM"));
  EXPECT_EQ(key, -444202.0) << "the key is stored all the same";
}

// A monoclinic cell (column-major orthogonalisation and fractionalisation)
// with the operators x,y,z and -x,y+1/2,-z.
struct Cell {
  R8 orth[9], frac[9];
  // Translations are integers in 24ths of a cell edge, so 12 is the half along b.
  I8 ops[2][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 0}}};
  // Both rotations are diagonal with entries of 1 or -1, so each is its own inverse.
  I8 inv[2][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
  // The counts differ per axis, so a transform that scaled by the wrong axis would give wrong
  // numbers.
  I8 n[3] = {12, 16, 20};
  Cell() {
    const R8 a = 10, b = 13, c = 17, beta = 100 * M_PI / 180;
    const R8 o[3][3] = {{a, 0, c * std::cos(beta)}, {0, b, 0}, {0, 0, c * std::sin(beta)}};
    const R8 f[3][3] = {{1 / a, 0, -std::cos(beta) / (a * std::sin(beta))}, {0, 1 / b, 0}, {0, 0, 1 / (c * std::sin(beta))}};
    // Element (r, k) goes to r + 3 * k, the column-major order `premat` is given. `o` and `f` are
    // inverses of each other.
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) orth[r + 3 * k] = o[r][k], frac[r + 3 * k] = f[r][k];
  }
  void apply(const GridTransform& t, const R8 y[3], R8 out[3]) const {
    for (int r = 0; r < 3; ++r) out[r] = t.rot[r][0] * y[0] + t.rot[r][1] * y[1] + t.rot[r][2] * y[2] + t.v[r];
  }
};

TEST_F(MaskKeys, GridTransformsUndoTheOperatorThenApplyTheNcsOperator) {
  const Cell cell;
  GridTransform m[2];
  qvx::premat(cell.n, 2, cell.orth, NcsOperator{}, cell.frac, m, false, cell.ops, cell.inv);
  const R8 y[3] = {5, 3, 7};
  R8 x[3];
  // Undoing -x,y+1/2,-z: (-(5/12), 3/16 - 1/2, -(7/20)) in grid units.
  const R8 want[2][3] = {{5, 3, 7}, {-5, -5, -7}};
  // In grid steps the half along b is 16 / 2 = 8, so the second operator turns y = 3 into 3 - 8 =
  // -5.
  for (int i = 0; i < 2; ++i) {
    cell.apply(m[i], y, x);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(x[r], want[i][r], 1e-12) << "operator " << i << " axis " << r;
  }
  // A fourfold about c with a shift, then its inverse: the composition is the identity.
  NcsOperator ncs;
  const R8 rot[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) ncs.rot[r][k] = rot[r][k];
  // With 10 A over 20 points a step is 0.5 A, so this shift is 3, -4 and 0.5 steps; the last shows
  // that the transform must keep fractions.
  ncs.t[0] = 1.5, ncs.t[1] = -2.0, ncs.t[2] = 0.25;
  NcsOperator ortho;  // an orthogonal cell keeps the fourfold a grid rotation
  R8 orth[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10}, frac[9] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1};
  const I8 n[3] = {20, 20, 20};
  GridTransform fwd[1], back[1];
  // With a count of 1 just the identity is used from the monoclinic cell's operators, so they do
  // no harm in this orthogonal cell.
  qvx::premat(n, 1, orth, ncs, frac, fwd, false, cell.ops, cell.inv);
  qvx::premat(n, 1, orth, ncs, frac, back, true, cell.ops, cell.inv);
  R8 mid[3];
  cell.apply(back[0], y, mid);
  cell.apply(fwd[0], mid, x);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(x[r], y[r], 1e-12) << "axis " << r;
  // A mirror is refused but kept.
  ncs.rot[2][2] = -1.0;
  testing::internal::CaptureStdout();
  // `fwd` still holds 1 at [2][2] from the proper rotation, so finding -1 afterwards proves the
  // refused matrix was written.
  qvx::premat(n, 1, orth, ncs, frac, fwd, false, cell.ops, cell.inv);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(qvx_test::has_line(out, " %XMAVRT-ERR: invalid determinant =-1.00000")) << out;
  EXPECT_TRUE(qvx_test::has_line(out, " %MAPAVER error encountered: cannot precompute transformation matrix.")) << out;
  EXPECT_EQ(fwd[0].rot[2][2], -1.0);
}

struct BoxCase {
  const char* name;
  std::vector<std::pair<I8, float>> inside;  // brick offset and mask value
  // Expected box; a lower limit above the upper one stands for an empty box.
  I8 lo[3], hi[3];
};

// A 10^3 P2 (-x,-y,z+1/2) grid, brick 0..9, margin 2 A = 2 grid points.
TEST_F(MaskKeys, MaskBoxFromTheRecordedImages) {
  const I8 n[3] = {10, 10, 10}, lo[3] = {0, 0, 0}, hi[3] = {9, 9, 9};
  const I8 ops[2][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 12}}};
  const I8 inv[2][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
  const R8 orth[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10}, frac[9] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1};
  // Offset 703, with a running fastest and c slowest.
  const I8 p = 3 + 0 * 10 + 7 * 100;  // (3, 0, 7)
  R8 key = 0.0;
  testing::internal::CaptureStdout();
  // Builds the key for operator 2 with one cell along a; the capture around it just keeps the test
  // output quiet.
  qvx::mskm2a(2, 1, 0, 0, key, MXSYM);
  testing::internal::GetCapturedStdout();
  const BoxCase cases[] = {
      // Each axis: the point and its neighbour away from zero (below for 0).
      {"one plain point", {{p, 0.0F}}, {1, -3, 5}, {6, 2, 10}},
      // Undoing operator 2 and one cell along a: (-(3-10), 0, 7-5) = (7, 0, 2).
      {"one keyed point", {{p, static_cast<float>(key)}}, {5, -3, 0}, {10, 2, 5}},
      {"outside the unit", {{p + 1, 0.0F}}, {9999 - 2, 9999 - 2, 9999 - 2}, {-9999 + 2, -9999 + 2, -9999 + 2}},
      // A key of operator 0 names no operator: reported, and the point is left out.
      {"key of operator 0", {{p, -444001.0F}}, {9999 - 2, 9999 - 2, 9999 - 2}, {-9999 + 2, -9999 + 2, -9999 + 2}},
  };
  for (const BoxCase& c : cases) {
    std::vector<I8> rhomask(1000, 1);
    // A value of 1 is outside the mask, so only the points listed in the case count as inside.
    std::vector<float> mask(1000, 1.0F);
    for (auto [k, v] : c.inside) mask[static_cast<std::size_t>(k)] = v;
    // Clears the unit flag under an inside value, which must then be ignored. The row is found by
    // its name, so renaming it would disable this step.
    if (std::string(c.name) == "outside the unit") rhomask[p + 1] = 0;
    I8 blo[3], bhi[3];
    const R8 centre[3] = {0, 0, 0};
    testing::internal::CaptureStdout();
    // The margin also shifts the limits of an empty box, which is why those rows expect 9999 - 2
    // and -9999 + 2.
    qvx::mskdim(n, lo, hi, 2, ops, inv, frac, orth, rhomask.data(), mask.data(), NcsOperator{}, centre, 2.0, blo, bhi);
    const std::string out = testing::internal::GetCapturedStdout();
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(blo[r], c.lo[r]) << c.name << " axis " << r;
      EXPECT_EQ(bhi[r], c.hi[r]) << c.name << " axis " << r;
    }
    // Checks both directions: the message must appear for an empty box and must be absent
    // otherwise.
    EXPECT_EQ(qvx_test::has_line(out, " %MSKDIM error encountered: no points in mask - check mask"),
              c.lo[0] > c.hi[0])
        << c.name << "\n" << out;
  }
}

}  // namespace
