// The engine entry: packing, write-back, the final report and the recovery
// after each kind of failed cycle loop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"
#include "engine/xray/refinement/multiscale.hpp"
#include "tests/unit/xray_refinement/scale_fixture.hpp"

namespace qvx {
namespace {

using test::ScaleCase;

C8 wave(I8 i) { return std::polar(1.0 + 0.3 * static_cast<R8>(i % 7), 0.4 * static_cast<R8>(i)); }

// Target = 3 * set 2 * exp(-0.25 s^2 4): K2 * FFK = 3, B2 = 4.
ScaleCase falloff() {
  return ScaleCase(2, 60, [](I8 j, R8 s2, I8 i) { return j == 0 ? 3.0 * std::exp(-s2) * wave(i) : wave(i); });
}

struct Outcome {
  std::vector<R8> k, b;
  ScaleRun r;
  std::string out;
};

Outcome run(ScaleCase& c, std::vector<R8> k, std::vector<R8> b, ScaleRun r = {}) {
  Outcome o;
  o.k = std::move(k);
  o.b = std::move(b);
  r.kval = o.k.data();
  r.bval = o.b.data();
  r.nsel = c.n();
  r.sel = c.sel.data();
  r.f.ffk_free = true;
  testing::internal::CaptureStdout();
  xscalit(c.s, r);
  o.out = testing::internal::GetCapturedStdout();
  o.r = r;
  return o;
}

// Options for one run, set by a small function.
template <class F>
ScaleRun with(F set) {
  ScaleRun r;
  set(r);
  return r;
}

bool has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

TEST(Multiscale, RefinesFreeValuesAndReports) {
  ScaleCase c = falloff();
  const Outcome o = run(c, {-1, -9999}, {0, -9999});
  EXPECT_NEAR(o.b[1], 4.0, 0.01);
  EXPECT_NEAR(o.k[1], 3.0, 1e-3);  // multiplied by the overall scale
  EXPECT_EQ(o.k[0], -1.0);         // the target is never multiplied
  EXPECT_NEAR(o.r.rfactor, 0.0, 1e-3);
  EXPECT_TRUE(has(o.out, " XSCALE: ---------------------- Final ------------------------------------")) << o.out;
  EXPECT_TRUE(has(o.out, " XSCALE: normal termination - convergence."));
  EXPECT_TRUE(has(o.out, " XSCALE: K<i> has been multiplied by the overall scale ($XSCFFK)" + fF(o.r.f.ffk, 8, 3)));

  // Without UPDAte the refined K comes back as refined: K * FFK matches.
  ScaleCase c2 = falloff();
  const Outcome raw = run(c2, {-1, -9999}, {0, -9999}, with([](ScaleRun& r) { r.update = false; }));
  EXPECT_NEAR(raw.k[1] * raw.r.f.ffk, 3.0, 1e-3);
  EXPECT_EQ(raw.out.find("has been multiplied"), std::string::npos);
}

TEST(Multiscale, FailuresAndWhatIsWrittenBack) {
  struct Row {
    const char* name;
    std::vector<R8> k, b;
    bool zero_set;     // set 2 all zero: no data
    std::string mode;
    std::vector<std::string> lines;
    R8 k2, b2;
  };
  const std::vector<Row> rows = {
      {"all fixed", {-1, 2}, {0, 7}, false, "TARG",
       {" %XSCALE: aborting termination - errors.", " %%XSCALE-err: all parameters are fixed."}, 2, 7},
      {"no data", {-1, -9999}, {0, -9999}, true, "TARG",
       {" %XSCALE-error: sum over \"calculated\" data is zero", " %XSCALE: aborting termination - errors.",
        " %XSCALE-err: no data selected."},
       1, 0},
      {"unknown mode", {-1, -9999}, {0, -9999}, false, "XXXX",
       {" %XSCALE-err: no such target: XXXX", " %XSCALE: aborting termination - errors."}, -9999, -9999},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScaleCase c(2, 60, [&](I8 j, R8, I8 i) { return j == 1 && row.zero_set ? C8{} : wave(i); });
    const Outcome o = run(c, row.k, row.b, with([&](ScaleRun& r) { r.mode = row.mode; }));
    for (const std::string& l : row.lines) EXPECT_TRUE(has(o.out, l)) << o.out;
    EXPECT_EQ(o.out.find("Final"), std::string::npos);
    // No data: free K reset to 1 and multiplied by the last overall scale (1).
    EXPECT_EQ(o.k[1], row.k2);
    EXPECT_EQ(o.b[1], row.b2);
  }
}

TEST(Multiscale, NoCycleKeepsStartValuesAndRestrictionZeroesCrossTerms) {
  ScaleCase c = falloff();
  const Outcome o = run(c, {-1, -9999}, {0, -9999}, with([](ScaleRun& r) {
                    r.ctl.ncyc = 0;
                    r.kini = 2;
                    r.bini = 1;
                  }));
  EXPECT_TRUE(has(o.out, " XSCALE: normal termination - convergence."));
  EXPECT_EQ(o.b[1], 1.0);
  EXPECT_NEAR(o.k[1], 2.0 * o.r.f.ffk, 1e-12);

  // A cubic cell: every cross term of every set, the target included, is
  // fixed at 0 from the start and zeroed in the caller's array.
  ScaleCase a(2, 60, [](I8, R8, I8 i) { return wave(i); }, true);
  a.s.restriction = "ALL ";
  const R8 cell[6] = {10, 10, 10, 90, 90, 90};
  R8 volume = 0;
  std::vector<R8> b = {0, 0, 0, 3, 4, 5, -9999, -9999, -9999, -9999, -9999, -9999};
  const Outcome t = run(a, {-1, -9999}, b, with([&](ScaleRun& r) {
                    r.ctl.ncyc = 0;
                    r.cell = cell;
                    r.volume = &volume;
                  }));
  EXPECT_NEAR(volume, 1000.0, 1e-9);
  for (int j = 3; j < 6; ++j) {
    EXPECT_EQ(t.b[j], 0.0);
    EXPECT_EQ(t.b[6 + j], 0.0);
  }
  EXPECT_EQ(t.b[6], 0.0);  // free diagonal term at BINI
}

}  // namespace
}  // namespace qvx
