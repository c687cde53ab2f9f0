// The scale model, overall scales, statistics, derivatives and restrictions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "tests/unit/xray_refinement/scale_fixture.hpp"

namespace qvx {
namespace {

using test::ScaleCase;

// A complex value with a phase and an amplitude that vary over reflections.
C8 wave(R8 amp, I8 i) { return std::polar(amp * (1.0 + 0.3 * static_cast<R8>(i % 7)), 0.4 * static_cast<R8>(i)); }

// Each parameter block here is a scale followed by a B value, with the target's block first and
// its scale at -1. Set 2 differs from the target only by a constant factor, so one overall scale
// can remove the whole difference and both statistics must vanish.
TEST(ScaleModel, OverallScaleAndStatisticsOfTwoSets) {
  struct Row {
    const char* name;
    R8 factor;  // set 2 = factor * target
  };
  for (const Row& row : {Row{"equal", 1.0}, Row{"twice", 2.0}, Row{"tenth", 0.1}}) {
    SCOPED_TRACE(row.name);
    ScaleCase c(2, 40, [&](I8 j, R8, I8 i) { return (j == 0 ? 1.0 : row.factor) * wave(3.0, i); });
    const std::vector<R8> p = {-1, 0, 1, 0};
    ScaleFactors f;
    ScaleSums sums;
    // Starts at a value that means neither success nor failure here, so the check for 0 proves
    // that xscffko writes err itself.
    I8 err = 7;
    xscffko(c.s, p.data(), c.n(), c.sel.data(), f, sums, err);
    EXPECT_EQ(err, 0);
    // The fit multiplies the calculated side, so it returns the inverse of the factor. For
    // "tenth", |y| = 0.1|x| gives K = 0.1 / 0.01 = 10.
    EXPECT_NEAR(f.ffk, 1.0 / row.factor, 1e-12);
    const ScaleStats st = xsctarg(c.s, p.data(), c.n(), c.sel.data(), f, sums);
    EXPECT_NEAR(st.r, 0.0, 1e-12);
    EXPECT_NEAR(st.t, 0.0, 1e-12);
  }
}

TEST(ScaleModel, ScaleIsTheLeastSquaresRatioOfAmplitudes) {
  // Unrelated amplitudes and phases: K = sum |x||y| / sum |y|^2 and the
  // statistics of that scale, computed here independently.
  ScaleCase c(3, 60, [](I8 j, R8, I8 i) {
    // Amplitudes run from 1.0 to 2.0 in a different pattern per set, so no scale can fit exactly
    // and the residuals stay nonzero. A fit that is merely close would show.
    return std::polar(1.0 + 0.1 * static_cast<R8>((i * (j + 3)) % 11), 0.7 * static_cast<R8>(i * j));
  });
  const std::vector<R8> p = {-1, 0, 0.5, 10, 2.0, -5};
  R8 sxy = 0, syy = 0, sx = 0, sxx = 0;
  std::vector<R8> xs, ys;
  for (I8 i = 0; i < c.n(); ++i) {
    const R8 s2 = c.ssq(i);
    // The model of sets 2 and 3 written out by hand: each stack level holds c.n() values, and each
    // set is weighted by K exp(-B s^2 / 4). B = 10 gives the exponent -2.5 s^2 and B = -5 gives
    // +1.25 s^2.
    const C8 fc = 0.5 * std::exp(-2.5 * s2) * c.stk[i + c.n()] + 2.0 * std::exp(1.25 * s2) * c.stk[i + 2 * c.n()];
    const R8 x = std::abs(c.stk[i]), y = std::abs(fc);
    xs.push_back(x);
    ys.push_back(y);
    sxy += x * y, syy += y * y, sx += x, sxx += x * x;
  }
  ScaleFactors f;
  ScaleSums sums;
  I8 err = 0;
  xscffko(c.s, p.data(), c.n(), c.sel.data(), f, sums, err);
  ASSERT_EQ(err, 0);
  const R8 k = sxy / syy;
  EXPECT_NEAR(f.ffk, k, 1e-12 * k);
  R8 r = 0, t = 0;
  // R sums absolute residuals and is divided by the sum of |x|; T sums squared residuals and is
  // divided by the sum of |x|^2. Both use the fitted k, not a scale of 1.
  for (std::size_t i = 0; i < xs.size(); ++i) r += std::abs(xs[i] - k * ys[i]), t += std::pow(xs[i] - k * ys[i], 2);
  const ScaleStats st = xsctarg(c.s, p.data(), c.n(), c.sel.data(), f, sums);
  EXPECT_NEAR(st.r, r / sx, 1e-12);
  EXPECT_NEAR(st.t, t / sxx, 1e-12);
  // No resolution boundary was set, so the range statistics must be exactly 0 rather than a copy
  // of the overall ones.
  EXPECT_EQ(st.rlow, 0.0);
  EXPECT_EQ(st.thigh, 0.0);

  // A fixed scale is kept, and the statistics use it.
  ScaleFactors fixed;
  fixed.ffk = 3.0;
  // Clearing the free flag makes ffk an input: xscffko must leave the 3.0 alone although the data
  // would give another ratio.
  fixed.ffk_free = false;
  xscffko(c.s, p.data(), c.n(), c.sel.data(), fixed, sums, err);
  EXPECT_EQ(fixed.ffk, 3.0);
}

TEST(ScaleModel, ZeroSumsAreReported) {
  struct Row {
    R8 obs, calc;
    const char* message;
  };
  for (const Row& row : {Row{0.0, 1.0, " %XSCALE-error: sum over \"observed\" data is zero\n"},
                         Row{1.0, 0.0, " %XSCALE-error: sum over \"calculated\" data is zero\n"}}) {
    ScaleCase c(2, 20, [&](I8 j, R8, I8 i) { return (j == 0 ? row.obs : row.calc) * wave(1.0, i); });
    const std::vector<R8> p = {-1, 0, 1, 0};
    ScaleFactors f;
    // A recognisable start value: on a zero sum the scale must stay as it was, not become 0,
    // infinite or NaN.
    f.ffk = 4.0;
    ScaleSums sums;
    I8 err = 0;
    testing::internal::CaptureStdout();
    xscffko(c.s, p.data(), c.n(), c.sel.data(), f, sums, err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.message);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(f.ffk, 4.0);
  }
  // No selected reflection at all counts as a zero observed sum.
  ScaleCase c(2, 1, [](I8, R8, I8) { return C8(1, 0); });
  const std::vector<R8> p = {-1, 0, 1, 0};
  ScaleFactors f;
  ScaleSums sums;
  I8 err = 0;
  testing::internal::CaptureStdout();
  // The count passed is 0 although the case holds one reflection, so the sums stay empty whatever
  // the data are.
  xscffko(c.s, p.data(), 0, c.sel.data(), f, sums, err);
  // Ends the capture started above; the text is dropped because only the error flag matters in
  // this case.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, 1);
}

TEST(ScaleModel, ResolutionSplitGivesTwoScales) {
  // Set 2 is twice the target at low resolution and half of it at high.
  const R8 resk = 0.05;
  ScaleCase c(2, 60, [&](I8 j, R8 s2, I8 i) {
    return (j == 0 ? 1.0 : (resk > s2 ? 2.0 : 0.5)) * wave(2.0, i);
  });
  const std::vector<R8> p = {-1, 0, 1, 0};
  ScaleFactors f;
  f.resk = resk;
  ScaleSums sums;
  I8 err = 1;
  xscffko(c.s, p.data(), c.n(), c.sel.data(), f, sums, err);
  EXPECT_EQ(err, 0);
  EXPECT_NEAR(f.ffk1, 0.5, 1e-12);
  EXPECT_NEAR(f.ffk2, 2.0, 1e-12);
  const ScaleStats st = xsctarg(c.s, p.data(), c.n(), c.sel.data(), f, sums);
  // None of the four terms can be negative, so a sum near zero means that each one is near zero.
  EXPECT_NEAR(st.rlow + st.rhigh + st.tlow + st.thigh, 0.0, 1e-12);
  EXPECT_GT(st.r, 0.1);  // the overall R always uses the one overall scale

  // A boundary beyond every reflection: all low, the high range is empty.
  ScaleFactors all_low;
  all_low.resk = 100.0;
  all_low.ffk2 = 9.0;
  // The high scale is held at 9.0 on purpose: an empty range resets it to 0 even when it is not
  // free.
  all_low.ffk2_free = false;
  testing::internal::CaptureStdout();
  xscffko(c.s, p.data(), c.n(), c.sel.data(), all_low, sums, err);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " %XSCALE-warning: sum over the high resolution range is zero\n");
  EXPECT_EQ(err, 1);
  EXPECT_EQ(all_low.ffk2, 0.0);
  // With every reflection in the low range, the low fit runs over the same data as the overall
  // fit, so the two scales must agree.
  EXPECT_NEAR(all_low.ffk1, all_low.ffk, 1e-12);
}

TEST(ScaleModel, KeptAmplitudesGiveTheSameScalesAndStatistics) {
  // The cycles take the overall scales and the statistics from the
  // amplitudes of one model evaluation; they must equal, bit for bit, those
  // computed from the model reflection by reflection, split included.
  ScaleCase c(3, 60, [](I8 j, R8, I8 i) { return wave(1.0 + j, i * (j + 2)); }, true);
  // Anisotropic blocks take seven values, a scale and six tensor entries, so three sets need 21.
  // The target's tensor is zero.
  const std::vector<R8> p = {-1, 0, 0, 0, 0, 0, 0, 0.8, 4, -2, 1, 0.5, 0, 0, 1.3, -3, 2, 5, 0, 0.7, 0};
  std::vector<ScaleAmplitudes> amps(static_cast<std::size_t>(c.n()));
  // Evaluates the model once per selected reflection. The amplitude overloads below then need
  // neither the sets nor the parameters, which holds only while p stays unchanged.
  xscamps(c.s, p.data(), c.n(), c.sel.data(), amps.data());
  ScaleFactors direct, kept;
  direct.resk = kept.resk = 0.05;
  ScaleSums sd, sk;
  I8 ed = 7, ek = 7;
  xscffko(c.s, p.data(), c.n(), c.sel.data(), direct, sd, ed);
  xscffko(amps.data(), c.n(), kept, sk, ek);
  EXPECT_EQ(ek, ed);
  EXPECT_EQ(kept.ffk, direct.ffk);
  EXPECT_EQ(kept.ffk1, direct.ffk1);
  EXPECT_EQ(kept.ffk2, direct.ffk2);
  EXPECT_EQ(sk.lo, sd.lo);
  EXPECT_EQ(sk.ho, sd.ho);
  // Without data on both sides of the boundary, the comparison of the split scales would say
  // nothing about one of the ranges.
  ASSERT_GT(sd.lo, 0.0);  // both ranges hold reflections
  ASSERT_GT(sd.ho, 0.0);
  const ScaleStats td = xsctarg(c.s, p.data(), c.n(), c.sel.data(), direct, sd);
  const ScaleStats tk = xsctarg(amps.data(), c.n(), kept, sk);
  // Walks the six statistics through member pointers and compares them exactly, since a tolerance
  // would hide a different order of summation.
  for (auto m : {&ScaleStats::r, &ScaleStats::t, &ScaleStats::rlow, &ScaleStats::tlow, &ScaleStats::rhigh,
                 &ScaleStats::thigh})
    EXPECT_EQ(tk.*m, td.*m);
}

TEST(ScaleModel, EmptyObservedRangeReportsZeroR) {
  // The target vanishes at high resolution while the model does not: the
  // high-range R has no observed sum and must come out 0, not inf or NaN.
  const R8 resk = 0.05;
  // The target is zeroed with resk <= s2, the exact complement of the low-range test resk > s2, so
  // a reflection on the boundary counts as high.
  ScaleCase c(2, 60, [&](I8 j, R8 s2, I8 i) { return (j == 0 && resk <= s2 ? 0.0 : 1.0) * wave(2.0, i); });
  const std::vector<R8> p = {-1, 0, 1, 0};
  ScaleFactors f;
  f.resk = resk;
  ScaleSums sums;
  I8 err = 0;
  xscffko(c.s, p.data(), c.n(), c.sel.data(), f, sums, err);
  // An empty observed sum in one range is not an error as long as the overall sums are nonzero.
  ASSERT_EQ(err, 0);
  EXPECT_EQ(sums.ho, 0.0);
  const ScaleStats st = xsctarg(c.s, p.data(), c.n(), c.sel.data(), f, sums);
  EXPECT_EQ(st.rhigh, 0.0);
  // T for this range is also relative to observed data that are all zero, so it too needs a guard
  // against division by zero.
  EXPECT_TRUE(std::isfinite(st.thigh));
  EXPECT_NEAR(st.rlow, 0.0, 1e-12);
}

TEST(ScaleModel, ValuesComeFromTheStoreByTypeAndFromStackLevels) {
  const I8 n = 3;
  I8 pc = allhp(icplx8(n)), pr = allhp(ireal8(n)), pi = allhp(integ4(n));
  for (I8 q = 0; q < n; ++q) {
    hp<C8>(pc)[q] = C8(1.0 + q, -2.0);
    hp<R8>(pr)[q] = 0.5 * q;
    hp<I8>(pi)[q] = -3 * q;
  }
  // Types 1, 2 and 3 select complex, real and integer storage. Type 4 is none of these and must
  // draw zero, even though its pointer refers to a valid complex array.
  const std::vector<I8> ptr = {pc, pr, pi, pc}, type = {1, 2, 3, 4};
  std::vector<C8> vals(4);
  ScaleSets s;
  s.nsets = 4;
  // The sets hold bare pointers into the local vectors, which must therefore outlive every draw.
  s.ptr = ptr.data();
  s.type = type.data();
  s.vals = vals.data();
  // Reflection numbers start at 1, so 3 reads element 2 of each array: 1 + 2 = 3, 0.5 * 2 = 1 and
  // -3 * 2 = -6. Real and integer values get a zero imaginary part.
  xscdraw(3, s);
  EXPECT_EQ(vals[0], C8(3.0, -2.0));
  EXPECT_EQ(vals[1], C8(1.0, 0.0));
  EXPECT_EQ(vals[2], C8(-6.0, 0.0));
  EXPECT_EQ(vals[3], C8(0.0, 0.0));
  // Each block is released with the same size expression that allocated it.
  frehp(pi, integ4(n));
  frehp(pr, ireal8(n));
  frehp(pc, icplx8(n));

  // Two sets on a stack of three levels, four rows deep: set 1 is level 2,
  // set 2 level 3; reflection 7 sits in row 2.
  std::vector<C8> stk(12);
  for (I8 i = 0; i < 12; ++i) stk[i] = C8(static_cast<R8>(i), 0);
  std::vector<I8> map(7, 0);
  // The map is indexed by reflection number less one and holds a row number that starts at 1.
  map[6] = 2;
  ScaleSets t;
  t.nsets = 2;
  t.stack = true;
  t.top = 3;
  t.stk = stk.data();
  t.ld = 4;
  t.map = map.data();
  t.vals = vals.data();
  // Levels are stored one after another, ld rows each. Row 2 of level 2 is element 4 * 1 + 1 = 5,
  // and row 2 of level 3 is 4 * 2 + 1 = 9.
  xscstack(7, t);
  EXPECT_EQ(vals[0], C8(5.0, 0));
  EXPECT_EQ(vals[1], C8(9.0, 0));
}

// Central differences of X|F_c| over every parameter of a three-set case.
void expect_derivatives_match(bool aniso, R8 resk) {
  ScaleCase c(3, 60, [](I8 j, R8, I8 i) { return wave(1.0 + j, i * (j + 1)); }, aniso);
  std::vector<R8> p;
  if (aniso) p = {-1, 0, 0, 0, 0, 0, 0, 0.7, 3, 5, 2, 1, -1, 0.5, 1.3, -2, 4, 6, -0.5, 2, 1};
  else p = {-1, 0, 0.7, 3.0, 1.3, -4.0};
  const I8 np = static_cast<I8>(p.size());
  // The target's block is fixed: it enters F_o, not the model amplitude.
  std::vector<I8> fixed(p.size(), 0);
  for (I8 i = 0; i < c.s.nps; ++i) fixed[i] = 1;
  ScaleFactors f;
  // Three different scales, so a derivative that picks the wrong one for its resolution range
  // cannot pass.
  f.ffk = 1.7, f.ffk1 = 0.9, f.ffk2 = 2.3, f.resk = resk;
  // One element more than there are parameters: the last receives the residual |F_o| - X|F_c|.
  std::vector<R8> d(p.size() + 1);
  auto model = [&](const std::vector<R8>& x, I8 q) {
    R8 s2 = 0;
    C8 fo, fc;
    xscfcal(q, c.s, x.data(), s2, fo, fc);
    // Repeats the choice of scale expected of xscderi: a boundary of practically zero means no
    // split, otherwise low reflections take ffk1 and high ones ffk2.
    const R8 X = resk > 1e-10 ? (resk > s2 ? f.ffk1 : f.ffk2) : f.ffk;
    return std::pair<R8, R8>(X * std::abs(fc), std::abs(fo));
  };
  for (I8 q : {3, 17, 42, 59}) {
    xscderi(q, c.s, p.data(), d.data(), fixed.data(), 0, f);
    const auto [xfc, afo] = model(p, q);
    EXPECT_NEAR(d[np], afo - xfc, 1e-12);
    for (I8 i = 0; i < c.s.nps; ++i) EXPECT_EQ(d[i], 0.0);
    for (I8 i = c.s.nps; i < np; ++i) {
      // The step grows with the parameter but never drops below 1e-5, so parameters at or near
      // zero still get a usable one. For B = -4 it is 4e-5.
      const R8 hstep = 1e-5 * std::max(1.0, std::abs(p[i]));
      std::vector<R8> up = p, dn = p;
      up[i] += hstep;
      dn[i] -= hstep;
      const R8 num = (model(up, q).first - model(dn, q).first) / (2 * hstep);
      // The tolerance is relative, with a floor of 1e-10 so that derivatives close to zero are not
      // held to an impossible precision.
      EXPECT_NEAR(d[i], num, 1e-7 * std::max(std::abs(num), 1e-3)) << "reflection " << q << " parameter " << i;
    }
  }
}

TEST(ScaleModel, DerivativesMatchCentralDifferences) {
  for (bool aniso : {false, true})
    for (R8 resk : {0.0, 0.05}) {
      SCOPED_TRACE(std::string(aniso ? "anisotropic" : "isotropic") + " resk " + std::to_string(resk));
      expect_derivatives_match(aniso, resk);
    }
}

TEST(ScaleModel, VanishingCalculatedValueHasNoDerivatives) {
  ScaleCase c(2, 20, [](I8 j, R8, I8 i) { return j == 0 ? wave(2.0, i) : C8(0, 0); });
  const std::vector<R8> p = {-1, 0, 1, 0};
  const std::vector<I8> fixed = {1, 1, 0, 0};
  ScaleFactors f;
  // Filled with 9.0 so that the zeros expected below must have been written by the call.
  std::vector<R8> d(5, 9.0);
  xscderi(5, c.s, p.data(), d.data(), fixed.data(), 0, f);
  EXPECT_EQ(d[2], 0.0);
  EXPECT_EQ(d[3], 0.0);
  // With F_c = 0 the residual is |F_o| alone. Reflection 5 is stack element 4, and the target's
  // scale of -1 does not change the amplitude.
  EXPECT_NEAR(d[4], std::abs(c.stk[4]), 1e-14);
}

// Rule 3 ties the scales of the free sets together and rule 4 their B values. Parameters that move
// as one have the sum of their derivatives, and every tied entry receives that sum while the other
// kind stays as in rule 0.
TEST(ScaleModel, UniformRulesSumTheFreeDerivatives) {
  ScaleCase c(3, 20, [](I8 j, R8, I8 i) { return wave(1.0 + j, i + j); });
  const std::vector<R8> p = {-1, 0, 0.7, 3.0, 1.3, -4.0};
  const std::vector<I8> fixed = {1, 1, 0, 0, 0, 0};
  ScaleFactors f;
  std::vector<R8> d0(7), d3(7), d4(7);
  xscderi(9, c.s, p.data(), d0.data(), fixed.data(), 0, f);
  xscderi(9, c.s, p.data(), d3.data(), fixed.data(), 3, f);
  xscderi(9, c.s, p.data(), d4.data(), fixed.data(), 4, f);
  EXPECT_DOUBLE_EQ(d3[2], d0[2] + d0[4]);
  EXPECT_DOUBLE_EQ(d3[4], d0[2] + d0[4]);
  EXPECT_EQ(d3[3], d0[3]);
  EXPECT_DOUBLE_EQ(d4[3], d0[3] + d0[5]);
  EXPECT_DOUBLE_EQ(d4[5], d0[3] + d0[5]);
  EXPECT_EQ(d4[2], d0[2]);
}

// Tensor blocks of a target (set 1) and two other sets.
std::vector<R8> tensors() {
  // Seven values per set: the scale, three diagonal entries, then three off-diagonal ones, of
  // which the middle is the 13 term.
  return {-1, 1, 2, 3, 4, 5, 6, 1, 10, 20, 30, 1, 2, 3, 1, 12, 13, 17, -4, -5, -6};
}

TEST(ScaleModel, TensorRestrictionsFollowTheReciprocalCell) {
  struct Row {
    const char* name;
    R8 cell[6];
    const char* restriction;
    // When false, the mean of the diagonal is subtracted after the restriction. Tetragonal set 2:
    // 10, 20, 30 becomes 15, 15, 30, and less the mean 20 gives -5, -5, 10.
    bool iso_part;
    // expected blocks of sets 2 and 3
    std::vector<R8> set2, set3;
  };
  // "OFFD" only zeroes off-diagonal entries the cell forbids; "ALL " also averages entries that
  // equal axes make equivalent. With a = c, set 3 turns 12, 13, 17 into 14.5, 13, 14.5. "NONE"
  // leaves even a cubic cell's entries unequal.
  const std::vector<Row> rows = {
      {"monoclinic OFFD", {10, 12, 14, 90, 105, 90}, "OFFD", true, {10, 20, 30, 0, 2, 0}, {12, 13, 17, 0, -5, 0}},
      {"monoclinic a=c ALL", {10, 12, 10, 90, 105, 90}, "ALL ", true, {20, 20, 20, 0, 2, 0}, {14.5, 13, 14.5, 0, -5, 0}},
      {"rhombohedral ALL", {10, 10, 10, 80, 80, 80}, "ALL ", true, {20, 20, 20, 2, 2, 2}, {14, 14, 14, -5, -5, -5}},
      {"cubic none", {10, 10, 10, 90, 90, 90}, "NONE", true, {10, 20, 30, 1, 2, 3}, {12, 13, 17, -4, -5, -6}},
      {"traceless only", {10, 10, 10, 90, 90, 90}, "NONE", false, {-10, 0, 10, 1, 2, 3}, {-2, -1, 3, -4, -5, -6}},
      {"tetragonal ALL traceless", {10, 10, 14, 90, 90, 90}, "ALL ", false, {-5, -5, 10, 0, 0, 0},
       {-1.5, -1.5, 3, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    R8 rlen[3], rcos[3], vol = 0;
    xrabcs(rlen, rcos, row.cell, vol);
    std::vector<R8> v = tensors();
    xscrstrc(row.restriction, 3, 1, 7, v.data(), rlen, rcos, row.iso_part);
    const std::vector<R8> orig = tensors();
    // The target's whole block and the scales of the other sets, at 7 and 14, must come through
    // untouched, hence the exact comparisons.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(v[i], orig[i]) << "target entry " << i;
    EXPECT_EQ(v[7], orig[7]);
    EXPECT_EQ(v[14], orig[14]);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(v[8 + i], row.set2[i], 1e-12) << "set 2 entry " << i;
      EXPECT_NEAR(v[15 + i], row.set3[i], 1e-12) << "set 3 entry " << i;
    }
  }
}

TEST(ScaleModel, ReciprocalCellOfAMonoclinicCell) {
  const R8 cell[6] = {10, 12, 14, 90, 105, 90};
  R8 rlen[3], rcos[3], vol = 0;
  xrabcs(rlen, rcos, cell, vol);
  const R8 b = 105 * M_PI / 180;
  EXPECT_NEAR(vol, 10 * 12 * 14 * std::sin(b), 1e-9);
  EXPECT_NEAR(rlen[0], 1 / (10 * std::sin(b)), 1e-12);
  EXPECT_NEAR(rlen[1], 1.0 / 12, 1e-12);
  // The reciprocal angle is 180 - 105 = 75 degrees, so its cosine has the opposite sign to that of
  // the direct angle.
  EXPECT_NEAR(rcos[1], -std::cos(b), 1e-12);
  EXPECT_LT(std::abs(rcos[0]), 1e-12);
  EXPECT_LT(std::abs(rcos[2]), 1e-12);
}

}  // namespace
}  // namespace qvx
