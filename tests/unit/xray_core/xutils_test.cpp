// The shared crystallographic utilities, case tables from their edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/xray/core/xutils.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R4;
using qvx::R8;

TEST(XrayUtilities, MillerIndexOrderAndHemisphere) {
  struct Cmp {
    // The result is read as a sort position: -1 puts a before b, +1 puts a after b, and 0 means
    // equal triples. The keys are compared in a different order in each half. For k >= 0 it is h,
    // then l, then k; for k < 0 it is k, then h, then l.
    I8 a[3], b[3], want;
  };
  const Cmp cmp[] = {
      {{1, 0, 0}, {0, 0, 1}, -1},   // larger h ranks higher among k >= 0
      {{0, 0, 1}, {0, 0, 0}, +1},   // then smaller l
      {{0, -1, 0}, {0, 0, 0}, +1},  // every k < 0 below every k >= 0
      {{0, 0, 0}, {0, -1, 0}, -1},
      {{5, -3, 0}, {-5, -2, 0}, +1},  // among k < 0 the larger k first
      {{1, -2, 0}, {2, -2, 0}, +1},   // then the larger h
      {{1, -2, 3}, {1, -2, 2}, +1},   // then the smaller l
      {{1, 2, 3}, {1, 5, 3}, +1},     // k >= 0: k decides last
      {{2, 3, -1}, {2, 3, -1}, 0},
  };
  for (const Cmp& c : cmp)
    EXPECT_EQ(qvx::cmphkl(c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2]), c.want)
        << c.a[0] << c.a[1] << c.a[2] << " vs " << c.b[0] << c.b[1] << c.b[2];
  struct Hem {
    I8 h, k, l, want;
  };
  // The sign of k decides first, so (9,-1,0) is -1 in spite of its large h. At k = 0 the sign of l
  // decides, as in (1,0,-1), and h counts only when both others are zero. The origin alone belongs
  // to neither half and gives 0.
  for (const Hem& c : {Hem{1, 0, -1, -1}, Hem{-1, 2, 0, 1}, Hem{0, 0, 0, 0}, Hem{-3, 0, 0, -1}, Hem{9, -1, 0, -1}})
    EXPECT_EQ(qvx::rechem(c.h, c.k, c.l), c.want) << c.h << " " << c.k << " " << c.l;
}

TEST(XrayUtilities, IntegerAndGridIndices) {
  struct Mod {
    I8 i, m, want;
  };
  // For a positive m the result lies in 0 to m-1: -10 % 3 is -1 in C++, and adding 3 gives 2. A
  // zero or negative m is no modulus, and i comes back unchanged.
  for (const Mod& c : {Mod{-1, 5, 4}, Mod{7, 0, 7}, Mod{-7, -3, -7}, Mod{10, 5, 0}, Mod{-10, 3, 2}})
    EXPECT_EQ(qvx::imodpositive(c.i, c.m), c.want) << c.i << " mod " << c.m;
  struct Utr {
    R8 x;
    bool want;
  };
  // True for a whole number within a small tolerance on either side of zero. The cases pin that
  // tolerance between 5e-7, still accepted, and 2e-6, already refused.
  for (const Utr& c : {Utr{1 - 5e-7, true}, Utr{0.5, false}, Utr{-2 - 1e-7, true}, Utr{1 - 2e-6, false},
                       Utr{-0.5000001, false}, Utr{3.0, true}})
    EXPECT_EQ(qvx::isutr(c.x), c.want) << c.x;
  const I8 n[3] = {4, 3, 5};
  I8 idx = 0;
  for (I8 c = 0; c < 5; ++c)
    for (I8 b = 0; b < 3; ++b)
      for (I8 a = 0; a < 4; ++a) {
        // The triple counts from 0 but the linear index from 1, so idx = 1 + a + 4 * (b + 3 * c);
        // (1,2,3) gives 1 + 1 + 4 * 11 = 46. Walking the loops in storage order lets a plain
        // counter serve as the expected value, and f3di must undo each step.
        const I8 i[3] = {a, b, c};
        ASSERT_EQ(qvx::f3dix(i, n), ++idx) << "first index fastest";
        I8 back[3];
        qvx::f3di(idx, n, back);
        ASSERT_EQ(back[0], a);
        ASSERT_EQ(back[1], b);
        ASSERT_EQ(back[2], c);
      }
}

TEST(XrayUtilities, ShiftsAndElementAccess) {
  I8 a[5] = {1, 2, 3, 4, 5};
  // Positions count from 1. Elements 2 to 4 move to 3 to 5, the last value drops out, and element
  // 2 keeps its old value. Copying upwards from the low end would smear the 2 over the rest.
  qvx::shupi4(a, 2, 5);
  EXPECT_EQ(std::vector<I8>(a, a + 5), (std::vector<I8>{1, 2, 2, 3, 4}));
  qvx::shupi4(a, 5, 5);
  qvx::shupi4(a, 6, 5);
  EXPECT_EQ(std::vector<I8>(a, a + 5), (std::vector<I8>{1, 2, 2, 3, 4})) << "i >= n: nothing";
  C8 z[3] = {C8(1, 1), C8(2, 2), C8(3, 3)};
  qvx::shupc8(z, 1, 3);
  EXPECT_EQ(z[1], C8(1, 1));
  EXPECT_EQ(z[2], C8(2, 2));
  // Element 3 holds (2,2) after the shift, so the sum is (2.5,0), exact in binary.
  qvx::addc8elem(z, 3, C8(0.5, -2));
  C8 got;
  qvx::getc8elem(z, 3, got);
  EXPECT_EQ(got, C8(2.5, 0));
}

TEST(XrayUtilities, LeastSquaresLineFromSums) {
  // y = 1 + 2x at x = 0, 1, 2, 3
  R8 a, b, r;
  // The y values are 1, 3, 5, 7, hence the sums 16, 84 and 34 for y, yy and xy. The slope is (4*34
  // - 6*16) / (4*14 - 6*6) = 40 / 20 = 2 and the intercept (16 - 2*6) / 4 = 1.
  qvx::sum2bmc(4, 0, 3, 1, 7, 6, 14, 16, 84, 34, a, b, r);
  EXPECT_NEAR(a, 1.0, 1e-12);
  EXPECT_NEAR(b, 2.0, 1e-12);
  EXPECT_NEAR(r, 1.0, 1e-12);
  struct Degenerate {
    const char* what;
    I8 n;
    R8 xmin, xmax, ymin, ymax, sx, sxx, sy, syy, sxy, a;
  };
  // Without a usable fit, slope and correlation are 0. The intercept is the mean of y only when y
  // is constant, 12 / 3 = 4 in the first case; with no points or no spread in x it is 0. The
  // outputs still hold the preceding results, so each must be written even here.
  const Degenerate cases[] = {
      {"all y equal", 3, 0, 2, 4, 4, 3, 5, 12, 48, 12, 4},
      {"no points", 0, 0, 2, 1, 3, 0, 0, 0, 0, 0, 0},
      {"all x equal", 3, 1, 1, 1, 3, 3, 3, 6, 14, 6, 0},
      {"x varies too little", 2, 0, 1e-9, 0, 10, 1e-9, 1e-18, 10, 100, 1e-8, 0},
      {"y varies too little", 2, 0, 10, 5, 5 + 1e-9, 10, 100, 10 + 1e-9, 50, 50, 5 + 0.5e-9},
  };
  for (const Degenerate& c : cases) {
    qvx::sum2bmc(c.n, c.xmin, c.xmax, c.ymin, c.ymax, c.sx, c.sxx, c.sy, c.syy, c.sxy, a, b, r);
    EXPECT_NEAR(a, c.a, 1e-12) << c.what;
    EXPECT_EQ(b, 0.0) << c.what;
    EXPECT_EQ(r, 0.0) << c.what;
  }
}

TEST(XrayUtilities, MapStatistics) {
  const R4 map[4] = {1, -3, 2, 4};
  testing::internal::CaptureStdout();
  // Sigma divides by n, not n - 1: the squared deviations from the mean 1 are 0, 16, 1 and 9, and
  // sqrt(26 / 4) = 2.54951. The last argument adds the average and sigma lines; an empty map
  // reports zeros.
  qvx::mapstat(4, map, "RHO ", true);
  qvx::mapstat(0, map, "X ", false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " RHO min =     -3.00000    \n"
            " RHO max =      4.00000    \n"
            " RHO ave =      1.00000    \n"
            " RHO sigma =    2.54951    \n"
            " X min =      0.00000    \n"
            " X max =      0.00000    \n");
}

TEST(XrayUtilities, ParenthesisedIntegerLists) {
  struct Case {
    const char* text;
    I8 count;
    std::vector<I8> values;
  };
  // Commas or blanks separate the items, and one trailing comma is tolerated, but a leading or
  // doubled one is not. A real is accepted only if it is whole. Any refusal, five values for four
  // places included, gives count 0 and not a partial list.
  const Case cases[] = {
      {"(1,2,3)", 3, {1, 2, 3}},   {"( 1 2 3 )", 3, {1, 2, 3}}, {"(1.0, 2, 3)", 3, {1, 2, 3}},
      {"  (-4, 5) ", 2, {-4, 5}},  {"(1,)", 1, {1}},            {"(1,,2)", 0, {}},
      {"(1.5)", 0, {}},            {"1,2", 0, {}},              {"()", 0, {}},
      {"(1,2", 0, {}},             {"(1,2) x", 0, {}},          {"(,1)", 0, {}},
      {"(1,2,3,4,5)", 0, {}},      {"(a)", 0, {}},
  };
  for (const Case& c : cases) {
    I8 v[4] = {9, 9, 9, 9}, count = -1;
    qvx::ivecpa(c.text, v, 4, count);
    EXPECT_EQ(count, c.count) << c.text;
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(v[i], c.values[i]) << c.text;
  }
}

TEST(XrayUtilities, PhaseAmplitudeAndReciprocalLength) {
  struct Case {
    C8 f;
    R8 amplitude, phase;
  };
  // Each expected phase carries an offset of 1e-10, even for a zero structure factor, and the
  // 1e-11 tolerance is fine enough to notice its absence. Phases lie in [0, 2 pi), so (1,-1) gives
  // 7 pi / 4 and not -pi / 4.
  const Case cases[] = {
      {C8(0, 0), 0, 1e-10},
      {C8(0, 1), 1, 1.5707963268949},
      {C8(0, -1), 1, 4.7123889804847},
      {C8(-1, 0), 1, 3.1415926535898 + 1e-10},
      {C8(1, 0), 1, 1e-10},
      {C8(3, 4), 5, std::atan2(4.0, 3.0) + 1e-10},
      {C8(1, -1), std::sqrt(2.0), 7 * std::atan(1.0) + 1e-10},
  };
  for (const Case& c : cases) {
    R8 a = -1, p = -1;
    qvx::xphase(c.f, a, p);
    EXPECT_NEAR(a, c.amplitude, 1e-12) << c.f;
    EXPECT_NEAR(p, c.phase, 1e-11) << c.f;
    EXPECT_GE(p, 0.0);
    EXPECT_LT(p, qvx::XTWOPI);
  }
  C8 f;
  qvx::xab(f, 2.0, qvx::XPI / 2);
  EXPECT_NEAR(f.real(), 0.0, 1e-12);
  EXPECT_NEAR(f.imag(), 2.0, 1e-12);

  const R8 unit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  R8 s2 = 0;
  qvx::xrssq(2, -3, 4, s2, unit);
  EXPECT_EQ(s2, 29.0);
  // A column-major matrix: s_j = sum_i h_i M(i, j), not M (h, k, l).
  const R8 m[9] = {0.1, 0.0, 0.0, 0.05, 0.2, 0.0, 0.0, 0.0, 0.25};
  // Here s = (0.1, 0.25, 0), so the squared length is 0.0725; the transposed reading would give
  // 0.15 and 0.2, hence 0.0625.
  qvx::xrssq(1, 1, 0, s2, m);
  const R8 s1 = 0.1, s2c = 0.05 + 0.2;
  EXPECT_NEAR(s2, s1 * s1 + s2c * s2c, 1e-15);
}

// The object look-up reads its word from the command stream.
class ObjectLookup : public testing::Test {
 protected:
  void SetUp() override {
    // The repeated FOBS shows which of two equal names wins, and K competes with the index letter
    // but is in range only when the count is 4. Only the first two names have a type.
    names_[0].set("FOBS");
    names_[1].set("FCALC");
    names_[2].set("FOBS");
    names_[3].set("K");
    types_[0].set("COMP");
    types_[1].set("REAL");
    qvx::timer.bomlev = -6;  // the undeclared name is a level-0 stop otherwise
  }
  std::string lookup(const std::string& word, I8& index, I8 count, const char* list) {
    qvx_test::feed(word + "\n");
    testing::internal::CaptureStdout();
    qvx::getiobj(index, count, names_, list, "RSOBject=", "reciprocal", "FMAP");
    return testing::internal::GetCapturedStdout();
  }
  qvx::ObjName names_[4];
  qvx::Word4 types_[2];
};

TEST_F(ObjectLookup, NamesHklLettersQueriesAndUndeclaredWords) {
  struct Case {
    const char* word;
    I8 start, count;
    const char* list;
    I8 index;
    const char* out;
  };
  // A declared name gives its position from 1, a letter allowed by the list a negative number (H
  // -1, L -3), and an unknown word 0. The start value 5 is no valid answer, so an index left
  // untouched would show. A query prints the current object and keeps the index.
  const Case cases[] = {
      {"FCALC", 0, 3, "", 2, ""},
      {"= FOBS", 0, 3, "", 1, ""},  // the first of two equal names
      {"L", 5, 3, "HKL", -3, ""},
      {"H", 5, 3, "HKL", -1, ""},
      {"K", 5, 4, "HKL", 4, ""},  // an object named K comes first
      {"?", 2, 3, "", 2, " RSOBject=FCALC\n"},
      {"?", 0, 3, "", 0, " RSOBject=<undefined>\n"},
      {"L", 5, 3, "", 0,
       " %FMAP-ERR: reciprocal space object \"L\" not declared.\n"
       " %FMAP error encountered: object undeclared.\n"},
  };
  for (const Case& c : cases) {
    I8 index = c.start;
    const std::string out = lookup(c.word, index, c.count, c.list);
    EXPECT_EQ(index, c.index) << c.word << " " << c.list;
    if (*c.out) {
      EXPECT_EQ(out.substr(0, std::string(c.out).size()), c.out) << out;
    } else {
      EXPECT_EQ(out, "") << c.word;
    }
  }
  EXPECT_EQ(qvx::fndiobj(4, names_, "K"), 4);
  EXPECT_EQ(qvx::fndiobj(4, names_, "FPART"), 0);
}

TEST_F(ObjectLookup, TypeCheck) {
  struct Case {
    I8 index, want;
    const char* out;
  };
  const Case cases[] = {
      {0, 0, ""},
      {1, 1, ""},
      {2, 0,
       " %XRAY-ERR: reciprocal space object \"FCALC\" is of the wrong type.\n"
       " %XRAY error encountered: TYPE MISMATCH.\n"},
  };
  for (const Case& c : cases) {
    I8 index = c.index;
    testing::internal::CaptureStdout();
    // The index is both input and output: a mismatch resets it to 0, which reads as no object,
    // while 0 itself passes without a report.
    qvx::chksftype(index, names_, types_, "COMP", "XRAY");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(index, c.want);
    EXPECT_EQ(out.substr(0, std::string(c.out).size()), c.out) << out;
    if (!*c.out) {
      EXPECT_EQ(out, "");
    }
  }
  testing::internal::CaptureStdout();
  qvx::echoobj(1, names_, "FROM=");
  qvx::echological("LOOKup", true);
  qvx::echological("HERMitian", false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " FROM=FOBS\n LOOKup=true\n HERMitian=false\n");
}

TEST(XrayUtilities, TextsAndTransforms) {
  EXPECT_EQ(qvx::lnblnk("AB C  "), 4);
  EXPECT_EQ(qvx::lnblnk("   "), 0);
  EXPECT_EQ(qvx::lnblnk(""), 0);
  std::string s = "fobs_1 x";
  qvx::toupper(s);
  EXPECT_EQ(s, "FOBS_1 X");
  const R8 m[9] = {0, 1, 0, -1, 0, 0, 0, 0, 2};  // column-major: x' = -y, y' = x, z' = 2z
  R8 x = 1, y = 2, z = 3;
  // The outputs are the inputs, so all three must be computed before any is stored: y' needs the
  // old x = 1, and would be -2 if x had already been replaced.
  qvx::trcoor(m, x, y, z, x, y, z);
  EXPECT_EQ(x, -2.0);
  EXPECT_EQ(y, 1.0);
  EXPECT_EQ(z, 6.0);
  R8 v[3] = {1, 0, 0};
  // Same aliasing: v[1] takes the old v[0], which itself becomes 0.
  qvx::trvec3(m, v, v);
  EXPECT_EQ(v[1], 1.0);
  C8 e;
  qvx::e2piix(0.25, e);
  EXPECT_NEAR(e.real(), 0.0, 1e-12);
  EXPECT_NEAR(e.imag(), 1.0, 1e-12);
}

}  // namespace
