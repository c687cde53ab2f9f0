// Procedures: definition, calls with their own scopes, INLINE, nesting,
// skipped code and loops.
#include <gtest/gtest.h>

#include <string>

#include "script.hpp"

using par_test::count;
using par_test::run;
using par_test::scratch;

namespace {

// Scripts define procedures, call them and leave their trace in the printed text, which the tests
// search. Several share kP, whose body prints val=, so that text marks a run of the body. Scope
// numbers in reports show where a call bound its parameters: the top level is 1 and each nested
// call adds one. A reference to a parameter that is out of scope prints unchanged, which is how
// the tests see that a scope was closed.
bool has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

const char* const kP = "PROCedure p ( &x = 1 ; )\nDISPLAY val=&x\nENDProcedure\n";

TEST(Procedure, DefaultsCallValuesAndTheRestOfTheLine) {
  const auto r = run(std::string(kP) + "CALL p ( )\nCALL p ( &x = 2 ; ) DISPLAY after x=&x\nSTOP\n");
  EXPECT_TRUE(has(r.out, "val=1")) << r.out;
  EXPECT_TRUE(has(r.out, " &_2_X set to 2 ")) << r.out;
  EXPECT_TRUE(has(r.out, "val=2")) << r.out;
  // Read after the body, in the caller's scope, where X does not exist.
  EXPECT_TRUE(has(r.out, "after x=&x")) << r.out;
  EXPECT_LT(r.out.find("val=2"), r.out.find("after"));
}

TEST(Procedure, ParameterErrorsStopTheCall) {
  // The calls fail in turn because p does not declare Y, q gets no value for its required &y, and
  // the last has no list.
  const auto r = run(std::string(kP) + "PROC q ( &y ; ) DISPLAY y=&y\nENDP\n" +
                     "CALL p ( &y = 2 ; )\nCALL q ( )\nCALL q x\nDISPLAY depth &EXIST%x &EXIST%y\nSTOP\n");
  EXPECT_NE(r.out.find(" %PROCEDURE error encountered: undeclared procedure parameter: Y"), std::string::npos) << r.out;
  EXPECT_TRUE(has(r.out, " %PROCEDURE-ERR: required parameter not defined: Y")) << r.out;
  EXPECT_TRUE(has(r.out, " %PROCEDURE-ERR: ( expected but not found.")) << r.out;
  EXPECT_EQ(r.out.find("val="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("y="), std::string::npos) << r.out;
  EXPECT_TRUE(has(r.out, "depth FALSE  FALSE ")) << r.out;  // every failed call closed its scope
}

TEST(Procedure, NestedCallsShadowAndRestore) {
  const auto r = run(std::string(kP) +
                     "PROC q ( &x = 5 ; &y ; ) DISPLAY q x=&x y=&y\n"
                     "CALL p ( &x = &y ; )\n"
                     "DISPLAY back x=&x\n"
                     "ENDP\n"
                     "CALL q ( &y = 7 ; )\nSTOP\n");
  EXPECT_TRUE(has(r.out, "q x=5 y=7")) << r.out;
  EXPECT_TRUE(has(r.out, " &_3_X set to &_2_Y ")) << r.out;  // bound to the caller's scope
  // The value was bound as &_2_Y, so it gives q's 7 although it is expanded inside p's scope 3.
  EXPECT_TRUE(has(r.out, "val=7")) << r.out;
  // Closing p's scope uncovers q's own default again.
  EXPECT_TRUE(has(r.out, "back x=5")) << r.out;
}

TEST(Procedure, InlineCallDefinesIntoTheCaller) {
  // &EXPAND% stores the value itself; a plain &v would be kept as a reference to the call's scope,
  // which is gone when the caller displays &made.
  const auto r = run("PROC d ( &v = 1 ; )\nDEFINE ( &made = &EXPAND%v ; )\nENDP\n"
                     "CALL d ( )\nDISPLAY a=&made\nINLINE CALL d ( &v = 3 ; )\nDISPLAY b=&made v=&v\nSTOP\n");
  EXPECT_TRUE(has(r.out, "a=&made")) << r.out;
  EXPECT_TRUE(has(r.out, "b=3 v=&v")) << r.out;
}

TEST(Procedure, LivesInTheScopeThatDefinedIt) {
  const std::string f = scratch("proc.inp", "PROC f ( ) DISPLAY in f\nENDP\n");
  const auto r = run("@" + f + "\nCALL f ( )\nINLINE @" + f + "\nCALL f ( )\n" + kP +
                     "PROC p ( &x = 9 ; ) DISPLAY second=&x\nENDP\nCALL p ( )\nPROC ?\nSTOP\n");
  // The plain include defines f in the file's scope, which closes with the file, so the first call
  // finds nothing. Only the call after INLINE prints.
  EXPECT_EQ(count(r.out, "in f\n"), 1) << r.out;
  EXPECT_TRUE(has(r.out, "second=9")) << r.out;
  EXPECT_EQ(r.out.find("val="), std::string::npos) << r.out;
  EXPECT_TRUE(has(r.out, " Current Procedures")) << r.out;
  // The listing shows one p with the default 9, as the second definition replaced the first.
  EXPECT_TRUE(has(r.out, " PROCEDURE _1_P= (&x = 9 ;) ")) << r.out;
}

TEST(Procedure, InSkippedCodeIsDefinedButNotRun) {
  const auto r = run("IF ( 1 = 2 ) THEN\n" + std::string(kP) + "CALL p ( &x = 4 ; )\nEND IF\nCALL p ( )\nSTOP\n");
  // The call inside the false IF would have printed val=4; the single line comes from the call
  // after END IF.
  EXPECT_EQ(count(r.out, "val="), 1) << r.out;
  EXPECT_TRUE(has(r.out, "val=1")) << r.out;
  EXPECT_EQ(r.unknown, "");
}

TEST(Procedure, RunsOnEveryPassOfALoop) {
  const auto r = run(std::string(kP) + "FOR $i IN ( 1 2 3 ) LOOP l\nCALL p ( &x = $i ; ) DISPLAY after $i\nEND LOOP l\nSTOP\n");
  for (const char* v : {"1", "2", "3"}) {
    EXPECT_TRUE(has(r.out, std::string("val=") + v)) << r.out;
    EXPECT_TRUE(has(r.out, std::string("after ") + v)) << r.out;
  }
  // One run for each pass, with neither the body nor the rest of the call line lost or repeated on
  // replay.
  EXPECT_EQ(count(r.out, "val="), 3) << r.out;
  EXPECT_EQ(r.unknown, "");
}

TEST(Procedure, NineDeepRunsOutOfScopes) {
  const auto r = run("PROC r ( &n = 1 ; ) DISPLAY level &n\nCALL r ( &n = &n+ ; )\nENDP\nCALL r ( )\nSTOP\n");
  EXPECT_NE(r.out.find(" %DEFNEWSCOPE error encountered: No more scopes available"), std::string::npos) << r.out;
  // Nine scopes exist and the top level holds one, so eight calls print and the ninth is refused.
  EXPECT_EQ(count(r.out, "level "), 8) << r.out;
}

TEST(Procedure, EndOfInputInsideTheBody) {
  // No ENDP follows, so reading the body meets the end of the text, and run must still return.
  const auto r = run("PROC p ( ) DISPLAY partial\n");
  EXPECT_NE(r.out.find(" %PROC-BODY-ERR: EOF encountered"), std::string::npos) << r.out;
}

}  // namespace
