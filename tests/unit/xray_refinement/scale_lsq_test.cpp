// The damped least-squares cycles: results, stop codes and the cycle report.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/xray_refinement/scale_fixture.hpp"

namespace qvx {
namespace {

using test::ScaleCase;

C8 wave(R8 amp, I8 i) { return std::polar(amp * (1.0 + 0.3 * static_cast<R8>(i % 7)), 0.4 * static_cast<R8>(i)); }

struct LsqRun {
  std::vector<R8> p, saved;
  I8 err = -1, stop = -1;
  ScaleFactors f;
  std::string out;
};

// Runs the cycles with the overall scale fixed at 1 (unless f says otherwise).
LsqRun run(ScaleCase& c, std::vector<R8> p, const std::vector<I8>& fixed, const LsqControl& ctl,
        ScaleFactors f = {.ffk = 1, .ffk1 = 1, .ffk2 = 1, .ffk_free = false}) {
  const std::size_t np = p.size();
  std::vector<R8> delta(np + 1), saved(np), a(np * (np + 1)), m(np * (np + 1)), scal(np + 1);
  std::vector<I8> freel(np + 1);
  std::vector<ScaleAmplitudes> amps(static_cast<std::size_t>(c.n()));
  LsqWork w{delta.data(), saved.data(), freel.data(), a.data(), m.data(), scal.data(), amps.data()};
  LsqRun r;
  testing::internal::CaptureStdout();
  xsclsq(c.s, ctl, c.n(), c.sel.data(), p.data(), fixed.data(), f, w, r.err, r.stop);
  r.out = testing::internal::GetCapturedStdout();
  r.p = p;
  r.saved = saved;
  r.f = f;
  return r;
}

// Target = scale * set 2 with a B of btrue (two sets, isotropic).
ScaleCase two_sets(R8 scale, R8 btrue, R8 amp = 1.0) {
  return ScaleCase(2, 60, [=](I8 j, R8 s2, I8 i) {
    return j == 0 ? scale * std::exp(-0.25 * s2 * btrue) * wave(amp, i) : wave(amp, i);
  });
}

TEST(ScaleLsq, LinearScaleConvergesInOneCycle) {
  ScaleCase c = two_sets(2.0, 0.0);
  LsqControl ctl;
  const LsqRun r = run(c, {-1, 0, 1, 0}, {1, 1, 0, 1}, ctl);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.stop, XSC_CONVERGED);
  EXPECT_NEAR(r.p[2], 2.0, 1e-4);  // damped: a little short of the exact step
  std::istringstream lines(r.out);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_EQ(first, " XSCLSQ: ---------------------- Cycle   0    0.0100 ----------------------");
  EXPECT_EQ(second.substr(0, 25), " XSCLSQ: Target=  0.2500 ");
  EXPECT_EQ(second.substr(25), " Scale=    1.000  R-factor=   0.5000");
  EXPECT_EQ(third, " XSCLSQ: set 1         kscal=  -1.000  bscal=    0.00        0.000    0.00");

  // Converging in the last permitted cycle still reports the cycle limit.
  EXPECT_EQ(run(c, {-1, 0, 1, 0}, {1, 1, 0, 1}, LsqControl{.ncyc = 1}).stop, XSC_CYCLES);
  // No cycle at all: converged, parameters untouched.
  const LsqRun none = run(c, {-1, 0, 1, 0}, {1, 1, 0, 1}, LsqControl{.ncyc = 0});
  EXPECT_EQ(none.stop, XSC_CONVERGED);
  EXPECT_EQ(none.p[2], 1.0);
}

TEST(ScaleLsq, SplitScalesAreReportedAndJudged) {
  // Twice the target at low resolution, half of it at high: the two split
  // scales fit exactly, so the judged target is 0 and no step is taken.
  const R8 resk = 0.05;
  ScaleCase c(2, 60, [&](I8 j, R8 s2, I8 i) { return (j == 0 ? 1.0 : (resk > s2 ? 2.0 : 0.5)) * wave(1, i); });
  const LsqRun r = run(c, {-1, 0, 1, 0}, {1, 1, 0, 0}, LsqControl{}, ScaleFactors{.resk = resk});
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.stop, XSC_CONVERGED);
  EXPECT_EQ(r.p[2], 1.0);
  EXPECT_NEAR(r.f.ffk1, 0.5, 1e-12);
  EXPECT_NEAR(r.f.ffk2, 2.0, 1e-12);
  EXPECT_NE(r.out.find("\n XSCLSQ: T-low =  0.0000  Scale=    0.500  R-factor=   0.0000\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n XSCLSQ: T-high=  0.0000  Scale=    2.000  R-factor=   0.0000\n"), std::string::npos);
}

TEST(ScaleLsq, RefinesScaleAndBFactor) {
  ScaleCase c = two_sets(0.8, 20.0);
  // Exact data stop once the target is below 1e-6, so the tolerances are
  // those of that point; the diagonal approximation gets there more slowly.
  struct Row {
    I8 diag;
    R8 ktol, btol;
  };
  for (const Row& row : {Row{0, 2e-5, 1e-3}, Row{1, 3e-3, 0.1}, Row{2, 2e-5, 1e-3}}) {
    SCOPED_TRACE("diag " + std::to_string(row.diag));
    const LsqRun r = run(c, {-1, 0, 1, 0}, {1, 1, 0, 0}, LsqControl{.ncyc = 50, .diag = row.diag, .eps = 1e-9});
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.stop, XSC_CONVERGED);
    EXPECT_NEAR(r.p[2], 0.8, row.ktol);
    EXPECT_NEAR(r.p[3], 20.0, row.btol);
  }
  // One cycle that improves without converging stops at the cycle limit.
  const LsqRun one = run(c, {-1, 0, 1, 0}, {1, 1, 0, 0}, LsqControl{.ncyc = 1, .eps = 1e-9});
  EXPECT_EQ(one.err, 0);
  EXPECT_EQ(one.stop, XSC_CYCLES);
}

TEST(ScaleLsq, ErrorsGiveTheirStopCodes) {
  // No calculated data: stopped before any cycle.
  ScaleCase empty(2, 20, [](I8 j, R8, I8 i) { return j == 0 ? wave(1, i) : C8(0, 0); });
  LsqRun r = run(empty, {-1, 0, 1, 0}, {1, 1, 0, 0}, LsqControl{});
  EXPECT_EQ(r.err, 1);
  EXPECT_EQ(r.stop, XSC_NODATA);
  EXPECT_NE(r.out.find("\"calculated\" data is zero"), std::string::npos);
  EXPECT_EQ(r.out.find("Cycle"), std::string::npos);

  // Nothing free.
  ScaleCase c = two_sets(2.0, 0.0);
  r = run(c, {-1, 0, 1, 0}, {1, 1, 1, 1}, LsqControl{});
  EXPECT_EQ(r.err, 1);
  EXPECT_EQ(r.stop, XSC_FIXED);
  EXPECT_EQ(r.p, (std::vector<R8>{-1, 0, 1, 0}));
}

TEST(ScaleLsq, AllZeroSetIsIllUnlessDiagonal) {
  // Set 3 is zero everywhere: its free K has a zero normal-matrix diagonal.
  ScaleCase c(3, 60, [](I8 j, R8, I8 i) { return j == 2 ? C8(0, 0) : (j == 0 ? 2.0 : 1.0) * wave(1, i); });
  const std::vector<R8> p0 = {-1, 0, 1, 0, 1, 0};
  const std::vector<I8> fixed = {1, 1, 0, 1, 0, 1};
  const LsqRun full = run(c, p0, fixed, LsqControl{});
  EXPECT_EQ(full.err, 1);
  EXPECT_EQ(full.stop, XSC_ILL);
  EXPECT_EQ(full.p, p0);
  const LsqRun diag = run(c, p0, fixed, LsqControl{.diag = 1});
  EXPECT_EQ(diag.err, 0);
  EXPECT_EQ(diag.stop, XSC_CONVERGED);
  EXPECT_NEAR(diag.p[2], 2.0, 1e-4);
  EXPECT_EQ(diag.p[4], 1.0);
}

TEST(ScaleLsq, StepsPushedToAWorsePointAreRejected) {
  // The best B is -20, but BMIN = 20 clamps every trial to a worse point than
  // the start at 0: each step is rejected and the damping grows.
  ScaleCase c = two_sets(1.0, -20.0, 10.0);
  const std::vector<I8> fixed = {1, 1, 1, 0};
  const LsqControl diverge{.ncyc = 10, .diag = 1, .eps = 0.3, .bmin = 20};
  const LsqRun r = run(c, {-1, 0, 1, 0}, fixed, diverge);
  EXPECT_EQ(r.err, 1);
  EXPECT_EQ(r.stop, XSC_DIVERGE);
  EXPECT_EQ(r.p[3], 20.0);     // the rejected trial
  EXPECT_EQ(r.saved[3], 0.0);  // the last accepted point
  EXPECT_NE(r.out.find("Cycle   5  100.0000"), std::string::npos);
  EXPECT_EQ(r.out.find("Cycle   6"), std::string::npos);

  // Rejected in the last permitted cycle: the trial comes back.
  LsqControl one = diverge;
  one.ncyc = 1;
  const LsqRun last = run(c, {-1, 0, 1, 0}, fixed, one);
  EXPECT_EQ(last.err, 0);
  EXPECT_EQ(last.stop, XSC_CYCLES);
  EXPECT_EQ(last.p[3], 20.0);
}

TEST(ScaleLsq, UniformTensorComponentsStayEqual) {
  ScaleCase c(3, 60, [](I8 j, R8 s2, I8 i) {
    return j == 0 ? std::exp(-0.25 * s2 * 8) * wave(1, i) : wave(0.5 * j, i + j);
  }, true);
  std::vector<R8> p(21, 0.0);
  p[0] = -1, p[7] = 1, p[14] = 1;
  std::vector<I8> fixed(21, 0);
  for (int i = 0; i < 7; ++i) fixed[i] = 1;
  fixed[7] = fixed[14] = 1;
  const LsqRun r = run(c, p, fixed, LsqControl{.ncyc = 5, .fixm = 4});
  EXPECT_EQ(r.err, 0);
  for (int i : {9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20}) EXPECT_EQ(r.p[i], r.p[8]) << i;
  EXPECT_NE(r.p[8], 0.0);
}

}  // namespace
}  // namespace qvx
