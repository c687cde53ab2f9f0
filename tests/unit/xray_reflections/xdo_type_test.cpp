// Types and domains of compiled expressions: one row per rule, over
// reflection objects of each type word and one map.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/records.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "xdo_driver.hpp"

namespace {

using qvx_test::count;
using xdo_test::Compiled;
using xdo_test::Driver;

constexpr const char* MISMATCH = " %XDOTYPE-ERR: Variable/type mismatch:";

struct Row {
  const char* text;
  const char* type;  // "DP", "DC", "LO", or nullptr for a mismatch
  const char* domain;
};

void check(const Driver& d, const Row& r) {
  const Compiled c = d.compile(r.text);
  if (r.type == nullptr) {
    EXPECT_TRUE(c.error) << r.text;
    EXPECT_GE(count(c.out, MISMATCH), 1) << r.text << "\n" << c.out;
    return;
  }
  EXPECT_FALSE(c.error) << r.text << "\n" << c.out;
  EXPECT_EQ(c.prog.type.view(), r.type) << r.text;
  EXPECT_EQ(c.prog.domain.view(), r.domain) << r.text;
}

class XdoTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    qvx::timer.bomlev = -6;
    d_.object("W", "REAL").object("F", "COMP").object("NI", "INTE").object("G", "HL").object("NORMAL", "COMP");
    d_.map("M1");
  }
  Driver d_;
};

TEST_F(XdoTypes, OneRowPerRule) {
  const Row rows[] = {
      // same type, domain of the argument
      {"EXP(F)", "DC", "SF"}, {"LOG(W)", "DP", "SF"}, {"-F", "DC", "SF"}, {"SQRT(M1)", "DP", "MP"},
      // real only
      {"SIN(W)", "DP", "SF"}, {"SIN(F)", nullptr, nullptr}, {"INT(2)", "DP", "  "},
      // DISTRIBUTE: reflections only
      {"DISTRIBUTE(F)", "DC", "SF"}, {"DISTRIBUTE(1)", nullptr, nullptr},
      // parts of complex values
      {"ABS(F)", "DP", "SF"}, {"CONJUGATE(F)", "DC", "SF"}, {"PHASE(M1)", "DP", "MP"},
      {"NOT (W > 1)", "LO", "SF"}, {"NOT W", nullptr, nullptr},
      // reciprocal
      {"NORM(W)", "DP", "SF"}, {"NORM(F)", nullptr, nullptr}, {"NORM(M1)", nullptr, nullptr},
      {"SAVE(F)", "DC", "SF"}, {"SUM(1)", "DP", "  "}, {"FRIEDEL_PAIR(W > 1)", "LO", "SF"},
      // reciprocal all: fixed signatures
      {"MLF(W, W, F, W, W)", "DP", "SF"}, {"DMLI(W, W, F, W, W)", "DC", "SF"}, {"MLF(W, W, W, W, W)", nullptr, nullptr},
      {"MLHL(M1, W, W, F, W, W, W, W, W, W)", "DP", "SF"},  // the first argument is not checked
      {"DMLHL(W, W, W, F, W, W, W, W, W, M1)", nullptr, nullptr},
      {"E2E2(W, F)", "DP", "SF"}, {"DF1F1(1, F)", "DC", "SF"},
      {"RESI(W, F, W)", "DP", "SF"}, {"DRESI(W, F, 1)", "DC", "SF"},
      {"VECTOR(F, F, W)", "DP", "SF"}, {"DVECTOR(F, F, W)", "DC", "SF"},
      {"GET_FOM(W, W, W, W)", "DC", "SF"}, {"GET_NORM(W, W, W, 1)", "DP", "SF"},
      {"GET_ML(F, F, W, W, W, W, W, W, W)", "DP", "SF"}, {"GET_DSAML(W, F, F, W, W, W, W, W, W)", "DC", "SF"},
      {"GET_AML(W, W, W, W, W, W, W, W, W)", nullptr, nullptr},
      // reciprocal pair
      {"CORR(W, W)", "DP", "SF"}, {"SIGA(1, 2)", "DP", "  "}, {"SIGACV(W, M1)", nullptr, nullptr},
      {"RVALUE(F, W)", "DP", "SF"}, {"SCALE(F, F)", "DP", "SF"}, {"SCALE(W, F)", nullptr, nullptr},
      // REMAP: logical, real or complex, always reflections
      {"REMAP(W > 1)", "LO", "SF"}, {"REMAP(1)", "DP", "SF"}, {"REMAP(M1)", nullptr, nullptr},
      // pair of the two arguments
      {"MOD(W, 2)", "DP", "SF"}, {"COMPLEX(W, W)", "DC", "SF"}, {"COMBINE(M1, 2)", "DC", "MP"},
      {"MOD(W, M1)", nullptr, nullptr},
      // loops and loop variables
      {"_X", "DP", "  "}, {"ADD[_I, 1, 3, 1](_I * F)", "DC", "SF"}, {"MAXIMIZE[_I, 1, 3, 1](F)", nullptr, nullptr},
      {"IMAXIMIZE[_I, 1, 3, 1](W)", "DP", "SF"},
      // MIN and MAX
      {"MIN(W, W, W)", "DP", "SF"}, {"MAX(W, F, W)", nullptr, nullptr}, {"MIN(M1)", "DP", "MP"},
      // attributes
      {"H + 1", "DP", "SF"}, {"X * H", nullptr, nullptr}, {"RANDOM * H", "DP", "SF"}, {"MULT * X", "DP", "MP"},
      {"CENTRIC", "LO", "SF"}, {"I", "DC", "  "}, {"SDEV(M1)", "DP", "MP"}, {"GAVE(M1, 2)", "DP", "MP"},
      {"CENTRIC_PHASE + TYPE + EPSILON + S + D", "DP", "SF"},
      // operators
      {"F + 1", "DC", "SF"}, {"W ^ 2", "DP", "SF"}, {"F + M1", nullptr, nullptr},
      {"W > 1 AND M1 > 1", nullptr, nullptr}, {"W > 1 OR W", nullptr, nullptr},
      {"F = 1", "LO", "SF"}, {"F # W", "LO", "SF"}, {"F > 1", nullptr, nullptr}, {"W <= 1", "LO", "SF"},
      // objects by their type words; a name that only begins like a function
      {"NI", "DP", "SF"}, {"G", nullptr, nullptr}, {"NORMAL", "DC", "SF"},
  };
  for (const Row& r : rows) check(d_, r);
}

TEST_F(XdoTypes, FourierTransformMovesBetweenSpaces) {
  const Row hermitian[] = {
      {"FT(F)", "DP", "MP"}, {"FT(M1)", "DC", "SF"}, {"FT(W)", nullptr, nullptr}, {"FT(FT(F))", "DC", "SF"},
  };
  for (const Row& r : hermitian) check(d_, r);
  // Without Friedel's law maps are complex.
  d_.hermitian(false);
  const Row complex[] = {
      {"M1", "DC", "MP"}, {"FT(F)", "DC", "MP"}, {"FT(M1)", "DC", "SF"}, {"M1 + F", nullptr, nullptr},
      {"FT(1)", nullptr, nullptr},
  };
  for (const Row& r : complex) check(d_, r);
}

// A name in neither table (as the DO statement's left-hand side may bring)
// is reported twice.
TEST_F(XdoTypes, UnknownOperandIsReportedTwice) {
  qvx_test::feed("");
  qvx::RpnItem item;
  item.rpn[0] = "NOPE";
  bool error = false;
  qvx::Code2 t, dom;
  const qvx::Code2 stack[1] = {qvx::Code2("DP")};
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  qvx::xdotype(error, item, 0, stack, stack, t, dom, d_.tables());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(error);
  const std::size_t first =
      out.find(" %XDOTYPE error encountered: Internal error: function,operation,or operand type undefined.");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(MISMATCH, first), std::string::npos) << out;
  EXPECT_EQ(t.view(), "??");
}

}  // namespace
