// The L-BFGS core: the step routine against the formulas written out once
// more, the line search on a convex function, and the core's protocol with
// its callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/minimize/lbfgs.hpp"

namespace {

using namespace qvx;

// Checks the minimiser from the inside out: mcstep against a second writing of its formulas,
// mcsrch driven by hand, and zxlbfgs through a recording callback. StepState carries the search
// interval: stx, fx, dx are the best step with its value and slope, sty, fy, dy the other end, stp
// the trial, and brackt tells whether a minimum is enclosed. The search and core tests use
// quadratics with their minimum at x_i = i, so the end point is known. mcsrch reads its settings
// from the shared lbfgsd, which its test sets before each search.
struct StepState {
  R8 stx, fx, dx, sty, fy, dy, stp;
  bool brackt;
  I8 info;
};

// The safeguarded step as the formulas read, case by case, kept apart from
// the engine's so that a slip in either shows.
StepState transcribed(StepState s, R8 fp, R8 dp, R8 stpmin, R8 stpmax) {
  s.info = 0;
  // Improper input returns with info 0 and all else untouched: a trial not strictly inside the
  // bracket, a step that does not go downhill from stx, or crossed bounds. Past this test dx
  // cannot be zero, so sm below is positive.
  if ((s.brackt && (s.stp <= std::min(s.stx, s.sty) || s.stp >= std::max(s.stx, s.sty))) ||
      s.dx * (s.stp - s.stx) >= 0 || stpmax < stpmin)
    return s;
  // Negative exactly when the slopes at stx and at the trial have opposite signs.
  const R8 sgnd = dp * (s.dx > 0 ? 1.0 : -1.0);
  const R8 th = 3 * (s.fx - fp) / (s.stp - s.stx) + s.dx + dp;
  // Dividing by the largest magnitude before squaring keeps the root from overflowing.
  const R8 sm = std::max({std::fabs(th), std::fabs(s.dx), std::fabs(dp)});
  bool bound;
  R8 next;
  // A higher value encloses a minimum between stx and the trial. From value 1, slope -1 at 0 to
  // value 2, slope 1 at 1, the cubic step is about 0.14 and the quadratic 0.25; the cubic is
  // nearer stx and is taken. Otherwise the midpoint of the two is used.
  if (fp > s.fx) {
    s.info = 1, bound = true;
    R8 ga = sm * std::sqrt((th / sm) * (th / sm) - (s.dx / sm) * (dp / sm));
    if (s.stp < s.stx) ga = -ga;
    const R8 stpc = s.stx + (((ga - s.dx) + th) / (((ga - s.dx) + ga) + dp)) * (s.stp - s.stx);
    const R8 stpq = s.stx + 0.5 * (s.dx / ((s.fx - fp) / (s.stp - s.stx) + s.dx)) * (s.stp - s.stx);
    next = std::fabs(stpc - s.stx) < std::fabs(stpq - s.stx) ? stpc : stpc + (stpq - stpc) / 2;
    s.brackt = true;
  } else if (sgnd < 0) {
    // A lower value with the slope turned also encloses a minimum. Value 0.5 and slope 0.5 at 1
    // give a cubic step of about 0.82 and a secant step of 0.67; the one farther from the trial
    // wins, 0.67.
    s.info = 2, bound = false;
    R8 ga = sm * std::sqrt((th / sm) * (th / sm) - (s.dx / sm) * (dp / sm));
    if (s.stp > s.stx) ga = -ga;
    const R8 stpc = s.stp + (((ga - dp) + th) / (((ga - dp) + ga) + s.dx)) * (s.stx - s.stp);
    const R8 stpq = s.stp + (dp / (dp - s.dx)) * (s.stx - s.stp);
    next = std::fabs(stpc - s.stp) > std::fabs(stpq - s.stp) ? stpc : stpq;
    s.brackt = true;
  } else if (std::fabs(dp) < std::fabs(s.dx)) {
    s.info = 3, bound = true;
    // The cubic may have no minimum here, so the root's argument is held at zero. With value 0.5
    // and slope -0.5 at step 1 it would be -0.5; ga becomes 0 and stpc falls back to stpmax.
    R8 ga = sm * std::sqrt(std::max(0.0, (th / sm) * (th / sm) - (s.dx / sm) * (dp / sm)));
    if (s.stp > s.stx) ga = -ga;
    const R8 r = ((ga - dp) + th) / ((ga + (s.dx - dp)) + ga);
    const R8 stpc = r < 0 && ga != 0 ? s.stp + r * (s.stx - s.stp) : s.stp > s.stx ? stpmax : stpmin;
    const R8 stpq = s.stp + (dp / (dp - s.dx)) * (s.stx - s.stp);
    const R8 dc = std::fabs(s.stp - stpc), dq = std::fabs(s.stp - stpq);
    // Inside a bracket the step nearer the trial is the cautious choice; without one the farther
    // step extends the search.
    next = (s.brackt ? dc < dq : dc > dq) ? stpc : stpq;
  } else {
    s.info = 4, bound = false;
    // The function falls at least as steeply as before, so without a bracket the step goes
    // straight to a bound. With one, a cubic through the trial and sty is used: trial 3 and sty 4
    // in the table give about 3.105.
    if (s.brackt) {
      const R8 t2 = 3 * (fp - s.fy) / (s.sty - s.stp) + s.dy + dp;
      const R8 s2 = std::max({std::fabs(t2), std::fabs(s.dy), std::fabs(dp)});
      R8 ga = s2 * std::sqrt((t2 / s2) * (t2 / s2) - (s.dy / s2) * (dp / s2));
      if (s.stp > s.sty) ga = -ga;
      next = s.stp + (((ga - dp) + t2) / (((ga - dp) + ga) + s.dy)) * (s.sty - s.stp);
    } else {
      next = s.stp > s.stx ? stpmax : stpmin;
    }
  }
  // The interval is updated only after the new step is computed, because the formulas need the old
  // ends.
  if (fp > s.fx) {
    s.sty = s.stp, s.fy = fp, s.dy = dp;
  } else {
    // The old best point must be saved as the other end before the next line overwrites it.
    if (sgnd < 0) s.sty = s.stx, s.fy = s.fx, s.dy = s.dx;
    s.stx = s.stp, s.fx = fp, s.dx = dp;
  }
  // The secant step can overshoot far: value 0 and slope -0.9 at step 1 give 10, cut to the stpmax
  // of 5.
  next = std::min(std::max(next, stpmin), stpmax);
  if (s.brackt && bound) {
    // Keeps the new step within about 0.66 of the way from stx to sty, measured on the updated
    // interval. Bracketed in [0, 4] with trial 3, value 0.2 and slope -0.3, the interval becomes
    // [3, 4] and a step of 4 is drawn back to 3.66. The maximum serves when sty lies below stx.
    const R8 lim = s.stx + 0.6600000262260437 * (s.sty - s.stx);
    next = s.sty > s.stx ? std::min(lim, next) : std::max(lim, next);
  }
  s.stp = next;
  return s;
}

TEST(LbfgsStep, FourCasesAndIntervalUpdateAsTheFormulasRead) {
  struct Case {
    const char* what;
    StepState in;
    R8 fp, dp, stpmin, stpmax;
    I8 info;
  };
  // From the start (step 0, value 1, slope -1) to a trial at step 1 (or 3 when bracketed in [0, 4]).
  const Case cases[] = {
      {"1: higher value", {0, 1, -1, 0, 1, -1, 1, false, 0}, 2.0, 1.0, 0, 5, 1},
      {"1: higher value, bracketed, the safeguard", {0, 1, -1, 4, 3, 2, 3, true, 0}, 1.5, 0.5, 0, 4, 1},
      {"2: slopes of opposite sign", {0, 1, -1, 0, 1, -1, 1, false, 0}, 0.5, 0.5, 0, 5, 2},
      {"3: slope shrinking, not bracketed", {0, 1, -1, 0, 1, -1, 1, false, 0}, 0.5, -0.5, 0, 5, 3},
      {"3: slope shrinking, bracketed", {0, 1, -1, 4, 3, 2, 3, true, 0}, 0.2, -0.3, 0, 4, 3},
      {"3: no cubic minimum, the bound", {0, 1, -1, 0, 1, -1, 1, false, 0}, 0.0, -0.9, 0, 5, 3},
      {"4: slope not shrinking, not bracketed", {0, 1, -1, 0, 1, -1, 1, false, 0}, 0.2, -2.0, 0, 5, 4},
      {"4: slope not shrinking, bracketed", {0, 1, -1, 4, 3, 2, 3, true, 0}, 0.2, -2.0, 0, 4, 4},
      {"improper: start slope away from the trial", {0, 1, 1, 0, 1, 1, 1, false, 7}, 0.5, 0.5, 0, 5, 0},
      {"improper: trial outside the bracket", {0, 1, -1, 4, 3, 2, 5, true, 7}, 0.5, 0.5, 0, 9, 0},
      {"improper: bounds crossed", {0, 1, -1, 0, 1, -1, 1, false, 7}, 0.5, 0.5, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StepState want = transcribed(c.in, c.fp, c.dp, c.stpmin, c.stpmax);
    // mcstep changes its arguments in place, so it works on a copy and c.in stays available for
    // the comparison.
    StepState s = c.in;
    mcstep(s.stx, s.fx, s.dx, s.sty, s.fy, s.dy, s.stp, c.fp, c.dp, s.brackt, c.stpmin, c.stpmax, s.info);
    // The improper cases enter with info 7, so a 0 here has to have been written by the call.
    EXPECT_EQ(s.info, c.info);
    EXPECT_EQ(want.info, c.info);
    const R8 got[] = {s.stx, s.fx, s.dx, s.sty, s.fy, s.dy, s.stp};
    const R8 exp[] = {want.stx, want.fx, want.dx, want.sty, want.fy, want.dy, want.stp};
    for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(got[i], exp[i]) << "field " << i;
    EXPECT_EQ(s.brackt, want.brackt);
    if (c.info == 0) {
      EXPECT_EQ(s.stp, c.in.stp);  // nothing moves on improper input
    } else {
      EXPECT_TRUE(s.stp >= c.stpmin && s.stp <= c.stpmax) << s.stp;
    }
  }
}

// f(x) = sum a_i (x_i - i)^2 / 2
R8 quadratic(const std::vector<R8>& a, const R8* x, R8* g) {
  R8 f = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const R8 d = x[i] - static_cast<R8>(i);
    f += 0.5 * a[i] * d * d;
    g[i] = a[i] * d;
  }
  return f;
}

TEST(LbfgsLineSearch, ConvexFunctionMeetsBothConditions) {
  const std::vector<R8> a{1, 10, 100};
  struct Case {
    const char* what;
    R8 stp;  // first trial
  } cases[] = {{"first trial far too long", 50.0}, {"first trial far too short", 1e-6}, {"near", 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lbfgsd.gtol = 0.9, lbfgsd.stpmin = 1e-20, lbfgsd.stpmax = 1e20;
    std::vector<R8> x{3, -2, 5}, g(3), s(3), wa(3);
    R8 f = quadratic(a, x.data(), g.data());
    const R8 f0 = f;
    // Steepest descent, so the starting slope dg0 is minus the squared gradient length: gradient
    // (3, -30, 300) gives -90909.
    for (int i = 0; i < 3; ++i) s[i] = -g[i];
    R8 dg0 = 0;
    for (int i = 0; i < 3; ++i) dg0 += g[i] * s[i];
    R8 stp = c.stp;
    I8 info = 0, nfev = 0;
    // mcsrch never calls the function itself. It returns -1 with the next trial in x, and the
    // caller must supply f and g there before calling again; any other info ends the search.
    for (;;) {
      mcsrch(3, x.data(), f, g.data(), s.data(), stp, 1e-4, 2.2e-16, 20, info, nfev, wa.data());
      if (info != -1) break;
      // wa keeps the starting point, and each trial is measured from it rather than from the
      // previous trial.
      for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(x[i], wa[i] + stp * s[i]);
      f = quadratic(a, x.data(), g.data());
    }
    ASSERT_EQ(info, 1);
    R8 dg = 0;
    for (int i = 0; i < 3; ++i) dg += g[i] * s[i];
    // Sufficient decrease with the 1e-4 passed above; the next check is the slope condition with
    // gtol 0.9.
    EXPECT_LE(f, f0 + 1e-4 * stp * dg0);
    EXPECT_LE(std::fabs(dg), 0.9 * std::fabs(dg0));
    EXPECT_GE(nfev, 1);
  }
}

struct Call {
  I8 cycle;
  bool print;
  std::vector<R8> x;
};
struct Recorder {
  std::vector<R8> a;
  std::vector<Call> calls;
};

void record(I8 n, R8* x, R8& f, R8* g, I8 cycle, bool print, void* context) {
  auto& r = *static_cast<Recorder*>(context);
  // The point is copied because the core goes on changing its array. A print request is logged but
  // leaves F and G alone.
  r.calls.push_back({cycle, print, std::vector<R8>(x, x + n)});
  if (!print) f = quadratic(r.a, x, g);
}

struct CoreRun {
  std::vector<R8> x, g, xbest;
  R8 f = 0;
  Recorder rec;
  std::string out;
};

CoreRun run_core(std::vector<R8> a, std::vector<R8> x0, I8 iprint, R8 eps, I8 maxiter, I8 maxfev) {
  CoreRun r;
  const I8 n = static_cast<I8>(x0.size());
  r.x = std::move(x0);
  r.g.assign(n, 0.0);
  // A value found in none of the starts, so an XBEST that was never written is recognised.
  r.xbest.assign(n, -7.0);
  r.rec.a = std::move(a);
  // The work array has n(2m + 1) + 2m elements for the m = 6 corrections passed below.
  std::vector<R8> diag(n), w(n * 13 + 12);
  testing::internal::CaptureStdout();
  zxlbfgs(record, &r.rec, n, 6, r.x.data(), r.g.data(), r.f, diag.data(), iprint, eps, maxiter, w.data(),
          r.xbest.data(), maxfev);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

TEST(LbfgsCore, EndsAndTheCallbackProtocol) {
  const std::vector<R8> a{1, 3, 9, 27, 81};
  const std::vector<R8> x0{4, -1, 7, 0, 2};
  struct Case {
    const char* what;
    I8 iprint, maxiter, maxfev;
    R8 eps;
    const char* ending;
    bool at_minimum;  // XBEST within 1e-6 of the minimum, else at the start
  } cases[] = {
      {"converged", 2, 200, 20, 1e-10, " LBFGS: normal termination - gradient converged\n", true},
      {"iteration limit 0 runs one iteration", 1, 0, 20, 1e-10, " LBFGS: normal termination - NSTEP limit reached\n",
       false},
      {"limit and convergence together: the limit", 0, 1, 20, 1e10,
       " LBFGS: normal termination - NSTEP limit reached\n", false},
      {"one evaluation per search", 1, 200, 1, 1e-10,
       " LBFGS: Line search terminated\n LBFGS: maximum number of function evaluations reached\n", false},
      {"no evaluation per search", 1, 200, 0, 1e-10,
       " LBFGS: Line search terminated\n %LBFGS-ERR: Coding error - improper input parameters\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CoreRun r = run_core(a, x0, c.iprint, c.eps, c.maxiter, c.maxfev);
    // The whole output is compared, so an extra message fails the case as well.
    EXPECT_EQ(r.out, c.ending);
    const auto& calls = r.rec.calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].cycle, 0);
    EXPECT_FALSE(calls[0].print);
    EXPECT_EQ(calls[0].x, x0);
    // Cycles never decrease; print requests follow the iprint-th searches only.
    I8 last = 0, iterations = 0;
    for (const Call& k : calls) {
      EXPECT_GE(k.cycle, last);
      last = k.cycle;
      if (k.print) {
        // Also guards the remainder below against an iprint of 0.
        ASSERT_GT(c.iprint, 0);
        EXPECT_EQ(k.cycle % c.iprint, 0);
      }
      iterations = std::max(iterations, k.cycle);
    }
    if (c.iprint == 1) {
      EXPECT_TRUE(calls.back().print);  // the report of the last search comes last
    }
    if (c.at_minimum) {
      for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(r.xbest[i], static_cast<R8>(i), 1e-6);
    } else if (iterations == 1 && c.maxfev <= 1) {
      // With at most one evaluation per search, the first search fails and no iteration completes,
      // so XBEST is still the start. The limit cases complete a search and are left out by the
      // maxfev condition.
      EXPECT_EQ(r.xbest, x0);
    }
    // X, F and G belong together: the last point evaluated.
    const auto evaluated = std::find_if(calls.rbegin(), calls.rend(), [](const Call& k) { return !k.print; });
    // Print requests are skipped in the backward search; it always finds something, as the first
    // call was shown to be an evaluation.
    EXPECT_EQ(r.x, evaluated->x);
    std::vector<R8> g(a.size());
    EXPECT_DOUBLE_EQ(quadratic(a, r.x.data(), g.data()), r.f);
  }
}

TEST(LbfgsCore, BestPointIsTheLastCompletedIteration) {
  // Two iterations on an ill-conditioned quadratic: XBEST is the point after
  // the second search, lower than the start.
  const CoreRun r = run_core({1, 1000}, {2, 3}, 0, 0.0, 2, 20);
  // With eps 0 and a nonzero gradient only the limit of two iterations can end the run.
  EXPECT_EQ(r.out, " LBFGS: normal termination - NSTEP limit reached\n");
  EXPECT_EQ(r.xbest, r.x);
  std::vector<R8> g(2);
  const std::vector<R8> start{2, 3};
  // The start has the value 0.5 * 4 + 0.5 * 1000 * 4 = 2002.
  EXPECT_LT(quadratic({1, 1000}, r.xbest.data(), g.data()), quadratic({1, 1000}, start.data(), g.data()));
}

TEST(LbfgsCore, ZeroGradientFailsTheDescentTestAndKeepsTheStart) {
  const CoreRun r = run_core({1, 1}, {0, 1}, 1, 1e-5, 10, 10);
  // The start is already the minimum, so the search direction is zero and its slope is not
  // negative. The search gives up before any trial.
  EXPECT_EQ(r.out,
            "\n The search direction is not a descent direction\n LBFGS: Line search terminated\n"
            " %LBFGS-ERR: Coding error - improper input parameters\n");
  EXPECT_EQ(r.xbest, (std::vector<R8>{0, 1}));
  EXPECT_EQ(r.rec.calls.size(), 2u);  // the start, then the print request
}

TEST(LbfgsCore, NoParametersIsReportedAndNothingEvaluated) {
  CoreRun r = run_core({}, {}, 1, 0.0, 10, 10);
  EXPECT_EQ(r.out, " %LBFGS-ERR: Coding Error - improper input parameters\n");
  // An empty problem is turned away before the first evaluation at the start.
  EXPECT_TRUE(r.rec.calls.empty());
}

}  // namespace
