// The phase work of the set operations: the HL shift with its sign factors,
// EXPAnd shifting complex and HL values by the operator's translation, the
// Friedel expansion conjugating them, and the index box that refuses a set
// without resolution or a box that cannot be held.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/reduction.hpp"
#include "engine/xray/reflections/refl_ops.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"
#include "tests/unit/xray_reflections/object_value.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;
using xray_test::value;

constexpr R8 kPi = 3.14159265358979323846;

struct ReflOps : qvx_test::XrayBlockTest {};

const char* const kObjects =
    "DECLare NAME=F DOMAin=RECI TYPE=COMP END DECLare NAME=N DOMAin=RECI TYPE=INTE END\n"
    "DECLare NAME=HA DOMAin=RECI TYPE=REAL END DECLare NAME=HB DOMAin=RECI TYPE=REAL END\n"
    "DECLare NAME=HC DOMAin=RECI TYPE=REAL END DECLare NAME=HD DOMAin=RECI TYPE=REAL END\n"
    "GROUp TYPE=HL OBJEct=HA OBJEct=HB OBJEct=HC OBJEct=HD END\n";

I8 index(I8 p, I8 i) { return qvx::hp<I8>(p)[i]; }

std::string run(void (*f)()) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

void expect_reflection(I8 i, I8 h, I8 k, I8 l, C8 f, const R8 (&hl)[4]) {
  EXPECT_EQ(index(qvx::ixcryst.refl_h_heap, i), h);
  EXPECT_EQ(index(qvx::ixcryst.refl_k_heap, i), k);
  EXPECT_EQ(index(qvx::ixcryst.refl_l_heap, i), l);
  EXPECT_NEAR(std::abs(value<C8>("F", i) - f), 0.0, 1e-12);
  EXPECT_EQ(value<I8>("N", i), 7) << "integers are copied";
  const char* names[4] = {"HA", "HB", "HC", "HD"};
  for (int m = 0; m < 4; ++m) EXPECT_NEAR(value<R8>(names[m], i), hl[m], 1e-12) << names[m];
}

TEST(Xmaphl, SignFactorsGiveShiftAndConjugation) {
  struct Case {
    R8 psi, s1, s2;
    R8 want[4];
  };
  const Case cases[] = {
      {0.0, 1.0, -1.0, {1.0, -2.0, 3.0, -4.0}},      // conjugation negates B and D
      {kPi / 2, 1.0, 1.0, {-2.0, 1.0, -3.0, -4.0}},  // (A, B) by 90 degrees, (C, D) by 180
      {kPi / 2, -1.0, 1.0, {2.0, 1.0, -3.0, 4.0}},   // conj(F) e^(i psi), the averaging's form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.psi * 100 + c.s1 * 10 + c.s2);
    R8 v[4] = {1.0, 2.0, 3.0, 4.0};
    qvx::xmaphl(v[0], v[1], v[2], v[3], c.psi, c.s1, c.s2);
    for (int m = 0; m < 4; ++m) EXPECT_NEAR(v[m], c.want[m], 1e-12) << m;
  }
}

TEST_F(ReflOps, ExpansionShiftsByTheScrewTranslation) {
  // In P2(1) the mate of (1,1,1) under (-X,Y+1/2,-Z) is (-1,1,-1) with the
  // phase k/2 turn = pi: F and (A, B) change sign, (C, D) turn by 2 pi.
  qvx_test::xray_block(std::string("RESEt A=10 B=12 C=14 SYMMetry=(X,Y,Z) SYMMetry=(-X,Y+1/2,-Z)\nREFLection ") +
                       kObjects + "INDE 1 1 1 F 2.2360679774997896 63.43494882292201 N 7 HA 1 HB 2 HC 3 HD 4 END END");
  qvx::xreduc();
  const std::string out = run(qvx::xexpan);
  ASSERT_EQ(qvx::ixcryst.refl_count, 2) << out;
  expect_reflection(1, -1, 1, -1, C8(-1.0, -2.0), {-1.0, -2.0, 3.0, 4.0});
}

TEST_F(ReflOps, FriedelExpansionConjugates) {
  qvx_test::xray_block(std::string("RESEt A=10 B=10 C=10\nREFLection ") + kObjects +
                       "INDE 1 2 3 F 5 53.13010235415598 N 7 HA 1 HB 2 HC 3 HD 4 END END");
  qvx::xreduc();
  const std::string out = run(qvx::xexpfried);
  ASSERT_EQ(qvx::ixcryst.refl_count, 2) << out;
  expect_reflection(1, -1, -2, -3, C8(3.0, -4.0), {1.0, -2.0, 3.0, -4.0});
  run(qvx::xexpfried);
  EXPECT_EQ(qvx::ixcryst.refl_count, 2) << "every mate is present now";
}

// A set without resolution gives a box too small; an index in a cell of 1e38 A
// a box whose count leaves the integer range. Either is refused, the set kept.
TEST_F(ReflOps, ExpansionsRefuseABoxTheyCannotIndex) {
  const struct {
    const char* cell;
    const char* index;
    const char* report;
  } cases[] = {
      {"A=10 B=10 C=10", "0 0 0", "high resolution limit too small or unit cell too large"},
      {"A=1e38", "0 1 0", "the unit cell and resolution give an index box of 5.00E+39 reflections, more than can be held"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    qvx_test::xray_block(std::string("RESEt ") + c.cell + "\nREFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END INDE " +
                         c.index + " F 1 0 END END");
    qvx::xreduc();
    for (void (*f)() : {qvx::xexpan, qvx::xexpfried}) {
      const std::string out = run(f);
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
      EXPECT_EQ(qvx::ixcryst.refl_count, 1);
    }
  }
}

// Limits and cells whose index box cannot be held: each GENErate reports the
// count and ends at once, generating nothing. The INFInity NaN limit is
// replaced by 10000 or, where NaN is a read error, by 0.01 A; both boxes of the
// 100 A cell are refused.
TEST_F(ReflOps, GenerateRefusesAnIndexBoxThatCannotBeHeld) {
  struct Case {
    const char* words;
    const char* report;  // the limit's own report, or ""
    const char* count;   // the count in the refusal, or "" where it depends on the reader
  };
  const Case cases[] = {
      {"A=100 B=100 C=100 GENErate -5 2", "resolution limit too small - set to 0.01. ", "8003600540027"},
      {"GENErate INFInity INFInity", "high resolution limit cant be infinity - set to 10000. ", "8003600540027"},
      {"A=100 B=100 C=100 GENErate INFInity NaN", "", ""},
      {"A=1e6 B=1e6 C=1e6 GENErate INFInity 3", "", "2.96E+17"},  // (2 * 333334 + 1)^3
      {"A=1e38 GENErate INFInity 3", "", "6.00E+38"},             // beyond the integer range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string out = qvx_test::xray_block(std::string("RESEt ") + c.words + " END");
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    const std::string refusal = std::string(" %XGENER-ERR: the unit cell and resolution give an index box of ") + c.count;
    EXPECT_NE(out.find(refusal), std::string::npos) << out;
    EXPECT_NE(out.find(" reflections, more than can be held:"), std::string::npos) << out;
    EXPECT_EQ(out.find("XGENE2:"), std::string::npos) << out;
    EXPECT_EQ(qvx::ixcryst.refl_count, 0);
  }
}

// A limit the number reader gives as +infinity (inf, 1e400) is an infinite d:
// the set is the one INFInity gives, in a large cell and in a small one
// (where (0 0 0) is alone within 4 A).
TEST_F(ReflOps, GenerateTakesALimitThatReadsAsInfinityAsInfinite) {
  const struct {
    const char* cell;
    I8 count;
  } cells[] = {{"A=20 B=20 C=20", 258}, {"A=1 B=1 C=1", 1}};
  for (const auto& [cell, expected] : cells) {
    SCOPED_TRACE(cell);
    const auto count = [&](const std::string& limits) {
      const std::string out = qvx_test::xray_block(std::string("RESEt ") + cell + " GENErate " + limits + " END");
      EXPECT_EQ(out.find("-ERR"), std::string::npos) << out;
      return qvx::ixcryst.refl_count;
    };
    const I8 want = count("INFInity 4");
    EXPECT_EQ(want, expected);
    for (const char* limits : {"inf 4", "4 inf", "= 1e400 4", "4 +Inf"}) EXPECT_EQ(count(limits), want) << limits;
  }
}

// A refused GENErate changes nothing: the quick UNEXpand of the EXPAnd before
// it is still possible.
TEST_F(ReflOps, RefusedGenerateKeepsTheExpansion) {
  const std::string out = qvx_test::xray_block(
      "RESEt A=10 B=12 C=14 SYMMetry=(X,Y,Z) SYMMetry=(-X,Y+1/2,-Z)\n"
      "REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END INDE 1 1 1 F 1 0 END\n"
      "EXPAnd GENErate INFInity INFInity UNEXpand END");
  EXPECT_NE(out.find("more than can be held"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unexpansion impossible"), std::string::npos) << out;
  EXPECT_EQ(qvx::ixcryst.refl_count, 1) << out;
  EXPECT_EQ(qvx::ixcryst.sym_count, 2) << out;
}

// GENErate passes by the images of a point it has reduced; the set and its
// order must be those of reducing every point of the box: with and without
// Friedel's law, centring (whose operators repeat rotations), a shell,
// reflections already present, operators that are not a group (reduced point
// by point), and a cell the operators do not fit, where both end at the same
// representative outside the box.
TEST_F(ReflOps, GenerateByOrbitsGivesTheSetOfEveryPoint) {
  const char* const p61 =
      "SYMMetry=(X,Y,Z) SYMMetry=(-Y,X-Y,Z+1/3) SYMMetry=(-X+Y,-X,Z+2/3)\n"
      "SYMMetry=(-X,-Y,Z+1/2) SYMMetry=(Y,-X+Y,Z+5/6) SYMMetry=(X-Y,X,Z+1/6)\n";
  const struct {
    std::string setup;
    R8 smax, smin;  // 1/d
  } cases[] = {
      {std::string("A=20 B=20 C=28 GAMMa=120 ") + p61, 1 / 2.0, 0.0},
      {std::string("A=20 B=20 C=28 GAMMa=120 ANOMalous=TRUE ") + p61, 1 / 2.5, 1 / 6.0},
      {"A=20 B=24 C=28 BETA=105 SYMMetry=(X,Y,Z) SYMMetry=(-X,Y,-Z) SYMMetry=(X+1/2,Y+1/2,Z)\n"
       "SYMMetry=(-X+1/2,Y+1/2,-Z)",
       1 / 2.0, 0.0},
      {"A=20 B=20 C=20 SYMMetry=(X,Y,Z) SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2)\n"
       "SYMMetry=(X+1/2,-Y+1/2,-Z) SYMMetry=(Z,X,Y) SYMMetry=(Z+1/2,-X+1/2,-Y) SYMMetry=(-Z+1/2,-X,Y+1/2)\n"
       "SYMMetry=(-Z,X+1/2,-Y+1/2) SYMMetry=(Y,Z,X) SYMMetry=(-Y,Z+1/2,-X+1/2) SYMMetry=(Y+1/2,-Z+1/2,-X)\n"
       "SYMMetry=(-Y+1/2,-Z,X+1/2)",
       1 / 2.0, 0.0},
      {"A=10 B=12 C=14 SYMMetry=(X,Y,Z) SYMMetry=(-X,Y+1/2,-Z)\nREFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END\n"
       "INDE 1 2 3 F 1 0 INDE -2 1 -1 F 1 0 INDE 0 3 0 F 1 0 END",
       1 / 1.5, 1 / 8.0},
      {"A=20 B=20 C=30 SYMMetry=(X,Y,Z) SYMMetry=(-Y,X,Z)", 1 / 3.0, 0.0},
      {std::string("A=20 B=30 C=40 ") + p61, 1 / 2.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    const auto generated = [&](bool (*generate)(R8, R8)) {
      qvx_test::xray_block("RESEt " + c.setup + " END");
      qvx::xreduc();
      testing::internal::CaptureStdout();
      generate(c.smax, c.smin);
      std::vector<I8> set{static_cast<I8>(qvx::ixcryst.refl_count)};
      for (I8 i = 0; i < qvx::ixcryst.refl_count; ++i)
        for (I8 p : {qvx::ixcryst.refl_h_heap, qvx::ixcryst.refl_k_heap, qvx::ixcryst.refl_l_heap})
          set.push_back(index(p, i));
      return std::pair{testing::internal::GetCapturedStdout(), set};
    };
    const auto every_point = generated(qvx::xgener_every_point);
    EXPECT_GT(every_point.second[0], 3) << every_point.first;
    EXPECT_EQ(generated(qvx::xgener), every_point);
  }
}

}  // namespace
