// &-parameter substitution as a script sees it: flags, scope prefixes,
// multi-line values and references that lead back to themselves.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/defstore.hpp"
#include "script.hpp"

using par_test::count;
using par_test::run;

namespace {

struct SubCase {
  const char* script;
  const char* expected;  // the displayed text, lines joined by "\n"
};

class Substitution : public testing::TestWithParam<SubCase> {};

TEST_P(Substitution, DisplaysTheExpandedText) {
  const SubCase& c = GetParam();
  const auto r = run(std::string(c.script) + "\nSTOP\n");
  EXPECT_NE(r.out.find(std::string(c.expected) + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("-ERR"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Substitution,
    testing::Values(
        // The value keeps its case; text after the reference follows it directly.
        SubCase{"DEFINE ( &x = abc ; )\nDISPLAY [&x] file_&x.pdb &x. end", "[abc] file_abc.pdb abc. end"},
        SubCase{"DEFINE ( x = 1 ; &y 2 ; )\nDISPLAY &x&y", "12"},
        SubCase{"DEFINE ( &q = \"Hi there\" ; )\nDISPLAY &&q &STRIP%q &q", "Hi there Hi there \"Hi there\""},
        SubCase{"DEFINE ( &x = abc ; )\nDISPLAY &QUOTE%x", "\"abc\""},
        SubCase{"DEFINE ( &x = abc ; &b = \"  \" ; )\nDISPLAY &EXIST%x &EXIST%y &BLANK%y &BLANK%b &BLANK%x",
                "TRUE  FALSE  TRUE  TRUE  FALSE "},
        // A compound is not substituted, not even for EXIST.
        SubCase{"DEFINE ( &a.b = 1 ; )\nDISPLAY &EXIST%a &a &a.b", "&EXIST%a &a 1"},
        // A value written over three lines expands into three lines.
        SubCase{"DEFINE ( &m = one\ntwo\nthree ; )\nDISPLAY <&m> tail", "<one\ntwo\nthree> tail"},
        // A value that is itself a reference is followed, flags and all.
        SubCase{"DEFINE ( &y = deep ; &x = &y ; )\nDISPLAY &x &EXIST%x", "deep TRUE "},
        SubCase{"DEFINE ( &x = abc ; )\nLITERAL &x $pi", "&x $pi"},
        SubCase{"DEFINE ( &w = display ; )\n&w from a parameter", "from a parameter"},
        SubCase{"DEFINE ( &x = outer ; )\nIF ( 1 = 2 ) THEN\nDISPLAY &x\nELSE\nDISPLAY &x &? &%\nEND IF",
                "outer &? &%"},
        // The same multi-line parameter twice on one line is no cycle.
        SubCase{"DEFINE ( &m = a\nb ; )\nDISPLAY &m &m", "a\nb a\nb"}));

TEST(Substitution, CapturesReferencesWithTheDefiningScope) {
  const std::string file = par_test::scratch("capture.inp",
                                             "DEFINE ( &in = &out ; &sym = $s ; &now = &EXPAND%out ; &kept = &_1_out ; )\n"
                                             "&?\n");
  const auto r = run("DEFINE ( &out = o ; )\n@" + file + "\nSTOP\n");
  EXPECT_NE(r.out.find(" &_2_IN= &_2_OUT \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" &_2_SYM= $_2_S \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" &_2_NOW= o \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" &_2_KEPT= &_1_out \n"), std::string::npos) << r.out;
}

struct CycleCase {
  const char* defs;
  const char* shown;  // what DISPLAY prints: the reference stays as text
  int reports;
};

class SelfReference : public testing::TestWithParam<CycleCase> {};

TEST_P(SelfReference, IsReportedOnceAndLeftAsText) {
  const CycleCase& c = GetParam();
  const auto r = run(std::string("DEFINE ( ") + c.defs + " )\nDISPLAY " + "[&x]\nDISPLAY done\nSTOP\n");
  EXPECT_EQ(count(r.out, " %DEFSUBPAR-ERR: parameter refers to itself, left unexpanded: "), c.reports) << r.out;
  EXPECT_NE(r.out.find(std::string(c.shown) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, SelfReference,
                         testing::Values(CycleCase{"&x = &x ;", "[&_1_X]", 1},
                                         CycleCase{"&x = a&x ;", "[a&_1_X]", 1},
                                         CycleCase{"&x = &y ; &y = &z ; &z = &x ;", "[&_1_X]", 1},
                                         CycleCase{"&x = &EXIST%x ;", "[&EXIST%_1_X]", 1},
                                         CycleCase{"&x = one\n&x ;", "[one", 1}));

TEST(SelfReference, AsAStatementWordDoesNotHang) {
  const auto r = run("DEFINE ( &x = &x ; )\n&x\nDISPLAY done\nSTOP\n");
  EXPECT_EQ(count(r.out, "refers to itself"), 1) << r.out;
  EXPECT_EQ(r.unknown, "&_1_X\n");
  EXPECT_NE(r.out.find("done\n"), std::string::npos);
}

TEST(Substitution, ValueRequiredButNeverGivenIsAnError) {
  const auto r = run("DEFINE ( &a ; )\n&?\nDISPLAY [&a]\nSTOP\n");
  EXPECT_NE(r.out.find(" &_1_A= <value required>\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" %DEFSUBEXPA error encountered: Attempted to use an undefined parameter."), std::string::npos)
      << r.out;
}

TEST(Substitution, LongValueMovesToALineOfItsOwn) {
  const std::string v(200, 'v');
  const auto r = run("DEFINE ( &v = " + v + " ; )\nDISPLAY " + std::string(100, 'a') + " &v\nSTOP\n");
  EXPECT_NE(r.out.find(std::string(100, 'a') + " \n" + v + "\n"), std::string::npos) << r.out;
}

TEST(Substitution, PendingLinesAreAllReturned) {
  const qvx::I8 before = [] {
    run("STOP\n");
    return qvx::defnfree();
  }();
  const auto r = run("DEFINE ( &m = a\nb\nc ; )\nDISPLAY &m\nPROCEDURE p ( &x = 1 ; )\nDISPLAY &x &m\nENDP\nCALL p ( )\n"
                     "BUFFER b\nDISPLAY &m\nFLUSH\nEND\nDEFINE ( &m = 1 ; )\nSTOP\n");
  EXPECT_EQ(r.unknown, "");
  // What is left: M, the procedure (its record and BODY holding the one body line) and the buffer.
  EXPECT_EQ(qvx::defnfree(), before - 1 - 2 - 1);
}

}  // namespace
