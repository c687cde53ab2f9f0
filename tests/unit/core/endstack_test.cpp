// Statement blocks: actions inherited by nested levels, END closing the
// handler's own level, END IF and END LOOP, the capacity and the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "tests/unit/support/command_stream.hpp"

using namespace qvx;
using qvx_test::feed;

namespace {

// Takes exactly four characters, so the comparisons below include the padding blanks, as in "GO
// ", and do not depend on a terminator.
std::string act(I8 level) { return std::string(ccomnd.endact[level], 4); }

TEST(EndStack, LevelInsideSkippedCodeIsAlwaysSkipped) {
  feed("");
  pusend("DURurure>");
  pusend("IF");
  pusact("SCAN");
  pusend("NOE>");
  // Level 2 is scanning, so the level pushed inside it starts as SKIP, and the GO requested next
  // cannot override that.
  EXPECT_EQ(act(3), "SKIP");
  pusact("GO  ");
  EXPECT_EQ(act(3), "SKIP");
  EXPECT_FALSE(block_go());
  // Dropping the count by hand makes level 1 the top again, with no END processing for levels 2
  // and 3.
  comand.nend = 1;
  pusact("SKIP");
  EXPECT_EQ(act(1), "SKIP");  // level 1 takes what it is given
}

TEST(EndStack, EndClosesTheHandlerLevelAndEndIfTheIfLevel) {
  feed("end\nend if\n");
  testing::internal::CaptureStdout();
  pusend("DURurure>");
  pusend("IF");
  pusend("NOE>");
  bool done = false;
  nextwd("NOE>");
  chkend("NOE>", done);
  EXPECT_TRUE(done);
  EXPECT_EQ(comand.nend, 2);
  // Cleared so that the second check can show that closing an IF level leaves the flag alone; only
  // closing the handler's own level sets it.
  done = false;
  nextwd("DURurure>");
  chkend("DURurure>", done);
  EXPECT_FALSE(done);
  EXPECT_EQ(comand.nend, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("-ERR"), std::string::npos);
}

// The open level is an IF, so END needs IF after it. Here IF is the first word of the next line
// and must not complete the END, so both levels stay open.
TEST(EndStack, EndAtLineEndInsideIfLeavesTheNextLineAlone) {
  feed("end\nif\n");
  testing::internal::CaptureStdout();
  pusend("DURurure>");
  pusend("IF");
  bool done = false;
  nextwd("T>");
  chkend("T>", done);
  EXPECT_EQ(comand.nend, 2);
  nextwd("T>");
  EXPECT_EQ(curwd(), "IF");  // pushed back, read again as a new statement
  testing::internal::GetCapturedStdout();
}

TEST(EndStack, LoopEndsAndTheirErrors) {
  struct Case {
    const char* input;
    const char* action;
    I8 nend_after;
    const char* error;  // "" for none
  };
  // A wrong label is reported but still closes the loop, leaving one level. END IF is the wrong
  // kind of end for a LOOP level, so it is reported and both levels stay open.
  const Case cases[] = {
      {"end loop main\n", "SKIP", 1, ""},
      {"end loop other\n", "SKIP", 1, " %T-ERR: wrong LOOP-label:"},
      {"end if\n", "GO  ", 2, " %T-ERR: END LOOP expected:"},
  };
  for (const Case& c : cases) {
    feed(c.input);
    testing::internal::CaptureStdout();
    pusend("DURurure>");
    pusend("LOOP");
    pusact(c.action);
    bool done = false;
    nextwd("T>");
    chkend("T>", done);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(comand.nend, c.nend_after) << c.input;
    if (*c.error) {
      EXPECT_NE(out.find(c.error), std::string::npos) << c.input;
    } else {
      EXPECT_EQ(out.find("-ERR"), std::string::npos) << c.input;
    }
  }
}

// FIRST shares the line with LOOP, so the replay has to resume at the keyword and not at the start
// of the line: the word after each END LOOP is LOOP, never FIRST.
TEST(EndStack, EndLoopOfARunningLoopReplaysItsLinesFromTheBuffer) {
  feed("first loop main\nbody\nend loop main\nafter\n");
  testing::internal::CaptureStdout();
  pusend("DURurure>");
  nextwd("T>");
  nextwd("T>");
  ASSERT_EQ(curwd(), "LOOP");
  pusend("LOOP");
  std::vector<std::string> words;
  bool done = false;
  for (int pass = 0; pass < 2; ++pass) {
    nextwd("T>");  // MAIN
    nextwd("T>");
    words.push_back(std::string(curwd()));
    // Reads only END; chkend takes LOOP and MAIN itself.
    nextwd("T>");
    chkend("T>", done);  // END LOOP MAIN: back to the loop keyword
    nextwd("T>");
    words.push_back(std::string(curwd()));
    // The repeated LOOP keyword is handled like a new statement, so its level is pushed again
    // before the second pass. The test ends after that pass and needs no further level.
    if (pass == 0) pusend("LOOP");
  }
  testing::internal::GetCapturedStdout();
  // The second pass reads the recorded lines; the file was read once.
  EXPECT_EQ(words, (std::vector<std::string>{"BODY", "LOOP", "BODY", "LOOP"}));
  // The three lines are those from the loop statement to END LOOP; reading the body again from the
  // file would have raised the count.
  EXPECT_EQ(comand.bufwr, 3);
  EXPECT_FALSE(done);
}

// A loop whose END LOOP is the n-th line after the loop statement; true when
// the loop keyword is read again.
bool loop_restarts(int n) {
  // The stream has n + 1 lines, n - 1 of them x. For n = 65535 that is 65534 body lines and 65536
  // lines in all, and one more is already too many.
  std::string text = "loop main\n";
  for (int i = 1; i < n; ++i) text += "x\n";
  text += "end loop main\n";
  feed(text);
  testing::internal::CaptureStdout();
  pusend("DURurure>");
  nextwd("T>");
  pusend("LOOP");
  nextwd("T>");
  bool done = false;
  for (;;) {
    nextwd("T>");
    // The end-of-input test keeps a lost END from turning this into an endless loop.
    if (wd4("END") || lcomnd.qeof) break;
  }
  chkend("T>", done);
  // Nothing follows the loop in the stream, so without a restart this reads the END supplied at
  // end of input and the result is false.
  nextwd("T>");
  testing::internal::GetCapturedStdout();
  return curwd() == "LOOP";
}

TEST(EndStack, LongestLoopThatTheBufferHoldsRestarts) { EXPECT_TRUE(loop_restarts(65535)); }

// The statement runs in a child process, so neither the changed abort level nor the full buffer
// reaches later tests. Status 3 would show that the loop was accepted.
TEST(EndStackDeath, LoopLongerThanTheBufferStopsWhateverTheAbortLevel) {
  EXPECT_EXIT(
      {
        timer.bomlev = -6;
        loop_restarts(65536);
        std::exit(3);  // not reached: the BUFMAX error stops the run
      },
      testing::ExitedWithCode(1), "");
}

TEST(EndStack, UnknownWordIsReportedUnlessTheBlockIsDone) {
  feed("bogus\n");
  testing::internal::CaptureStdout();
  pusend("DURurure>");
  bool done = false;
  nextwd("T>");
  // The report takes its name from the prompt passed here, not from the open level. The second
  // call sees the same word with done set and adds neither output nor an error count.
  chkend("NOE>", done);
  done = true;
  chkend("NOE>", done);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " %NOE-ERR: unrecognized command:\n bogus \n ^^^^^\n");
  EXPECT_EQ(comand.nerror, 1);
}

TEST(EndStack, PriendReport) {
  feed("");
  testing::internal::CaptureStdout();
  priend();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  pusend("DURurure>");
  pusend("IF");
  pusact("SCAN");
  testing::internal::CaptureStdout();
  priend();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " PRIEND:    2 levels not terminated\n"
            "             LEVEL=   1 KEY=DURurure>        ACTION=GO  \n"
            "             LEVEL=   2 KEY=IF               ACTION=SCAN\n");
  comand.nend = -1;
  testing::internal::CaptureStdout();
  priend();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " %PRIEND-ERR: level underflow. LEVEL=  -1\n");
}

TEST(EndStackDeath, FullStackStopsWhateverTheAbortLevel) {
  EXPECT_EXIT(
      {
        feed("");
        timer.bomlev = -6;
        for (int i = 0; i < 50; ++i) pusend("B>");
        std::fprintf(stderr, "fifty open\n");
        pusend("B>");
      },
      testing::ExitedWithCode(1), "fifty open");
}

}  // namespace
