// SIGA and SIGACV on small made-up bins, and the restrained target that
// SIGACV minimises: its restraint by hand, its gradient against central
// differences, the bounds, empty bins and the best-point record.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/xray/refinement/sigmaa.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;
using qvx_test::has_line;
using qvx_test::symbol_text;

// The restraint's inputs over a few bins: reflections per bin, their
// arguments and centric flags; bins with n = 0 hold none.
struct Target {
  std::vector<R8> e1, e2, s, count;
  std::vector<I8> refl, bins, centric;
  std::vector<bool> usable;
  std::vector<R8> best;

  Target(const std::vector<int>& per_bin, const std::vector<R8>& s_of_bin, unsigned seed = 7)
      : s(s_of_bin), count(per_bin.size()), usable(per_bin.size()), best(per_bin.size()) {
    std::mt19937 rng(seed);
    std::normal_distribution<R8> g;
    for (std::size_t b = 0; b < per_bin.size(); ++b) {
      count[b] = per_bin[b];
      usable[b] = per_bin[b] > 3;
      for (int i = 0; i < per_bin[b]; ++i) {
        const R8 c = std::hypot(g(rng), g(rng)) / std::sqrt(2.0);
        e2.push_back(c);
        e1.push_back(std::fabs(0.6 * c + 0.8 * g(rng)));
        bins.push_back(static_cast<I8>(b + 1));
        refl.push_back(static_cast<I8>(refl.size() + 1));
        centric.push_back(i % 4 == 0 ? -1 : 1);
      }
    }
  }
  // Points the records at this set; weight w.
  void install(R8 w) {
    qvx::xsigi = qvx::SigmaaIntRecord{.nref = static_cast<I8>(e1.size()), .counter = 0, .e1 = e1.data(),
                                      .e2 = e2.data(), .refl = refl.data(), .bins = bins.data(), .s = s.data(),
                                      .count = count.data(), .best_cycle = 0, .best_sigma = best.data(),
                                      .centric = centric.data(), .usable = &usable, .failed = false};
    qvx::xsigr = qvx::SigmaaRealRecord{.weight = w, .w0 = w, .best_target = 1e10};
  }
  R8 f(std::vector<R8>& sigma, std::vector<R8>* g = nullptr) {
    std::vector<R8> grad(sigma.size());
    R8 v = 0.0;
    qvx::xsfunc(static_cast<I8>(sigma.size()), sigma.data(), v, grad.data(), nullptr);
    if (g != nullptr) *g = grad;
    return v;
  }
};

struct SigmaaTarget : testing::Test {
  void TearDown() override { qvx::xsigi = qvx::SigmaaIntRecord{}; }
};

TEST_F(SigmaaTarget, RestraintByHand) {
  // Three usable bins at S = 1, 2, 3. Bin 1 is extrapolated from bins 2 and
  // 3 (quarter weight), bin 2 interpolated, bin 3 extrapolated from 2 and 1.
  Target t({10, 10, 10}, {1, 2, 3});
  struct Case {
    std::vector<R8> sigma;
    R8 line;  // sum of w_b d^2 over w
  } cases[] = {
      {{0.3, 0.5, 0.6}, 0.01 / 4 + 0.0025 + 0.01 / 4},
      // Bin 2 above bin 3: bin 1 takes bin 2's value flat instead of 0.7.
      {{0.3, 0.6, 0.5}, 0.09 / 4 + 0.04 + 0.16 / 4},
  };
  for (Case& c : cases) {
    t.install(0.0);
    std::vector<R8> sigma = c.sigma;
    const R8 mll = t.f(sigma);
    t.install(100.0);
    EXPECT_NEAR(t.f(sigma) - mll, 100.0 * c.line, 1e-12) << c.sigma[1];
  }
}

TEST_F(SigmaaTarget, GradientMatchesCentralDifferences) {
  // Bin 3 has no reflections and bin 5 too few to be a neighbour.
  Target t({40, 25, 0, 30, 2, 35}, {0.02, 0.03, 0.035, 0.04, 0.05, 0.06});
  for (const R8 w : {0.0, 400.0}) {
    t.install(w);
    std::vector<R8> sigma = {0.35, 0.45, 0.5, 0.55, 0.62, 0.7}, g;
    t.f(sigma, &g);
    EXPECT_EQ(g[2], 0.0);
    for (std::size_t b = 0; b < sigma.size(); ++b) {
      if (b == 2) continue;  // follows its neighbours: no parameter of its own
      const R8 h = 1e-6;
      std::vector<R8> up = sigma, down = sigma;
      up[b] += h;
      down[b] -= h;
      const R8 fd = (t.f(up) - t.f(down)) / (2 * h);
      EXPECT_NEAR(g[b], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << "bin " << b + 1 << " weight " << w;
    }
  }
}

TEST_F(SigmaaTarget, BoundsEmptyBinsAndTheBestPoint) {
  Target t({30, 0, 30, 30}, {1, 2, 3, 4});
  t.install(50.0);
  // Far above the upper bound the likelihood pulls down: the clamp keeps
  // 0.999 and the gradient pointing outward is dropped.
  std::vector<R8> sigma = {1.5, 0.2, -0.3, 0.5}, g;
  qvx::xsigi.counter = -1;
  qvx::timer.wrnlev = 10;
  testing::internal::CaptureStdout();
  const R8 f0 = t.f(sigma, &g);
  const std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sigma[0], 0.999);
  EXPECT_EQ(sigma[2], 0.001);
  EXPECT_GE(g[0], 0.0);
  EXPECT_LE(g[2], 0.0);
  // Bin 2 takes the estimate interpolated between bins 3 and 1.
  EXPECT_NEAR(sigma[1], 0.5 * (0.999 + 0.001), 1e-15);
  EXPECT_EQ(g[1], 0.0);
  // The unnumbered evaluation is the best so far yet prints nothing.
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(qvx::xsigi.counter, 0);
  EXPECT_EQ(qvx::xsigi.best_cycle, 0);
  EXPECT_EQ(qvx::xsigr.best_target, f0);
  EXPECT_EQ(t.best, sigma);
  // A numbered, worse evaluation prints its cycle and keeps the record.
  std::vector<R8> worse = {0.999, 0.2, 0.999, 0.001};
  testing::internal::CaptureStdout();
  const R8 f1 = t.f(worse);
  const std::string out = testing::internal::GetCapturedStdout();
  qvx::timer.wrnlev = 5;
  ASSERT_GT(f1, f0);
  EXPECT_EQ(out.rfind(" Cycle=   1 Target=", 0), 0u) << out;
  EXPECT_NE(out.find("            E(MLL)="), std::string::npos) << out;
  EXPECT_EQ(qvx::xsigi.best_cycle, 0);
  EXPECT_EQ(t.best, sigma);
}

// ---- the functions over a stack of made-up reflections ----------------------------------

// (h, 0, 0) in a 100 A cube: s^2 = h^2/10^4. Bins of 20 indices each over
// h = 1..80 (bin 1 the highest h); h = 90 lies outside every bin.
struct Reflections {
  static constexpr I8 NBIN = 4;
  std::vector<I8> h, k, l, list, centric;
  std::vector<C8> stack;  // two levels: E1 then E2
  R8 frac[9] = {0.01, 0, 0, 0, 0.01, 0, 0, 0, 0.01};
  R8 limit[NBIN + 1] = {0.64 + 1e-9, 0.36 + 1e-9, 0.16 + 1e-9, 0.04 + 1e-9, 0.0};
  I8 n = 0;

  // Per bin (1..4): its true sigmaA (0: E2 = 0, no correlation at all).
  explicit Reflections(const std::vector<R8>& truth) {
    std::mt19937 rng(86);
    std::normal_distribution<R8> g;
    std::vector<R8> e1, e2;
    for (I8 hh = 1; hh <= 90; ++hh) {
      const int reps = hh == 90 ? 1 : 30;
      const I8 bin = bin_of(hh);
      for (int r = 0; r < reps; ++r) {
        const R8 s = bin > 0 ? truth[static_cast<std::size_t>(bin - 1)] : 0.5, q = std::sqrt(1 - s * s);
        const bool acentric = r % 5 != 0;
        // Complex normal (acentric) or real normal (centric) E, |Eo| and |Ec|.
        const R8 cr = acentric ? g(rng) / std::sqrt(2.0) : g(rng), ci = acentric ? g(rng) / std::sqrt(2.0) : 0.0;
        const R8 nr = acentric ? g(rng) / std::sqrt(2.0) : g(rng), ni = acentric ? g(rng) / std::sqrt(2.0) : 0.0;
        e2.push_back(s == 0.0 ? 0.0 : std::hypot(cr, ci));
        e1.push_back(std::hypot(s * cr + q * nr, s * ci + q * ni));
        h.push_back(hh);
        k.push_back(0);
        l.push_back(0);
        centric.push_back(acentric ? 1 : -1);
        list.push_back(static_cast<I8>(list.size() + 1));
      }
    }
    n = static_cast<I8>(list.size());
    normalise(e1);
    normalise(e2);
    for (const R8 x : e1) stack.emplace_back(x, 0.0);
    for (const R8 x : e2) stack.emplace_back(x, 0.0);
  }
  // Weighted mean square 1 in every bin (2 acentric, 1 centric), as the
  // Newton equation of SIGA assumes of normalised amplitudes.
  void normalise(std::vector<R8>& e) const {
    for (I8 bin = 1; bin <= NBIN; ++bin) {
      R8 w = 0.0, w2 = 0.0;
      for (I8 i = 0; i < n; ++i) {
        if (bin_of(h[i]) != bin) continue;
        const R8 c = centric[i] > 0 ? 2.0 : 1.0;
        w += c;
        w2 += c * e[i] * e[i];
      }
      if (w2 == 0.0) continue;
      for (I8 i = 0; i < n; ++i)
        if (bin_of(h[i]) == bin) e[i] *= std::sqrt(w / w2);
    }
  }
  static I8 bin_of(I8 hh) { return hh > 80 ? 0 : NBIN - (hh - 1) / 20; }
  qvx::BinFrame frame(bool binres = true) const {
    return {h.data(), k.data(), l.data(), frac, NBIN, binres ? 0.2 : 0.0, binres ? 0.8 : 0.0, limit};
  }
  // Runs SIGA (no sigma) or SIGACV; output captured.
  std::string run(std::optional<R8> sigma, bool binres = true) {
    I8 sp = 2;
    testing::internal::CaptureStdout();
    if (!sigma) qvx::xdosigma(sp, 2, stack.data(), n, list.data(), centric.data(), frame(binres));
    else qvx::xdosigmacv(sp, 2, stack.data(), n, list.data(), centric.data(), frame(binres), *sigma);
    EXPECT_EQ(sp, 1);
    return testing::internal::GetCapturedStdout();
  }
  R8 at(I8 hh) const {
    for (I8 i = 0; i < n; ++i)
      if (h[i] == hh) return stack[i].real();
    return -1;
  }
};

TEST(Sigmaa, BinValuesAndTheReflectionOutsideEveryBin) {
  const std::vector<R8> truth = {0.4, 0.55, 0.7, 0.85};
  for (const std::optional<R8> sigma : {std::optional<R8>(), std::optional<R8>(0.05)}) {
    Reflections r(truth);
    const R8 outside = r.at(90);
    const std::string out = r.run(sigma);
    EXPECT_EQ(symbol_text("STATUS"), "COMPLETE") << out;
    // SIGA keeps the first argument outside every bin, SIGACV writes 0.
    EXPECT_EQ(r.at(90), sigma ? 0.0 : outside);
    for (I8 b = 1; b <= 4; ++b) EXPECT_NEAR(r.at(81 - 20 * b), truth[b - 1], 0.1) << "bin " << b << out;
  }
}

TEST(Sigmaa, PerfectCorrelationStaysBelowOne) {
  // E1 = E2 in bin 4: the start value 1 is clamped before any division by 1 - s^2.
  Reflections r({0.4, 0.55, 0.7, 0.85});
  for (I8 j = 0; j < r.n; ++j)
    if (r.h[j] <= 20) r.stack[j] = r.stack[j + r.n];
  r.run(0.05);
  EXPECT_EQ(symbol_text("STATUS"), "COMPLETE");
  EXPECT_GT(r.at(1), 0.9);
  EXPECT_LE(r.at(1), qvx::SIGMAA_HIGH);
}

TEST(Sigmaa, RestraintWeightFromSigma) {
  // The sign of SIGMa plays no part; none at all means no restraint.
  std::vector<R8> result[2];
  const R8 sigmas[2] = {0.1, -0.1};
  for (int i = 0; i < 2; ++i) {
    Reflections r({0.4, 0.55, 0.7, 0.85});
    const std::string o = r.run(sigmas[i]);
    EXPECT_TRUE(has_line(o, " XSIGMAACV: Overall sigma for line restraint is       0.10000000")) << o;
    for (I8 j = 0; j < r.n; ++j) result[i].push_back(r.stack[j].real());
  }
  EXPECT_EQ(result[0], result[1]);
  // Above message level 13 the gradient check runs, bin by bin.
  Reflections r({0.4, 0.55, 0.7, 0.85});
  qvx::timer.wrnlev = 14;
  const std::string out = r.run(0.0);
  qvx::timer.wrnlev = 5;
  EXPECT_TRUE(has_line(out, " XSIGMAACV: Overall sigma for line restraint is         Infinity")) << out;
  EXPECT_NE(out.find(" Sigmaa refined:  minus log likelihood= "), std::string::npos) << out;
  for (int b = 1; b <= 4; ++b) {
    const std::size_t at = out.find(" XSDBG: Bin #      " + std::to_string(b) + " analyt.=");
    ASSERT_NE(at, std::string::npos) << out;
    const R8 analytic = std::stod(out.substr(at + 29, 12)), finite = std::stod(out.substr(at + 49, 12));
    EXPECT_NEAR(analytic, finite, 1e-3 * std::max(1.0, std::fabs(finite))) << out.substr(at, 62);
  }
}

TEST(Sigmaa, SmallValuesAreInterpolatedOnlyBetweenTwoNeighbours) {
  struct Case {
    std::vector<R8> truth;
    I8 bin;        // the bin whose sigmaA is 0 before interpolation
    bool between;  // a neighbour on either side
  } cases[] = {{{0.4, 0.0, 0.7, 0.85}, 2, true}, {{0.0, 0.55, 0.7, 0.85}, 1, false}};
  for (const Case& c : cases) {
    Reflections r(c.truth);
    qvx::timer.wrnlev = 10;
    const std::string out = r.run(std::nullopt);
    qvx::timer.wrnlev = 5;
    EXPECT_TRUE(has_line(out, "          value of  0.0000 for bin" + std::string(c.bin == 1 ? "  1" : "  2"))) << out;
    const R8 got = r.at(81 - 20 * c.bin);
    if (!c.between) {
      EXPECT_TRUE(has_line(out, " Not possible to interpolate.")) << out;
      EXPECT_EQ(got, 0.0);
      continue;
    }
    // Linear in mean s^2 between bins 1 and 3.
    const R8 s1 = r.at(61), s3 = r.at(21);
    R8 m[3] = {0, 0, 0};
    for (int b = 0; b < 3; ++b) {
      const I8 h0 = 81 - 20 * (b + 1);
      for (I8 hh = h0; hh < h0 + 20; ++hh) m[b] += static_cast<R8>(hh * hh) / 1e4 / 20.0;
    }
    EXPECT_NEAR(got, s1 + (s3 - s1) * (m[1] - m[0]) / (m[2] - m[0]), 1e-12);
    EXPECT_NE(out.find(" XSIGMAA: Interpolate between bins     1 and     3 to get new SIGMAA value of "),
              std::string::npos)
        << out;
  }
}

TEST(Sigmaa, FatalReportsThatReturnEndTheFunction) {
  qvx::timer.bomlev = -6;
  struct Case {
    std::optional<R8> sigma;
    bool binres;
    std::vector<R8> truth;
    const char* line;
  } cases[] = {
      {std::nullopt, false, {0.4, 0.55, 0.7, 0.85}, " %XDOBINPP error encountered:  Fatal error -- BINResolution not specified. "},
      {0.05, false, {0.4, 0.55, 0.7, 0.85}, " %XDOBINPP error encountered:  Fatal error -- BINResolution not specified. "},
      // Only bin 4 usable: the neighbour search fails while filling.
      {0.05, true, {0.0, 0.0, 0.0, 0.85}, " %NAYBRS error encountered: Less than two data points for interpolation/extrapolation"},
      // Two usable bins fill the others, but neither has two neighbours of its own.
      {0.05, true, {0.0, 0.0, 0.7, 0.85}, " %NAYBRS error encountered: Less than two data points for interpolation/extrapolation"},
  };
  for (const Case& c : cases) {
    Reflections r(c.truth);
    const std::string out = r.run(c.sigma, c.binres);
    EXPECT_TRUE(has_line(out, c.line)) << out;
    EXPECT_EQ(symbol_text("STATUS"), "INCOMPLETE");
    for (I8 j = 0; j < r.n; ++j) ASSERT_EQ(r.stack[j], C8()) << j;
  }
  qvx::timer.bomlev = 0;
}

TEST(Sigmaa, EmptyListOnlyLowersTheStack) {
  for (const bool cv : {false, true}) {
    C8 none[2] = {C8(3, 0), C8(4, 0)};
    I8 sp = 2;
    const Reflections r({0.4, 0.55, 0.7, 0.85});
    testing::internal::CaptureStdout();
    if (cv) qvx::xdosigmacv(sp, 2, none, 0, r.list.data(), r.centric.data(), r.frame(), 0.05);
    else qvx::xdosigma(sp, 2, none, 0, r.list.data(), r.centric.data(), r.frame());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sp, 1);
    EXPECT_EQ(none[0], C8(3, 0));
    EXPECT_EQ(symbol_text("STATUS"), "<none>");
  }
}

TEST(Sigmaa, NeighbourSearchFailures) {
  // The cases that succeed are in the reflections layer's tests.
  qvx::timer.bomlev = -6;
  struct Case {
    std::vector<bool> usable;
    I8 bin, i1, i2;
  } cases[] = {{{true, true}, 1, 2, 0}, {{true, true}, 2, 1, 0}, {{true}, 1, 0, 0}, {{false, false, true}, 3, 0, 0}};
  for (const Case& c : cases) {
    I8 i1 = -1, i2 = -1;
    testing::internal::CaptureStdout();
    qvx::naybrs(c.usable, static_cast<I8>(c.usable.size()), c.bin, i1, i2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(i1, c.i1) << c.bin;
    EXPECT_EQ(i2, c.i2) << c.bin;
    EXPECT_TRUE(has_line(out, " Problems interpolating or extrapolating data.")) << out;
  }
  qvx::timer.bomlev = 0;
}

}  // namespace
