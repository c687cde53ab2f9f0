// Reflection symmetry tables and structure factors of a translated model.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <complex>
#include <string>
#include <vector>

#include "engine/xray/core/xutils.hpp"
#include "engine/xray/search/direct.hpp"
#include "tsearch_test_util.hpp"

namespace qvx {
namespace {

using namespace tstest;

// The result points into tab, so the table must be a named vector that outlives it. The 24 is the
// denominator of the operator translations; MatchesTheSymmetryExpandedModel divides o.t by the
// same number.
DirOps dirops(const std::vector<I8>& tab, const std::vector<Op>& ops) {
  return DirOps{tab.data(), CAP, static_cast<I8>(ops.size()), 24};
}

// Every stored index of the box [-n, n]^3 but the origin.
Refl half_sphere(I8 n) {
  // For n = 2 the box has 125 points; without the origin, and with one of each Friedel pair, 62
  // remain.
  Refl r;
  for (I8 l = -n; l <= n; ++l)
    for (I8 k = -n; k <= n; ++k)
      for (I8 h = -n; h <= n; ++h)
        if (rechem(h, k, l) > 0) r.add(h, k, l);
  return r;
}

// Structure factor of unit point atoms at fractional sites.
C8 point_sf(const std::vector<std::array<R8, 3>>& sites, R8 h, R8 k, R8 l) {
  C8 f(0, 0);
  for (const auto& x : sites) f += std::polar(1.0, XTWOPI * (h * x[0] + k * x[1] + l * x[2]));
  return f;
}

TEST(DirectTables, IdentityMakesEveryReflectionItsOwnRepresentativeAndMate) {
  const Refl r = half_sphere(2);
  const std::vector<I8> tab = table(P1);
  const DirOps ops = dirops(tab, P1);
  // rep starts at 7, so a 0 read back must have been written by hklasypt. It has two entries per
  // reflection, and a 0 in the first means that the reflection is its own representative.
  std::vector<I8> rep(2 * r.n(), 7), mates(r.n());
  hklasypt(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), rep.data(), true, ops, 0);
  for (bool lessmem : {false, true}) {
    settjref(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), true, ops, mates.data(), lessmem);
    for (I8 i = 0; i < r.n(); ++i) {
      EXPECT_EQ(rep[2 * i], 0);
      EXPECT_EQ(mates[i], i + 1);
    }
  }
}

TEST(DirectTables, TwoFoldMateIsFoldedWithSignAndShift) {
  Refl r;
  r.add(1, 1, 3);
  r.add(1, -1, 3);
  const std::vector<I8> tab = table(P21);
  const DirOps ops = dirops(tab, P21);
  // The two-fold turns (1, 1, 3) into (-1, 1, -3), which is not in the stored half. Its Friedel
  // mate (1, -1, 3) is returned instead with sign -1, and the shift is 12 of 24, half a turn.
  const I8 h[3] = {1, 1, 3};
  const HklImage im = hkl_image(ops, 1, h, true);
  EXPECT_EQ(im.h[0], 1);
  EXPECT_EQ(im.h[1], -1);
  EXPECT_EQ(im.h[2], 3);
  EXPECT_EQ(im.sign, -1);
  EXPECT_EQ(im.shift, 12);
  for (bool lessmem : {false, true}) {
    std::vector<I8> mates(2 * r.n());
    settjref(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), true, ops, mates.data(), lessmem);
    // mates holds one block of r.n() entries per operator, with one-based indices. The identity
    // gives 1, reflection 0 itself; the two-fold gives -2, the second reflection, negative because
    // it was reached through its Friedel mate.
    EXPECT_EQ(mates[0], 1);
    EXPECT_EQ(mates[r.n() + 0], -2);
  }
}

TEST(DirectTables, DuplicatesAndMissingImages) {
  Refl r;
  r.add(1, 0, 0);
  r.add(1, 0, 0);
  const std::vector<I8> tab = table(P1);
  const DirOps ops = dirops(tab, P1);
  std::vector<I8> mates(2);
  settjref(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), true, ops, mates.data(), false);
  EXPECT_EQ(mates[0], 2);  // the table keeps the later
  settjref(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), true, ops, mates.data(), true);
  EXPECT_EQ(mates[0], 1);  // the scan finds the earlier

  // The two-fold needs (1, -1, 3), which is not in the list, so both lookups must stop instead of
  // returning a mate.
  Refl lone;
  lone.add(1, 1, 3);
  const std::vector<I8> tab2 = table(P21);
  const DirOps ops2 = dirops(tab2, P21);
  std::vector<I8> m2(2);
  for (bool lessmem : {false, true})
    EXPECT_FATAL(settjref(1, lone.h.data(), lone.k.data(), lone.l.data(), lone.sel.data(), true, ops2, m2.data(),
                          lessmem),
                 "SetTjRef.*Fatal Coding Error\\.");
  Refl lower;
  lower.add(1, 1, -3);
  std::vector<I8> rep(2);
  EXPECT_FATAL(hklasypt(1, lower.h.data(), lower.k.data(), lower.l.data(), lower.sel.data(), rep.data(), true, ops,
                        0),
               "hklAsyPt.*Fatal Coding Error");
}

TEST(DirectTables, CountsAddUp) {
  const Refl r = half_sphere(2);
  const std::vector<I8> tab = table(P212121);
  std::vector<I8> rep(2 * r.n());
  testing::internal::CaptureStdout();
  hklasypt(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), rep.data(), true, dirops(tab, P212121), 5);
  const std::string out = testing::internal::GetCapturedStdout();
  int total = 0, sel = 0, asym = 0, equiv = 0;
  // A blank in the format matches any run of white space, line breaks included. All four counts
  // must be read before they are compared, or the zeros set above would pass for results.
  ASSERT_EQ(std::sscanf(out.c_str(),
                        " TSMAP: Total number of reflections%d TSMAP: Selected reflections %d"
                        " TSMAP: Reflections in asym. unit %d TSMAP: Sym. equiv. reflections %d",
                        &total, &sel, &asym, &equiv),
            4)
      << out;
  EXPECT_EQ(total, r.n());
  EXPECT_EQ(sel, asym + equiv);
  EXPECT_GT(equiv, 0);
}

// The translated, symmetry-completed model against a direct sum over its
// atoms; the representatives and their phase shifts must reproduce every
// equivalent, and unselected reflections stay zero.
TEST(DirectTranslation, MatchesTheSymmetryExpandedModel) {
  Refl r = half_sphere(3);
  r.add(4, 0, 0, 0);  // unselected: never summed, stays zero
  const std::vector<std::array<R8, 3>> model = {{0.11, 0.07, 0.23}, {0.31, 0.19, 0.05}, {0.02, 0.41, 0.13}};
  for (const auto& group : {P2, P21, P212121}) {
    const std::vector<I8> tab = table(group);
    const DirOps ops = dirops(tab, group);
    std::vector<C8> p1(r.n()), trfc(r.n());
    // The unselected (4, 0, 0) gets a non-zero input as well, so its zero in trfc comes from the
    // selection and not from the data.
    for (I8 i = 0; i < r.n(); ++i) p1[i] = point_sf(model, r.h[i], r.k[i], r.l[i]);
    std::vector<I8> rep(2 * r.n()), mates(r.n() * ops.m);
    hklasypt(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), rep.data(), true, ops, 0);
    settjref(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), true, ops, mates.data(), false);
    const R8 t[3] = {0.25, 0.125, 0.375};
    fcatx(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), p1.data(), rep.data(), mates.data(), ops, t, 1,
          trfc.data());
    for (I8 i = 0; i < r.n(); ++i) {
      C8 want(0, 0);
      if (r.sel[i] != 0)
        for (const Op& o : group) {
          std::vector<std::array<R8, 3>> moved;
          for (const auto& x : model) {
            std::array<R8, 3> y{};
            for (int a = 0; a < 3; ++a) {
              // The atom is moved by t before the operator is applied: y = R(x + t) + o.t / 24.
              // Adding t after the rotation would shift all copies alike and describe another
              // crystal.
              y[a] = o.t[a] / 24.0;
              for (int c = 0; c < 3; ++c) y[a] += o.r[a][c] * (x[c] + t[c]);
            }
            moved.push_back(y);
          }
          want += point_sf(moved, r.h[i], r.k[i], r.l[i]);
        }
      EXPECT_NEAR(std::abs(trfc[i] - want), 0.0, 1e-9) << r.h[i] << " " << r.k[i] << " " << r.l[i];
    }
  }
}

TEST(DirectTranslation, SiteMultiplicityOnTheTwoFoldAxis) {
  const std::vector<I8> tab = table(P2);
  const DirOps ops = dirops(tab, P2);
  // n counts the operators that leave the site in place, up to whole cells. At x = z = 0.5 the
  // two-fold gives -0.5, the same point one cell away, so n = 2 and the factor is 2 / 2 = 1. At
  // 0.25 it gives -0.25, a different point, so n = 1 and the factor is 2.
  struct Case {
    R8 t[3];
    I8 n;
  } cases[] = {{{0, 0.3, 0}, 2}, {{0.5, 0.7, 0.5}, 2}, {{0.1, 0.3, 0}, 1}, {{0.25, 0, 0.25}, 1}};
  for (const Case& c : cases) {
    I8 n = 0;
    EXPECT_EQ(xspfac(c.t, n, ops), 2 / c.n);
    EXPECT_EQ(n, c.n);
  }
}

}  // namespace
}  // namespace qvx
