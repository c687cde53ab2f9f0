// The metal-frame restraints: the angular factor and its gradient, class runs
// through growth and re-opened classes, and what RESEt keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/paramagnetic/metalframe.hpp"
#include "engine/paramagnetic/xangle.hpp"
#include "engine/paramagnetic/xccr.hpp"
#include "engine/paramagnetic/xpcs.hpp"
#include "engine/paramagnetic/xrdc.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/paramagnetic/fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;
using qvx_test::Paramagnetic;

R8 frame_value(const Vec3 (&p)[6], R8 a1, R8 a2, int power) {
  FrameValue fv;
  EXPECT_TRUE(metal_frame(p, a1, a2, power, false, fv));
  return fv.value;
}

// Metal at the origin, unit axes, the nucleus (role N) at v from the metal
// (role M = the metal).
void axes(Vec3 (&p)[6], Vec3 v) {
  p[ROLE_I] = p[ROLE_M] = {0, 0, 0};
  p[ROLE_J] = {0, 0, 1};
  p[ROLE_K] = {1, 0, 0};
  p[ROLE_L] = {0, 1, 0};
  p[ROLE_N] = v;
}

TEST(MetalFrame, ValuesOnAxesAndInPlanes) {
  struct Case {
    const char* what;
    Vec3 v;
    int power;
    R8 want;  // A1 = 1.5, A2 = 0.4
  };
  const Case cases[] = {
      {"on the Z axis: 2 A1 / r^3", {0, 0, 2}, 3, 2 * 1.5 / 8},
      {"below the metal on the Z axis", {0, 0, -2}, 3, 2 * 1.5 / 8},
      {"along x: (-A1 + 1.5 A2) / r^3", {2, 0, 0}, 3, (-1.5 + 0.6) / 8},
      {"along y: cos 2 phi = -1", {0, 2, 0}, 3, (-1.5 - 0.6) / 8},
      {"coupling along z: 2 A1 at any distance", {0, 0, 7}, 0, 3.0},
      {"coupling along x", {0.25, 0, 0}, 0, -1.5 + 0.6},
      {"magic angle in the XZ plane: rhombic only", {std::sqrt(2.0), 0, 1}, 0, 1.5 * 0.4 * (2.0 / 3.0)},
  };
  for (const Case& c : cases) {
    Vec3 p[6];
    axes(p, c.v);
    EXPECT_NEAR(frame_value(p, 1.5, 0.4, c.power), c.want, 1e-14) << c.what;
  }
}

TEST(MetalFrame, PerpendicularToBothInPlaneAxesHasNoRhombicTerm) {
  // X and Y axes tilted towards each other: v along x cross y is perpendicular
  // to both but not along Z, so phi = arctan(0/0) and only the axial term counts.
  Vec3 p[6];
  axes(p, {0, 0, 0});
  p[ROLE_K] = {1, 0, 0.5};
  p[ROLE_L] = {0, 1, 0.5};
  const Vec3 v = {-0.5, -0.5, 1};  // (1,0,.5) x (0,1,.5)
  p[ROLE_N] = v;
  const R8 r2 = 1.5, u2 = 1.0 / r2;
  FrameValue fv;
  ASSERT_TRUE(metal_frame(p, 1.5, 0.4, 0, true, fv));
  EXPECT_NEAR(fv.value, 1.5 * (3 * u2 - 1), 1e-14);
  for (const Vec3& g : fv.grad) EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.z));
}

TEST(MetalFrame, GradientMatchesDifferencesAndIsFiniteWhereAnglesDegenerate) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<R8> u(-2.0, 2.0);
  auto check = [](Vec3 (&p)[6], int power, const std::string& what) {
    FrameValue fv;
    ASSERT_TRUE(metal_frame(p, 1.3, -0.8, power, true, fv)) << what;
    Vec3 sum;
    for (int a = 0; a < 6; ++a) {
      R8* c[3] = {&p[a].x, &p[a].y, &p[a].z};
      const R8 g[3] = {fv.grad[a].x, fv.grad[a].y, fv.grad[a].z};
      for (int d = 0; d < 3; ++d) {
        ASSERT_TRUE(std::isfinite(g[d])) << what;
        const R8 keep = *c[d], h = 1e-6;
        *c[d] = keep + h;
        const R8 up = frame_value(p, 1.3, -0.8, power);
        *c[d] = keep - h;
        const R8 down = frame_value(p, 1.3, -0.8, power);
        *c[d] = keep;
        EXPECT_NEAR(g[d], (up - down) / (2 * h), 1e-6 * (1 + std::fabs(g[d]))) << what << " role " << a << " dim " << d;
      }
      sum.x += g[0];
      sum.y += g[1];
      sum.z += g[2];
    }
    // A rigid translation changes nothing.
    EXPECT_NEAR(std::hypot(sum.x, sum.y, sum.z), 0.0, 1e-9) << what;
  };
  for (int trial = 0; trial < 20; ++trial) {
    Vec3 p[6];
    for (Vec3& q : p) q = {u(rng), u(rng), u(rng)};
    check(p, trial % 2 == 0 ? 3 : 0, "random geometry " + std::to_string(trial));
  }
  // On the Z axis (theta = 0) and with v.x = 0 the arccosine and the arctangent
  // of the formulas would divide by zero.
  for (int power : {3, 0}) {
    Vec3 p[6];
    axes(p, {0, 0, 1.7});
    check(p, power, "theta = 0");
    axes(p, {0, 0.9, 1.2});
    check(p, power, "v.x = 0");
  }
}

TEST(MetalFrame, CoincidentAtomsGiveNoValue) {
  Vec3 p[6];
  axes(p, {0, 0, 0});
  FrameValue fv;
  EXPECT_FALSE(metal_frame(p, 1, 1, 3, true, fv));  // nucleus on the metal
  axes(p, {1, 1, 1});
  p[ROLE_J] = p[ROLE_I];
  EXPECT_FALSE(metal_frame(p, 1, 1, 0, true, fv));  // no Z direction
}

TEST_F(Paramagnetic, ReopenedClassesKeepTheirRunsThroughGrowth) {
  // Three classes with distinct A1 (A2 = 0), restraints on N (along x: -A1/8)
  // and N2 (along z: 2 A1/27), classes opened again in turn, and a table of two
  // slots that has to grow on the way.
  const std::string n = "ASSI (name M) (name Z) (name X) (name Y) (name N) 0 0\n";
  const std::string n2 = "ASSI (name M) (name Z) (name X) (name Y) (name N2) 0 0\n";
  run("NREStraints 2\n"
      "CLAS AAAA COEF 1 0 FORC 1\n" + n +
      "CLAS BBBB COEF 2 0 FORC 2\n" + n2 +
      "CLAS CCCC COEF 3 0 FORC 3\n" + n +
      "CLAS AAAA\n" + n2 +
      "CLAS BBBB\n" + n +
      "CLAS AAAA\n" + n +
      "END",
      readxpcs);
  ASSERT_EQ(xpcs_records.x.i1.count, 6);
  EXPECT_EQ(xpcs_records.x.i1.slots, 102);
  EXPECT_EQ(xpcs_records.x.i1.nclass, 3);
  // AAAA: N, N2, N; BBBB: N2, N; CCCC: N.
  const std::vector<R8> want = {-1.0 / 8, 2.0 / 27, -1.0 / 8, 4.0 / 27, -2.0 / 8, -3.0 / 8};
  const std::vector<R8> got = calculated(expcs, xpcs_records.x);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-15) << "restraint " << k + 1;
  EXPECT_EQ(xpcs_records.x.i1.end[0], 3);
  EXPECT_EQ(xpcs_records.x.i1.end[1], 5);
  EXPECT_EQ(xpcs_records.x.i1.end[2], 6);
  // Each class's force constant applies to its own run (observed 0, error 0).
  R8 e = 0.0;
  expcs(e, "ENERGY ");
  const R8 sq = 1.0 / 64, sq2 = 4.0 / 729;
  EXPECT_NEAR(e, 1 * (sq + sq2 + sq) + 2 * (16.0 / 729 + 4 * sq) + 3 * (9 * sq), 1e-14);
}

TEST_F(Paramagnetic, ResetKeepsTheFitSwitchesButNotTolerance) {
  run("NREStraints 500 TOLL 1 FON SON ERRON 12 25 "
      "ASSI (name M) (name Z) (name X) (name Y) (name N) 0 0 "
      "RESEt END",
      readxpcs);
  EXPECT_EQ(xpcs_records.x.i1.slots, XSLOTS);
  EXPECT_EQ(xpcs_records.x.i1.count, 0);
  EXPECT_EQ(xpcs_records.x.i1.nclass, 0);
  EXPECT_EQ(xpcs_records.x.w, 0);
  EXPECT_EQ(xpcs_records.fparam.s[0], 1);
  EXPECT_EQ(xpcs_records.fparam.s[1], 1);
  EXPECT_EQ(xpcs_records.fparam.s[2], 1);
  EXPECT_EQ(xpcs_records.ferrore.cycles, 12);
  EXPECT_DOUBLE_EQ(xpcs_records.ferrore.fraction, 0.25);
  // The other member's switches are its own.
  EXPECT_EQ(xrdc_records.fparam.s[0], 0);
}

TEST_F(Paramagnetic, CouplingIgnoresTheDistanceAndShiftDoesNot) {
  run("ASSI (name M) (name Z) (name X) (name Y) (name M) (name N) 0 0 END", readxrdc);
  run("ASSI (name M) (name Z) (name X) (name Y) (name N) 0 0 END", readxpcs);
  R8 rdc = 0.0, pcs = 0.0;
  exrdc(rdc, "ENERGY ");
  expcs(pcs, "ENERGY ");
  coord.X[5] = 4.0;  // N twice as far along x
  R8 rdc2 = 0.0, pcs2 = 0.0;
  exrdc(rdc2, "ENERGY ");
  expcs(pcs2, "ENERGY ");
  EXPECT_DOUBLE_EQ(rdc2, rdc);
  EXPECT_NEAR(pcs2, pcs / 64, 1e-15);  // the shift falls as 1/r^3: 5 (d/8)^2 -> 5 (d/64)^2
  EXPECT_DOUBLE_EQ(xrdc_records.energy, rdc2);
  EXPECT_DOUBLE_EQ(xpcs_records.energy, pcs2);
}

// Each member with a restraint on coincident atoms beside a sound one: the
// report comes once over repeated evaluations and again only when the count
// changes, and the sound restraint alone makes the energy and the RMS.
TEST_F(Paramagnetic, CoincidentRestraintsAreReportedOnceAndLeftOut) {
  struct Member {
    const char* routine;
    void (*statement)();
    void (*energy)(R8&, std::string_view);
    const char* sound;
    const char* coincident;
  };
  const Member members[] = {
      {"EXPCS", readxpcs, expcs, "(name M) (name Z) (name X) (name Y) (name N) 0.3 0.01",
       "(name M) (name Z) (name X) (name Y) (name M) 0.3 0.01"},  // the nucleus on the metal
      {"EXRDC", readxrdc, exrdc, "(name M) (name Z) (name X) (name Y) (name M) (name N2) 0.3 0.01",
       "(name M) (name Z) (name X) (name Y) (name N) (name N) 0.3 0.01"},
      {"EXCCR", readxccr, exccr, "(name M) (name N2) (name J) 0.3 0.01",
       "(name M) (name N) (name N) 0.3 0.01"},  // detected on coupled
      {"EXANGLES", readxangles, exangles, "(name N2) (name J) 10 20 0.01", "(name N) (name N) 10 20 0.01"},
  };
  auto report = [](const Member& m, int n) {
    return " %" + std::string(m.routine) + "-ERR: " + std::to_string(n) +
           " restraints have coincident atoms and are left out\n";
  };
  auto evaluate = [](const Member& m, R8& e) {
    testing::internal::CaptureStdout();
    m.energy(e, "ENERGY ");
    return testing::internal::GetCapturedStdout();
  };
  for (const Member& m : members) {
    R8 alone = 0.0, e = 0.0;
    run(std::string("ASSIgn ") + m.sound + " PRINt THREshold 0 ALL END", m.statement);
    const R8 rms_alone = qvx_test::symbol_value("RESULT");
    evaluate(m, alone);
    ASSERT_GT(alone, 0.0) << m.routine;

    std::string out = run(std::string("ASSIgn ") + m.coincident + " END", m.statement);
    for (int k = 0; k < 3; ++k) out += evaluate(m, e);
    out += run("PRINt THREshold 0 ALL END", m.statement);
    EXPECT_EQ(qvx_test::count(out, report(m, 1)), 1) << m.routine << out;
    EXPECT_EQ(e, alone) << m.routine;
    EXPECT_EQ(qvx_test::symbol_value("RESULT"), rms_alone) << m.routine;

    // A second one changes the count; RESEt forgets what was reported.
    out = run(std::string("ASSIgn ") + m.coincident + " END", m.statement);
    for (int k = 0; k < 2; ++k) out += evaluate(m, e);
    EXPECT_EQ(qvx_test::count(out, report(m, 2)), 1) << m.routine << out;
    out = run(std::string("RESEt ASSIgn ") + m.coincident + " END", m.statement);
    out += evaluate(m, e);
    EXPECT_EQ(qvx_test::count(out, report(m, 1)), 1) << m.routine << out;
    EXPECT_EQ(e, 0.0) << m.routine;
  }
}

}  // namespace
