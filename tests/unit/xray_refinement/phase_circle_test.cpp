// The phase-circle functions on the evaluator's stack: the grid a step option
// gives, the normalisation and centroid with their reference values, the
// centric two-point form, the lack-of-closure sums against central
// differences, and the Friedel-pair forms with their mate look-up.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/xray/refinement/phase_circle.hpp"

namespace qvx {
namespace {

const R8 LOG360 = std::log(360.0), LOG2 = std::log(2.0);

// A small reflection store: indices, type codes and operators.
struct Store {
  std::vector<I8> h, k, l, type;
  I8 ops[4][3][4] = {};
  I8 nsym = 1;
  bool hermitian = false;
  I8 add(I8 hh, I8 kk, I8 ll, I8 t) {
    h.push_back(hh), k.push_back(kk), l.push_back(ll), type.push_back(t);
    return static_cast<I8>(type.size());
  }
  FriedelFrame frame() const {
    return {h.data(), k.data(), l.data(), type.data(), static_cast<I8>(type.size()), hermitian, nsym, ops};
  }
};

// One evaluation: rows[i] holds the arguments of block position i, for the
// reflections of list; returns the values at the result level and checks the
// level it leaves.
std::vector<C8> run(PhaseEntry f, const Store& s, const std::vector<std::vector<C8>>& rows, const std::vector<I8>& list,
                    R8 phi = 0.0, bool cen3 = false) {
  const I8 n = static_cast<I8>(list.size()), args = rows.empty() ? 0 : static_cast<I8>(rows[0].size());
  std::vector<C8> v(static_cast<std::size_t>(args * n + 1));
  for (I8 i = 0; i < n; ++i)
    for (I8 j = 0; j < args; ++j) v[j * n + i] = rows[i][j];
  const C8 option[4] = {C8(phi, 0), C8(cen3 ? 1.0 : 0.0, 0), {}, {}};
  I8 sp = args;
  f(sp, args, v.data(), n, option, s.frame(), list.data());
  EXPECT_EQ(sp, 1);
  return {v.begin(), v.begin() + n};
}

// An acentric P1 store of one reflection, for the four-argument functions.
Store one_acentric() {
  Store s;
  s.add(1, 2, 3, 1);
  return s;
}

C8 single(PhaseEntry f, const std::vector<C8>& args, R8 phi = 0.0, const Store& s = one_acentric(), bool cen3 = false) {
  return run(f, s, {args}, {1}, phi, cen3)[0];
}

TEST(PhaseGrid, StepOptionGivesTheGrid) {
  const struct {
    R8 phi, step;
    I8 n;
  } cases[] = {{0, 1, 360}, {0.5, 0.5, 720}, {-5, 1, 360}, {1e-11, 1, 360}, {7, 7, 51}, {500, 500, 1}, {800, 800, 0}};
  for (const auto& c : cases) {
    const PhaseStep s = phase_step(C8(c.phi, 0));
    EXPECT_EQ(s.step, c.step) << c.phi;
    EXPECT_EQ(s.n, c.n) << c.phi;
  }
  const PhaseTables t(phase_step(C8(7, 0)));
  EXPECT_EQ(t.sin[0], 0.0);
  EXPECT_EQ(t.cos2[0], 1.0);
  EXPECT_NEAR(t.cos[50], std::cos(350 * M_PI / 180), 1e-12);
  EXPECT_NEAR(t.sin2[50], std::sin(700 * M_PI / 180), 1e-12);
  // A grid that does not close the circle still normalises to 1.
  const HlCoefficients hl{1.5, -0.7, 0.4, 0.9};
  const R8 norm = log_normalisation(t, hl);
  R8 total = 0;
  for (I8 k = 0; k < t.n; ++k) total += std::exp(hl.exponent(t, k) - norm) * t.step;
  EXPECT_NEAR(total, 1.0, 1e-14);
}

TEST(PhaseGrid, NormalisationAndCentroidReferenceValues) {
  const R8 inf = HUGE_VAL;
  // Exponents near 1000 round the probabilities at about 1e-13, whatever the
  // order of summation; the B = 20 centroid is I1(20)/I0(20) at 90 degrees.
  const struct {
    PhaseEntry f;
    R8 a, b, phi;
    C8 want;
    R8 tol;
  } cases[] = {
      {xdogetnrm, 0, 0, 0, -5.886104031450156, 1e-14},
      {xdogetnrm, 0, 0, 5, -5.886104031450156, 1e-14},  // 72 points of 5 degrees
      {xdogetfom, 0, 0, 0, 0.0, 1e-14},
      {xdogetfom, 1000, 0, 0, 0.9994998748747763, 1e-13},  // no overflow
      {xdogetnrm, 1, 0, 0, -6.122018389957336, 1e-14},
      {xdogetfom, 1, 0, 0, 0.44638996589653723, 1e-14},
      {xdogetfom, 0, 20, 0, C8(0, 0.9746705078898074), 1e-14},
      {xdogetnrm, 0, 20, 0, -23.47571445969443, 1e-13},
      {xdogetfom, 1, 0, 800, 0.0, 0.0},  // an empty grid: no centroid, -ln 0
      {xdogetnrm, 1, 0, 800, inf, 0.0},
  };
  for (const auto& c : cases) {
    const C8 got = single(c.f, {c.a, c.b, 0, 0}, c.phi);
    const char* what = c.f == xdogetfom ? "GET_FOM" : "GET_NORM";
    if (std::isinf(c.want.real())) {
      EXPECT_EQ(got.real(), c.want.real()) << what << " A=" << c.a << " PHI=" << c.phi;
      continue;
    }
    EXPECT_NEAR(std::abs(got - c.want), 0.0, c.tol) << what << " A=" << c.a << " B=" << c.b << " PHI=" << c.phi;
  }
  EXPECT_TRUE(std::isfinite(single(xdogetnrm, {1000, 0, 0, 0}).real()));
}

// Reflection 1 centric through operator 2 of two, whose translation (12, 0,
// 0) puts its phases at 90 and 270 degrees for h = 1.
Store one_centric(I8 tx) {
  Store s;
  s.nsym = 2;
  s.ops[1][0][3] = tx;
  s.add(1, 0, 0, -(2 + 1 * 2));
  return s;
}

TEST(PhaseGrid, CentricTwoPointForm) {
  const Store zero = one_centric(0), shifted = one_centric(12);
  EXPECT_EQ(single(xdogetfom, {0, 0, 0, 0}, 0, zero), C8());
  EXPECT_NEAR(single(xdogetnrm, {0, 0, 0, 0}, 0, zero).real(), -LOG2, 1e-15);
  // The full-circle switch integrates it like an acentric reflection.
  EXPECT_NEAR(single(xdogetnrm, {0, 0, 0, 0}, 0, zero, true).real(), -LOG360, 1e-14);
  EXPECT_NEAR(single(xdogetfom, {1, 0, 0, 0}, 0, zero, true).real(), 0.44638996589653723, 1e-14);
  // With phases 90 and 270 only B counts (C and D are the same at both):
  // x = B = 30 gives a centroid of tanh(30) at 90 degrees and -ln(2 cosh 30)
  // (cos phic is 1e-15 off zero with the engine's pi, and A = 5 carries it into x).
  const C8 fom = single(xdogetfom, {5, 30, 7, -3}, 0, shifted);
  EXPECT_NEAR(fom.real(), 0.0, 1e-12);
  EXPECT_NEAR(fom.imag(), std::tanh(30.0), 1e-15);
  EXPECT_NEAR(single(xdogetnrm, {5, 30, 7, -3}, 0, shifted).real(), -30.0, 1e-13);
  EXPECT_NEAR(single(xdogetnrm, {0, -2, 0, 0}, 0, shifted).real(), -std::log(2 * std::cosh(2.0)), 1e-14);
  EXPECT_TRUE(std::isfinite(single(xdogetnrm, {0, 800, 0, 0}, 0, shifted).real()));
}

// Arguments p, Q, f, w, g, A, B, C, D of one row, with g the normalisation of
// its coefficients on the default grid (or the two-point form when centric).
std::vector<C8> closure_row(R8 p, C8 q, R8 f, R8 w, HlCoefficients hl, const Store& s) {
  const R8 g = single(xdogetnrm, {hl.a, hl.b, hl.c, hl.d}, 0, s).real();
  return {p, q, f, w, g, hl.a, hl.b, hl.c, hl.d};
}

TEST(LackOfClosure, ClosedFormsAtZeroAmplitude) {
  const Store s = one_acentric();
  const HlCoefficients hl{0.8, -1.2, 0.3, 0.5};
  // p = 0: the average of a constant w (|Q| - f)^2 over a normalised distribution.
  EXPECT_NEAR(single(xdogetml, closure_row(0, C8(3, 4), 2, 1.5, hl, s)).real(), 1.5 * 9, 1e-12);
  EXPECT_NEAR(single(xdogetdsml, closure_row(0, C8(3, 4), 2, 1.5, hl, s)).real(), 2 * 1.5 * 3, 1e-12);
  const C8 grad = single(xdogetdml, closure_row(0, C8(3, 4), 2, 1.5, hl, s));
  EXPECT_NEAR(std::abs(grad - 2 * 1.5 * 3 * C8(0.6, 0.8)), 0.0, 1e-12);
  // Q = 0 and p = 0: the floored modulus gives a zero gradient, not NaN.
  EXPECT_EQ(single(xdogetdml, closure_row(0, C8(), 2, 1, hl, s)), C8());
  // Results of GET_ML and GET_DSML are real.
  EXPECT_EQ(single(xdogetml, closure_row(2, C8(1, -1), 2, 1, hl, s)).imag(), 0.0);
  EXPECT_EQ(single(xdogetdsml, closure_row(2, C8(1, -1), 2, 1, hl, s)).imag(), 0.0);
  // The centric form weights its two phases by exp(g +- x), without a step
  // factor: 1/2 each for A = B = 0. With Q = 0 and p = f both |z| equal f.
  const Store c = one_centric(0);
  EXPECT_NEAR(single(xdogetml, closure_row(2, C8(), 2, 1, {0, 0, 0, 0}, c), 0, c).real(), 0.0, 1e-15);
  // With Q = 1, p = f = 2: |z+| = 3 and |z-| = 1, so r = +1 and -1.
  EXPECT_NEAR(single(xdogetml, closure_row(2, C8(1, 0), 2, 3, {0, 0, 0, 0}, c), 0, c).real(), 3.0, 1e-14);
  EXPECT_NEAR(single(xdogetdsml, closure_row(2, C8(1, 0), 2, 3, {0, 0, 0, 0}, c), 0, c).real(), 0.0, 1e-14);
}

// Central differences of a target in f and in Re Q, Im Q of argument rows.
struct Derivatives {
  R8 df, dre, dim;
};
Derivatives differences(const std::function<R8(std::vector<C8>)>& target, std::vector<C8> row, I8 at_q, I8 at_f) {
  const R8 h = 1e-5;
  auto diff = [&](I8 j, C8 step) {
    std::vector<C8> up = row, down = row;
    up[j] += step, down[j] -= step;
    return (target(up) - target(down)) / (2 * h);
  };
  return {diff(at_f, h), diff(at_q, h), diff(at_q, C8(0, h))};
}

void expect_close(R8 got, R8 want, const char* what) {
  EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::fabs(want))) << what;
}

TEST(LackOfClosure, DerivativesMatchCentralDifferences) {
  const Store ac = one_acentric(), ce = one_centric(12);
  const struct {
    R8 p, re, im, f, w;
    HlCoefficients hl;
    const Store* s;
  } rows[] = {
      {3, 1, 2, 4, 1, {0.5, -0.3, 0.2, 0.1}, &ac},  {1.5, -2, 0.5, 1, 2, {4, 2, -1, 0.5}, &ac},
      {6, 0.2, -0.1, 5, 0.5, {0, 0, 0, 0}, &ac},    {2, 1, 1, 2, 1, {0.7, -1.5, 0, 0}, &ce},
      {4, -3, 2, 1, 1.5, {2, 3, 0.4, -0.4}, &ce},
  };
  for (const auto& r : rows) {
    const std::vector<C8> row = closure_row(r.p, C8(r.re, r.im), r.f, r.w, r.hl, *r.s);
    auto ml = [&](std::vector<C8> a) { return single(xdogetml, a, 0, *r.s).real(); };
    const Derivatives d = differences(ml, row, 1, 2);
    const C8 grad = single(xdogetdml, row, 0, *r.s);
    const char* kind = r.s == &ac ? "acentric" : "centric";
    expect_close(-single(xdogetdsml, row, 0, *r.s).real(), d.df, kind);
    expect_close(grad.real(), d.dre, kind);
    expect_close(grad.imag(), d.dim, kind);
  }
}

// A P1 anomalous store: 1 = (1,2,3) and 2 = (-1,-2,-3) are mates, 3 a centric
// reflection, 4 without a stored mate; with two operators the pair is
// related by operator 2, whose translation is (6, 0, 12).
Store pairs(I8 nsym) {
  Store s;
  s.nsym = nsym;
  const I8 op = nsym;  // operator from 1 that relates the pair
  s.ops[op - 1][0][3] = nsym > 1 ? 6 : 0;
  s.ops[op - 1][2][3] = nsym > 1 ? 12 : 0;
  s.add(1, 2, 3, op + 2 * nsym);
  s.add(-1, -2, -3, op + 1 * nsym);
  s.add(0, 4, 0, -(1 + 3 * nsym));
  s.add(2, 0, 1, 1);
  return s;
}

std::vector<C8> pair_row(R8 p, C8 q, R8 f, HlCoefficients hl) { return {p, q, f, 1.3, -LOG360, hl.a, hl.b, hl.c, hl.d}; }

TEST(FriedelPair, ValuesAndTheCasesWithoutAValue) {
  const HlCoefficients hl{0.6, 0.2, -0.4, 0.3};
  for (const I8 nsym : {1, 2}) {
    const Store s = pairs(nsym);
    // The mate's value in the frame of reflection 1: Q2 = conj(Q1) e^{i phit}
    // with phit = 2 pi (6 h + 12 l)/24 at the mate's indices, so that Q' = conj(Q1).
    const C8 q1(2, 1.5);
    const R8 phit = nsym > 1 ? 2 * M_PI * (6 * -1 + 12 * -3) / 24.0 : 0.0;
    const C8 q2 = std::conj(q1) * std::polar(1.0, phit);
    const std::vector<std::vector<C8>> same = {pair_row(3, q1, 4, hl), pair_row(3, q2, 4, hl),
                                               pair_row(3, q1, 4, hl), pair_row(3, q1, 4, hl)};
    const std::vector<I8> all{1, 2, 3, 4};
    for (const PhaseEntry f : {xdogetaml, xdogetdaml, xdogetdsaml}) {
      const std::vector<C8> got = run(f, s, same, all, 0, true);
      EXPECT_NEAR(std::abs(got[0]), 0.0, 1e-12) << nsym;
      EXPECT_EQ(got[2], C8()) << "centric, even over the full circle";
      EXPECT_EQ(got[3], C8()) << "no stored mate";
    }

    // An anomalous difference: each reflection of the pair gets its own value,
    // from its own arguments and the mate's p, Q and f as they were given.
    const std::vector<std::vector<C8>> diff = {pair_row(3, q1, 4, hl), pair_row(2.5, C8(-1, 0.5), 3.2, {1, 0, 0, 0}),
                                               pair_row(3, q1, 4, hl), pair_row(3, q1, 4, hl)};
    const PhaseTables t(phase_step(C8()));
    const FriedelFrame fr = s.frame();
    const ClosureArgs a1{3, q1, 4, 1.3, -LOG360, hl}, a2{2.5, C8(-1, 0.5), 3.2, 1.3, -LOG360, {1, 0, 0, 0}};
    const C8 want1 = friedel_sum(t, Closure::target, a1, 2.5, mate_value(fr, 2, nsym - 1, C8(-1, 0.5)), 3.2);
    const C8 want2 = friedel_sum(t, Closure::target, a2, 3, mate_value(fr, 1, nsym - 1, q1), 4);
    const std::vector<C8> got = run(xdogetaml, s, diff, all);
    EXPECT_GT(want1.real(), 0.1);
    EXPECT_NEAR(std::abs(got[0] - want1), 0.0, 1e-13);
    EXPECT_NEAR(std::abs(got[1] - want2), 0.0, 1e-13);
    // Only one reflection of the pair in the block: no value.
    EXPECT_EQ(run(xdogetaml, s, {diff[0], diff[3]}, {1, 4})[0], C8());
  }
}

TEST(FriedelPair, HermitianDataAndEmptyBlocks) {
  Store s = pairs(1);
  const std::vector<std::vector<C8>> rows(2, pair_row(3, C8(1, 2), 1, {1, 1, 0, 0}));
  for (const PhaseEntry f : {xdogetaml, xdogetdaml, xdogetdsaml}) {
    s.hermitian = true;
    for (const C8 value : run(f, s, rows, {1, 2})) EXPECT_EQ(value, C8());
    // The level drops by the arguments less one also for an empty block.
    for (const bool herm : {true, false}) {
      s.hermitian = herm;
      C8 none[1];
      const C8 option[4] = {};
      I8 sp = 10;
      f(sp, 10, none, 0, option, s.frame(), nullptr);
      EXPECT_EQ(sp, 2);
    }
  }
  for (const PhaseEntry f : {xdogetfom, xdogetnrm, xdogetml, xdogetdml, xdogetdsml}) {
    C8 none[1];
    const C8 option[4] = {};
    I8 sp = 10;
    f(sp, 10, none, 0, option, s.frame(), nullptr);
    EXPECT_EQ(sp, f == xdogetfom || f == xdogetnrm ? 7 : 2);
  }
}

TEST(FriedelPair, DerivativesMatchCentralDifferences) {
  const Store s = pairs(2);
  const std::vector<C8> mate = pair_row(2.5, C8(-1, 0.5), 3.2, {1, 0, 0, 0});
  for (const std::vector<C8>& row :
       {pair_row(3, C8(2, 1.5), 4, {0.6, 0.2, -0.4, 0.3}), pair_row(1, C8(-0.5, 3), 1.5, {2, -1, 0, 0.5})}) {
    auto value = [&](PhaseEntry f, const std::vector<C8>& r) { return run(f, s, {r, mate}, {1, 2})[0]; };
    const Derivatives d = differences([&](std::vector<C8> r) { return value(xdogetaml, r).real(); }, row, 1, 2);
    const C8 grad = value(xdogetdaml, row);
    expect_close(-value(xdogetdsaml, row).real(), d.df, "f");
    expect_close(grad.real(), d.dre, "Re Q");
    expect_close(grad.imag(), d.dim, "Im Q");
  }
}

}  // namespace
}  // namespace qvx
