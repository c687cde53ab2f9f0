// DEFINE and module files: list forms, scopes, defaults and call lists.
#include <gtest/gtest.h>

#include <string>

#include "script.hpp"

using par_test::count;
using par_test::run;
using par_test::scratch;

namespace {

// Each test hands a whole command script to run and searches the printed text, or the words no
// statement took, for what the script must produce. The helper matches a text only where a line
// ends, so trailing blanks in the expected strings count. Module tests first write a file with
// scratch and then name it after @ in the script. Names such as &_1_X carry the number of the
// scope that holds them.
bool has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

TEST(Define, ListForms) {
  const auto r = run(
      "DEFINE ( x = 1 ; &y 2 ; &sel = ( name CA ) ; &last = z )\n"
      "DEFINE ( &y = 3 ; )\n"
      "&?\nSTOP\n");
  // The list wrote this name as a bare x; it is stored like &y, in upper case and in scope 1.
  EXPECT_TRUE(has(r.out, " &_1_X= 1 ")) << r.out;
  EXPECT_TRUE(has(r.out, " &_1_SEL= ( name CA ) ")) << r.out;
  EXPECT_TRUE(has(r.out, " &_1_LAST= z ")) << r.out;
  EXPECT_TRUE(has(r.out, " &_1_Y= 3 ")) << r.out;  // replaced, not added
  EXPECT_EQ(count(r.out, "&_1_Y="), 1) << r.out;
  EXPECT_EQ(r.unknown, "");
}

TEST(Define, MissingParenthesisAndSkippedCode) {
  const auto r = run(
      "DEFINE x = 1\n"
      "IF ( 1 = 2 ) THEN\nDEFINE ( &hidden = ( a ) ; )\nEND IF\n"
      "DISPLAY [&hidden]\nSTOP\n");
  EXPECT_TRUE(has(r.out, " %DEFINE-ERR: ( expected but not found.")) << r.out;
  // The false IF skips its DEFINE, nested parentheses included, so the reference finds no
  // parameter and prints unchanged.
  EXPECT_TRUE(has(r.out, "[&hidden]")) << r.out;
}

TEST(Define, IncludedFileHidesAndInlineFileDefinesInCaller) {
  const std::string f = scratch("def.inp", "DEFINE ( &z = inner ; )\nDISPLAY in=&z\n");
  const auto r = run("DEFINE ( &z = outer ; )\n@" + f + "\nDISPLAY out=&z\nINLINE @" + f + "\nDISPLAY out=&z\nSTOP\n");
  EXPECT_EQ(count(r.out, "in=inner\n"), 2) << r.out;
  // The plain include must leave the caller's &z at outer and only INLINE may replace it, so the
  // order of these two lines matters.
  const auto first = r.out.find("out=outer\n"), second = r.out.find("out=inner\n");
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(first, second);
}

TEST(Define, ReportsAtMessageLevelAll) {
  const auto r = run("DEFINE ( &a = 1 ; )\nSET MESSAGE=ALL END\nDEFINE ( &b = 2 ; )\nSTOP\n");
  // This DEFINE ran before the message level was raised, so it must stay silent.
  EXPECT_FALSE(has(r.out, " &_1_A set to 1 ")) << r.out;
  EXPECT_TRUE(has(r.out, " &_1_B set to 2 ")) << r.out;
}

// &seg has no value in the head, so a call must give one, while &nres and &first fall back to 100
// and 1. &made is defined in the body to show which scope it lands in.
const char* const kModule =
    "MODULE ( &seg ; &nres = 100 ; &first = 1 ; )\n"
    "DISPLAY seg=&seg nres=&nres first=&first\n"
    "DEFINE ( &made = yes ; )\n";

TEST(Module, DefaultsAndCallValues) {
  const std::string m = scratch("setup.mod", kModule);
  const auto r = run("@" + m + " ( &seg = PROT ; &nres = 120 ; ) DISPLAY after\nDISPLAY made=&made\nSTOP\n");
  EXPECT_TRUE(has(r.out, " &_2_SEG set to PROT ")) << r.out;
  EXPECT_TRUE(has(r.out, " &_2_NRES set to 120 ")) << r.out;
  EXPECT_TRUE(has(r.out, "seg=PROT nres=120 first=1")) << r.out;
  // Words after the call's closing parenthesis are read only once the module body has run.
  EXPECT_LT(r.out.find("first=1"), r.out.find("after\n"));
  EXPECT_TRUE(has(r.out, "made=&made")) << r.out;  // gone with the module's scope
}

TEST(Module, InlineDefinesIntoTheCallerButKeepsItsParameters) {
  const std::string m = scratch("setup.mod", kModule);
  const auto r = run("INLINE @" + m + " ( &seg = A ; )\nDISPLAY made=&made seg=&seg\nSTOP\n");
  EXPECT_TRUE(has(r.out, "seg=A nres=100 first=1")) << r.out;
  EXPECT_TRUE(has(r.out, "made=yes seg=&seg")) << r.out;
}

// The call text follows the file name; the report may span two printed lines.
struct ModError {
  const char* call;
  const char* report;
};

class ModuleErrors : public testing::TestWithParam<ModError> {};

TEST_P(ModuleErrors, CloseTheModuleAndItsScope) {
  const std::string m = scratch("setup.mod", kModule);
  const auto r = run(std::string("@") + m + " " + GetParam().call + "\nDISPLAY made=&made seg=&seg\nSTOP\n");
  EXPECT_NE(r.out.find(GetParam().report), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("first="), std::string::npos) << r.out;  // the body did not run
  // A scope left open by a failed call would show here, for example as seg=A.
  EXPECT_TRUE(has(r.out, "made=&made seg=&seg")) << r.out;
}

// In order: a required parameter left out, an undeclared one, a list broken off by *, and a list
// without its opening parenthesis.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleErrors,
    testing::Values(ModError{"( &nres = 120 ; )", " %MODULE-ERR: required parameter not defined: SEG\n"
                                                  " %MODULE error encountered: module expansion failed."},
                    ModError{"( &seg = A ; &bogus = 1 ; )",
                             " %MODULE error encountered: undeclared module parameter: BOGUS"},
                    ModError{"( &seg = A ; * )", " MODULE: module expansion aborted."},
                    ModError{"&seg = A", " %MODULE-ERR: ( expected but not found."}));

TEST(Module, FileEndingInsideItsHead) {
  const std::string m = scratch("bad.mod", "MODULE ( &seg = 1 ;\n");
  const auto r = run("@" + m + " ( )\nDISPLAY next\nSTOP\n");
  // The head's parenthesis never closes, which gives both reports, yet the calling script goes on
  // to its next line.
  EXPECT_NE(r.out.find(" %MODULE-ERR: bad module definiton.\n %MODULE error encountered: module expansion failed."),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(has(r.out, "next")) << r.out;
}

TEST(Module, ReplayedInALoop) {
  const std::string m = scratch("setup.mod", kModule);
  const auto r = run("FOR $i IN ( 1 2 ) LOOP l\n@" + m + " ( &seg = S$i ; )\nEND LOOP l\nSTOP\n");
  // &seg is built from the loop symbol, S1 and then S2, while &nres takes its default again on
  // each pass.
  EXPECT_TRUE(has(r.out, "seg=S1 nres=100 first=1")) << r.out;
  EXPECT_TRUE(has(r.out, "seg=S2 nres=100 first=1")) << r.out;
  EXPECT_EQ(r.unknown, "");
}

}  // namespace
