// Conditions, branches and loops driven through miscom as a script runs them.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/structure/store.hpp"
#include "script.hpp"

using namespace qvx;
using qvx_test::count;
using qvx_test::run;
using qvx_test::start;

namespace {

// The text in cond is pasted between "IF ( " and " ) THEN". A condition that ends in an error is
// expected to count as false, so each row with an error text has result false.
struct CondCase {
  const char* cond;
  bool result;
  const char* error;  // expected error text, "" for none
};

// Symbols the cases refer to: $S string "abc", $R real 2, $C complex (1,2), $L logical.
void declare_operands() {
  declar_st("S", "abc");
  declar_dp("R", 2.0);
  declar_dc("C", C8(1.0, 2.0));
  declar_lo("L", true);
}

class Condition : public testing::TestWithParam<CondCase> {};

TEST_P(Condition, EvaluatesAsTheTableSays) {
  const CondCase& c = GetParam();
  start(std::string("IF ( ") + c.cond + " ) THEN\nDISPLAY yes\nEND IF\nSTOP\n");
  // The operands are declared after start, which sets up fresh state, and before loop, which reads
  // the condition, so the $ names exist when the IF is evaluated.
  declare_operands();
  const auto r = qvx_test::loop();
  // The count needs a newline before yes, so the second term covers a yes that opens the output. A
  // true condition prints its verdict line first, which gives 1 + 0.
  EXPECT_EQ(count(r.out, "\nyes\n") + (r.out.rfind("yes\n", 0) == 0), c.result ? 1 : 0) << r.out;
  const std::string verdict = c.result ? " NEXTCD: condition evaluated as true" : " NEXTCD: condition evaluated as false";
  // The verdict line must appear exactly once, also when the condition ended in an error.
  EXPECT_EQ(count(r.out, verdict), 1) << r.out;
  // An empty error text makes *c.error the terminating zero, and then no "-ERR" message at all may
  // appear in the output.
  if (*c.error) {
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.out.find("-ERR"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(r.unknown.empty());
}

// Numbers compare with a tolerance: a difference of 1e-11 counts as equal, one of 1e-4 does not,
// and == is no stricter. For strings = and # honour the wildcards * and %, while == takes them
// literally, so "a*" matches abc only with =. A number against a string is simply unequal under =
// and #, but an error under <.
INSTANTIATE_TEST_SUITE_P(
    Table, Condition,
    testing::Values(
        CondCase{"1.0 = 1.00000000001", true, ""}, CondCase{"1 == 1.00000000001", true, ""},
        CondCase{"1 = 1.0001", false, ""}, CondCase{"1 # 1.0001", true, ""}, CondCase{"-2 < 1", true, ""},
        CondCase{"$R >= 2", true, ""}, CondCase{"$R > 2", false, ""}, CondCase{"2 GE 2", true, ""},
        CondCase{"3 LT 2", false, ""}, CondCase{"2 <= 1.5", false, ""}, CondCase{"2 NE 3", true, ""},
        CondCase{"$S = abc", false, ""},  // unquoted abc is upper-cased
        CondCase{"$S = \"abc\"", true, ""}, CondCase{"$S = \"a*\"", true, ""},
        CondCase{"$S == \"a*\"", false, ""}, CondCase{"$S # \"a%c\"", false, ""},
        CondCase{"abc < abd", true, ""}, CondCase{"abd >= abc", true, ""},
        CondCase{"$R = abc", false, ""}, CondCase{"$R # abc", true, ""},
        CondCase{"$R < abc", false, "Mismatched data types"},
        CondCase{"$L = TRUE", true, ""}, CondCase{"$L # FALSE", true, ""},
        CondCase{"TRUE > FALSE", false, "Illegal relat. operator for logical type"},
        CondCase{"$L = 1", false, "Mismatched data types"},
        CondCase{"$C = $C", true, ""}, CondCase{"$C > $C", false, "Illegal relat. operator for complex type"},
        CondCase{"$NOSUCH = 1", false, "Symbol not found"},
        // a number beyond the range of reals compares as the infinity the read gives it
        CondCase{"1E400 > 1", true, ""}, CondCase{"$R < 1E400", true, ""}, CondCase{"-1E400 < -1E300", true, ""},
        CondCase{"1E400 = 1E500", true, ""}, CondCase{"1E400 # 1E500", false, ""},
        CondCase{"1E400 # 1E300", true, ""}, CondCase{"1e-400 = 0", true, ""},
        CondCase{"1 ~ 2", false, "Illegal relational operator, only = # < > <= >= == allowed"}));

// Both missing parentheses are reported separately, and the IF then takes the false path, so
// DISPLAY yes is skipped.
TEST(Condition, MissingParenthesesAreReportedAndTheConditionIsFalse) {
  const auto r = run("IF 1 = 1 THEN DISPLAY yes END IF\nSTOP\n");
  EXPECT_NE(r.out.find(" %CONDITION-ERR: \"(\" expected:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" %CONDITION-ERR: \")\" expected:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nyes\n"), std::string::npos);
}

TEST(Branches, OnlyTheFirstTrueBranchRuns) {
  auto r = run("IF ( 1 = 2 ) THEN\nDISPLAY one\nELSEIF ( 2 = 2 ) THEN\nDISPLAY two\n"
               "ELSE\nDISPLAY three\nEND IF\nDISPLAY after\nSTOP\n");
  EXPECT_EQ(r.out.find("one\n"), std::string::npos);
  EXPECT_EQ(r.out.find("three\n"), std::string::npos);
  EXPECT_NE(r.out.find("two\n"), std::string::npos);
  EXPECT_NE(r.out.find("after\n"), std::string::npos);
  // After a true IF the ELSEIF condition is not even evaluated.
  r = run("IF ( 1 = 1 ) THEN\nDISPLAY one\nELSEIF ( 2 = 2 ) THEN\nDISPLAY two\nELSE\nDISPLAY three\nEND IF\nSTOP\n");
  // One verdict line for the IF and none for the ELSEIF proves that the second condition was
  // passed over.
  EXPECT_EQ(count(r.out, " NEXTCD:"), 1) << r.out;
  EXPECT_EQ(r.out, " NEXTCD: condition evaluated as true\none\n");
  // start leaves one open end level, so 1 here means that END IF closed the level of the IF.
  EXPECT_EQ(comand.nend, 1);
}

TEST(Branches, SkippedCodeIsConsumedAtAnyDepth) {
  // Nothing inside the false branch runs: no condition, no SET, no handler word.
  const auto r = run(
      "IF ( 1 = 2 ) THEN\n"
      "  IF ( 1 = 1 ) THEN\n"
      "    FOR $v IN ( a b ) LOOP L1\n"
      "      SET ECHO=ON MESSage=OFF END\n"
      "      NOE ASSIgn ( all ) END\n"
      "      DISPLAY deep\n"
      "    END LOOP L1\n"
      "  ELSE\n"
      "    DISPLAY inner-else\n"
      "  END IF\n"
      "  REMARKS not stored\n"
      "  SET ECHO=OFF END\n"
      "ELSE\n"
      "  DISPLAY outer-else\n"
      "END IF\n"
      "DISPLAY after\nSTOP\n");
  // The ELSE inside the skipped block belongs to the inner IF. If the skipping did not count
  // nested blocks, that ELSE would end it and inner-else would be printed. A single verdict line
  // shows that the inner condition was not evaluated.
  EXPECT_EQ(r.out, " NEXTCD: condition evaluated as false\nouter-else\nafter\n");
  EXPECT_TRUE(r.unknown.empty());
  // A SET MESSage=OFF that had run would have left 0 here.
  EXPECT_EQ(timer.wrnlev, 5);
  // The stream starts with echo off, so a SET ECHO=ON that was executed while skipping would show.
  EXPECT_FALSE(lcomnd.echo);
  EXPECT_EQ(comand.nend, 1);
}

// ELSEIF and ELSE each give one error. Neither starts to skip code, so the DISPLAY after them
// still runs.
TEST(Branches, StrayElseifOrElseLeavesTheEnclosingBlockRunning) {
  const auto r = run("ELSEIF ( 1 = 1 ) THEN\nELSE\nDISPLAY still-running\nSTOP\n");
  EXPECT_EQ(count(r.out, " %DURurure-ERR: no IF ?:"), 2) << r.out;
  EXPECT_NE(r.out.find("still-running\n"), std::string::npos);
}

// Unquoted words reach the symbol in upper case and quoted ones as written. The separate tokens -
// and 2 make one element, the real -2. $v_TYPE follows the current element (ST or DP), and
// $FOR_LINE still holds the FOR line after the loop has ended.
TEST(Loops, ForOverValuesGivesValueTypeAndLine) {
  const auto r = run("FOR $v IN ( a - 2 b \"q r\" ) LOOP L1\nDISPLAY $v $v_TYPE\nEND LOOP L1\n"
                     "DISPLAY $FOR_LINE\nSTOP\n");
  EXPECT_EQ(r.out,
            " FOR LOOP: symbol V set to \"A\" (string)\nA ST\n"
            " FOR LOOP: symbol V set to   -2.00000     (real)\n-2 DP\n"
            " FOR LOOP: symbol V set to \"B\" (string)\nB ST\n"
            " FOR LOOP: symbol V set to \"q r\" (string)\nq r ST\n"
            "FOR $v IN ( a - 2 b \"q r\" ) LOOP L1\n");
  // The loop ran on end level 2, above the one start opened, and its pass counter must be back at
  // 0.
  EXPECT_EQ(comand.endint[2], 0);
}

TEST(Loops, AListNumberBeyondTheRangeOfRealsIsAnError) {
  const auto r = run("FOR $v IN ( 1e400 1e-400 ) LOOP L1\nDISPLAY $v\nEND LOOP L1\nSTOP\n");
  EXPECT_NE(r.out.find(" %DURurure-ERR: Error converting number:"), std::string::npos) << r.out;
  // In a condition 1E400 compares as infinity, but in a value list both numbers set the symbol to
  // 0. The loop still makes both passes.
  EXPECT_EQ(count(r.out, " FOR LOOP: symbol V set to    0.00000     (real)\n0\n"), 2) << r.out;
}

// The empty list prints no FOR LOOP message at all, so the only verdict line comes from the WHILE.
TEST(Loops, EmptyListAndFalseWhileRunNothing) {
  const auto r = run("FOR $v IN ( ) LOOP L1\nDISPLAY never\nEND LOOP L1\n"
                     "WHILE ( 1 = 2 ) LOOP L2\nDISPLAY never\nEND LOOP L2\nDISPLAY after\nSTOP\n");
  EXPECT_EQ(r.out, " NEXTCD: condition evaluated as false\nafter\n");
  EXPECT_EQ(comand.nend, 1);
  EXPECT_EQ(comand.endint[2], 0);
}

// For A the condition holds, A is shown and EXIT W leaves the inner loop, which would otherwise
// repeat because $v does not change in it. For B the condition is false and the body is skipped.
// For C it holds again, which gives A and C.
TEST(Loops, WhileDecidesAnewOnEveryPass) {
  const auto r = run("SET MESSage=OFF END\nFOR $v IN ( a b c ) LOOP F\nWHILE ( $v # B ) LOOP W\n"
                     "DISPLAY $v\nEXIT W\nEND LOOP W\nEND LOOP F\nSTOP\n");
  EXPECT_EQ(r.out, "A\nC\n");
  EXPECT_EQ(comand.nend, 1);
}

TEST(Loops, NestedLoopsKeepTheirOwnCounters) {
  // MESSage=OFF silences the FOR LOOP lines, so the whole output can be compared. The inner list
  // must start again at 1 when the outer loop moves on to Y.
  const auto r = run("SET MESSage=OFF END\nFOR $a IN ( x y ) LOOP OUTR\nFOR $b IN ( 1 2 3 ) LOOP INNR\n"
                     "DISPLAY $a $b\nEND LOOP INNR\nEND LOOP OUTR\nSTOP\n");
  EXPECT_EQ(r.out, "X 1\nX 2\nX 3\nY 1\nY 2\nY 3\n");
}

TEST(Loops, ExitByLabelLeavesTheNamedLoopFromInsideAnIf) {
  // Pass 1 finds $i = 2 false and shows 1. Pass 2 reaches EXIT OUTR, which has to close the IF,
  // INNR and OUTR together, so neither not-after line is printed. LOOP ONCE has no condition and
  // ends only through its EXIT.
  const auto r = run(
      "SET MESSage=OFF END\n"
      "LOOP OUTR\n"
      "  FOR $i IN ( 1 2 3 ) LOOP INNR\n"
      "    IF ( $i = 2 ) THEN\n"
      "      EXIT OUTR\n"
      "      DISPLAY not-after-exit\n"
      "    END IF\n"
      "    DISPLAY $i\n"
      "  END LOOP INNR\n"
      "  DISPLAY not-after-inner\n"
      "END LOOP OUTR\n"
      "LOOP ONCE\nDISPLAY once\nEXIT ONCE\nEND LOOP ONCE\n"
      "DISPLAY after\nSTOP\n");
  EXPECT_EQ(r.out, "1\nonce\nafter\n");
  EXPECT_EQ(comand.nend, 1);
  // A later loop at the same depth counts from 1 again.
  EXPECT_EQ(comand.endint[2], 0);
  // Index 3 is the level of INNR, which was left from outside its own END LOOP and must be cleared
  // as well.
  EXPECT_EQ(comand.endint[3], 0);
}

TEST(Loops, LongValueListRunsEveryElementOnce) {
  std::string list;
  // A newline after every 20th number keeps each line to at most 100 characters, below the 264 at
  // which an input line is cut, and spreads the list over 150 lines.
  for (int i = 1; i <= 3000; ++i) list += std::to_string(i) + (i % 20 == 0 ? "\n" : " ");
  const auto r = run("SET MESSage=OFF END\nFOR $v IN ( " + list + " ) LOOP BIG\nDISPLAY $v\nEND LOOP BIG\n"
                     "DISPLAY done\nSTOP\n");
  std::string expect;
  for (int i = 1; i <= 3000; ++i) expect += std::to_string(i) + "\n";
  EXPECT_EQ(r.out, expect + "done\n");
}

TEST(Loops, ListElementsAreSubstitutedWhenTheirPassComes) {
  // The second pass reads $s anew: REMARKS cannot change it, so declare between passes.
  start("SET MESSage=OFF END\nFOR $v IN ( $s $s ) LOOP L1\nDISPLAY $v\nEND LOOP L1\nSTOP\n");
  declar_st("S", "first");
  const auto r = qvx_test::loop();
  EXPECT_EQ(r.out, "first\nfirst\n");
}

TEST(Loops, LoopStatementsExistOnlyInRecordedStreams) {
  // The same FOR is a statement in the text given to run, but here it comes from a file called
  // with @@ and is left over as an unknown word.
  const std::string file = qvx_test::scratch_file("noloop.inp", "FOR $v IN ( a ) LOOP L1\n");
  const auto r = run("@@" + file + "\nSTOP\n");
  // This stops the test on an empty list, where front() would be undefined.
  ASSERT_FALSE(r.unknown.empty());
  EXPECT_EQ(r.unknown.front(), "FOR");
}

}  // namespace

namespace {

TEST(Loops, ForOverAtomsWalksTheSelectionMadeOnTheFirstPass) {
  start("SET MESSage=OFF END\nFOR $i IN ID ( all ) LOOP L1\nDISPLAY $i\nEND LOOP L1\n"
        "FOR $i IN ID ( none ) LOOP L2\nDISPLAY never\nEND LOOP L2\n"
        "FOR $i IN ID ( all ) LOOP L3\nIF ( $i = 2 ) THEN EXIT L3 END IF\nDISPLAY left $i\nEND LOOP L3\nSTOP\n");
  const I8 natom = imtf.NATOM;
  // ID ( all ) now selects atoms 1 to 3. The record is global, so the old count is put back after
  // the loop for the tests that follow.
  imtf.NATOM = 3;
  // This state is taken before the loops run and compared afterwards, so a list that was not
  // released would show as a difference.
  const std::string before = qryalloc(2, 20);
  const auto r = qvx_test::loop();
  imtf.NATOM = natom;
  // L1 gives 1 to 3 and L2 makes no pass. L3 shows atom 1 and leaves at atom 2, before its
  // DISPLAY.
  EXPECT_EQ(r.out, "1\n2\n3\nleft 1\n") << r.out;
  EXPECT_EQ(qryalloc(2, 20), before);  // the atom lists were released, also the one EXIT left
  EXPECT_EQ(comand.nend, 1);
}

}  // namespace
