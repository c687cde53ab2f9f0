// The conjugate-gradient core on test functions whose every call is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "engine/minimize/cg.hpp"

namespace {

using namespace qvx;

using Function = std::function<R8(const R8* x, R8* g, I8 n)>;

struct Run {
  Function fn;
  std::vector<R8> values;  // F of every call
  std::vector<std::vector<R8>> points;
};

void record(I8 n, R8* x, R8& f, R8* g, void* context) {
  auto& run = *static_cast<Run*>(context);
  f = run.fn(x, g, n);
  run.values.push_back(f);
  run.points.emplace_back(x, x + n);
}

struct Result {
  I8 code;
  std::vector<R8> x, g;
  R8 f;
  Run run;
};

Result minimise(Function fn, std::vector<R8> x, R8 accuracy, I8 limit, R8 dfpred) {
  const I8 n = static_cast<I8>(x.size());
  Result r{0, std::move(x), std::vector<R8>(n), 0.0, Run{std::move(fn), {}, {}}};
  std::vector<R8> w(6 * n + 1, std::numeric_limits<R8>::quiet_NaN());  // contents on entry must not matter
  r.code = zxcgr(record, &r.run, n, accuracy, limit, dfpred, r.x.data(), r.g.data(), r.f, w.data());
  return r;
}

// 0.5 sum a_i (x_i - i)^2
Function quadratic(std::vector<R8> a) {
  return [a](const R8* x, R8* g, I8 n) {
    R8 f = 0;
    for (I8 i = 0; i < n; ++i) {
      const R8 d = x[i] - static_cast<R8>(i);
      f += 0.5 * a[i] * d * d;
      g[i] = a[i] * d;
    }
    return f;
  };
}

R8 square(const R8* x, R8* g, I8) {
  g[0] = 2 * x[0];
  return x[0] * x[0];
}

// x^2 to the right of 0, and to the left a steeper well with f(-1) = f(1)
// and f'(-1) = -4.
R8 lopsided(const R8* x, R8* g, I8) {
  if (x[0] >= 0) return square(x, g, 1);
  const R8 d = x[0] + 0.5;
  g[0] = 8 * d;
  return 4 * d * d;
}

R8 zero(const R8*, R8* g, I8 n) {
  std::fill(g, g + n, 0.0);
  return 3.0;
}

TEST(ConjugateGradient, ReturnCodesAndEndPoints) {
  const std::vector<R8> a{1.0, 4.0, 9.0, 25.0};
  struct Case {
    const char* what;
    Function fn;
    std::vector<R8> x0;
    R8 accuracy;
    I8 limit;
    R8 dfpred;
    I8 code;
    I8 calls;            // -1: not checked
    std::vector<R8> x;   // expected end point (tolerance 1e-6); empty: not checked
  };
  const Case cases[] = {
      {"convex quadratic", quadratic(a), {5, -3, 2, 8}, 1e-20, 200, 0.1, CG_CONVERGED, -1, {0, 1, 2, 3}},
      {"limit 1, not converged", quadratic(a), {5, -3, 2, 8}, 1e-20, 1, 0.1, CG_LIMIT, 1, {5, -3, 2, 8}},
      {"limit 1, converged", quadratic(a), {0, 1, 2, 3}, 0.0, 1, 0.1, CG_CONVERGED, 1, {0, 1, 2, 3}},
      {"limit 0 still evaluates once", quadratic(a), {5, -3, 2, 8}, 1e-20, 0, 0.1, CG_LIMIT, 1, {5, -3, 2, 8}},
      {"zero gradient", zero, {1, 2}, 0.0, 50, 0.1, CG_CONVERGED, 1, {1, 2}},
      {"no parameters", zero, {}, 0.0, 50, 0.1, CG_CONVERGED, 1, {}},
      {"expected decrease 0", quadratic(a), {5, -3, 2, 8}, 1e-20, 50, 0.0, CG_LINE_SEARCH, 1, {5, -3, 2, 8}},
      // lo = 100/4: the first trial lands at 1 - 25*2 = -49, far worse.
      {"limit on a worse trial", square, {1}, 0.0, 2, 100.0, CG_LIMIT, 2, {-49}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = minimise(c.fn, c.x0, c.accuracy, c.limit, c.dfpred);
    EXPECT_EQ(r.code, c.code);
    if (c.calls >= 0) {
      EXPECT_EQ(static_cast<I8>(r.run.values.size()), c.calls);
    }
    for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(r.x[i], c.x[i], 1e-6) << i;
    ASSERT_FALSE(r.run.values.empty());
    // The returned X, F, G belong together: F is the value of a recorded call at X.
    std::vector<R8> g(r.x.size());
    EXPECT_DOUBLE_EQ(c.fn(r.x.data(), g.data(), static_cast<I8>(g.size())), r.f);
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_DOUBLE_EQ(g[i], r.g[i]);
  }
}

// Counts the new best points of the iteration on a one-dimensional function.
struct CountingEvaluation {
  R8 (*fn)(const R8*, R8*, I8);
  I8 limit;
  R8 dfpred;
  int bests = 0;
  void evaluate(I8, R8, R8* x, R8& f, R8* g) { f = fn(x, g, 1); }
  bool at_limit(I8 n) const { return n >= limit; }
  R8 first_decrease(R8) const { return dfpred; }
  void assessed(R8, R8) {}
  void best() { ++bests; }
  void restored() {}
  void direction(R8, R8) {}
  void restart(R8) {}
};

// A trial tying with the best value replaces it unless its slope is steeper
// than -1 times the best slope. From x = 1 with dfpred 4 the first trial is
// x = -1, where both functions equal the start value.
TEST(ConjugateGradient, TieReplacesBestOnlyWithoutSteeperSlope) {
  struct Case {
    const char* what;
    R8 (*fn)(const R8*, R8*, I8);
    int bests;
  } cases[] = {{"slope -1 times the best: stored", square, 2}, {"slope -2 times: kept out", lopsided, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingEvaluation ev{c.fn, 2, 4.0};
    R8 x[1] = {1.0}, g[1] = {}, w[6] = {}, f = 0;
    EXPECT_EQ(cg_iterate(ev, 1, 0.0, x, g, f, w), CG_LIMIT);
    EXPECT_EQ(x[0], -1.0);
    EXPECT_EQ(f, 1.0);
    EXPECT_EQ(ev.bests, c.bests);
  }
}

R8 rosenbrock(const R8* x, R8* g, I8 n) {
  R8 f = 0;
  std::fill(g, g + n, 0.0);
  for (I8 i = 0; i + 1 < n; ++i) {
    const R8 a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
    f += 100 * a * a + b * b;
    g[i] += -400 * x[i] * a - 2 * b;
    g[i + 1] += 200 * a;
  }
  return f;
}

// Whatever the ending other than the limit, the returned F is the least value
// of any call.
TEST(ConjugateGradient, ReturnsTheLeastValueSeen) {
  const std::vector<std::vector<R8>> starts{{-1.2, 1.0}, {2.0, -1.0, 0.5, 3.0}};
  for (const auto& x0 : starts) {
    for (R8 dfpred : {0.001, 1.0, 1e4}) {
      const Result r = minimise(rosenbrock, x0, 1e-16, 5000, dfpred);
      SCOPED_TRACE(dfpred);
      ASSERT_NE(r.code, CG_LIMIT);
      EXPECT_EQ(r.f, *std::min_element(r.run.values.begin(), r.run.values.end()));
    }
  }
}

}  // namespace
