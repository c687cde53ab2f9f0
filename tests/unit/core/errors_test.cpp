// Error reports: the dsperr marker line, wrndie's mode lines and abort
// decision, the input-error limit, and the exit status of a fatal stop.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "tests/unit/support/command_stream.hpp"

using namespace qvx;
using qvx_test::feed;

namespace {

std::string report(std::string_view prompt, const std::string& line, int words) {
  feed(line + "\n");
  testing::internal::CaptureStdout();
  for (int i = 0; i < words; ++i) nextwd("T>");
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  dsperr(prompt, "bad value");
  return testing::internal::GetCapturedStdout();
}

TEST(Dsperr, MarksTheCurrentWordAndDropsTheClosingAngle) {
  EXPECT_EQ(report("SET>", "X FOO =1", 2), " %SET-ERR: bad value:\n X FOO \n   ^^^\n");
  // A prompt without ">" is printed whole; a one-character word at position 1 gets one mark.
  EXPECT_EQ(report("NEXTCD", "( a", 1), " %NEXTCD-ERR: bad value:\n ( \n ^\n");
  // A quoted word is marked up to its closing quote.
  EXPECT_EQ(report("T>", "\"a b\" c", 1), " %T-ERR: bad value:\n \"a b\" \n ^^^^^\n");
}

struct ModeCase {
  I8 bomlev;
  const char* mode;
};

TEST(Wrndie, ModeLineAndWarningsThatReturn) {
  const ModeCase cases[] = {{-6, "OFF"}, {-5, "OFF"}, {0, "NORMal"}, {3, "NORMal"}, {5, "ALL"}};
  for (const ModeCase& c : cases) {
    timer.bomlev = c.bomlev;
    testing::internal::CaptureStdout();
    wrndie(10, "ROUT", "text ");  // level 10 is above every abort level here: it returns
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, " %ROUT error encountered: text \n   (QVX is in mode: SET ABORT=" + std::string(c.mode) + " END)\n")
        << c.bomlev;
  }
  timer.bomlev = -6;
  testing::internal::CaptureStdout();
  wrndie(-5, "R", "fatal but off");
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("ABORT mode"), std::string::npos);
  timer.bomlev = 0;
}

TEST(Wrndie, InteractiveFatalErrorWarnsAndReturns) {
  feed("");
  lcomnd.interactive = true;
  testing::internal::CaptureStdout();
  wrndie(-5, "R", "t");
  const std::string out = testing::internal::GetCapturedStdout();
  lcomnd.interactive = false;
  EXPECT_NE(out.find(" WARNING: program encountered a fatal error.\n"
                     "    However, in interactive mode, program execution\n"
                     "    will continue.  Proceed at your own risk.\n"),
            std::string::npos);
}

using WrndieDeath = testing::Test;

TEST(WrndieDeath, BatchAbortStopsWithStatusOne) {
  struct Stop {
    I8 bomlev, level;
  };
  // Default: level 0 stops; ALL: level 5 stops; BOMBlevel=-2: level -2 stops.
  for (const Stop s : {Stop{0, 0}, Stop{5, 5}, Stop{-2, -2}}) {
    EXPECT_EXIT(
        {
          feed("");
          timer.bomlev = s.bomlev;
          wrndie(s.level, "R", "t");
        },
        testing::ExitedWithCode(1), "")
        << s.bomlev;
  }
}

// A missing statement stops a batch run at any abort level; at a terminal the
// run goes on after the line.
TEST(NotAvailable, StopsBatchRunsAndWarnsAtATerminal) {
  feed("");
  lcomnd.interactive = true;
  testing::internal::CaptureStdout();
  not_available("XANGle");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " %XANG-ERR: XANGle is not available in this build\n");
  lcomnd.interactive = false;
  EXPECT_EXIT(
      {
        timer.bomlev = -5;
        not_available("READ TRAJectory");
      },
      testing::ExitedWithCode(1), "");
}

TEST(WrndieDeath, HundredthInputErrorIsFatal) {
  EXPECT_EXIT(
      {
        feed("x\n");
        nextwd("T>");
        for (int i = 0; i < 99; ++i) dsperr("T>", "e");
        std::fprintf(stderr, "survived 99\n");
        dsperr("T>", "e");
      },
      testing::ExitedWithCode(1), "survived 99");
}

TEST(Errors, UnhandledIoErrorEndsWithStatusTwoOnStandardError) {
  EXPECT_EXIT(io_abort("disk full"), testing::ExitedWithCode(2), "qvx: unhandled input/output error: disk full");
}

TEST(Errors, FatalSignalIsNamedOnStandardErrorAndRaisedAgain) {
  EXPECT_EXIT(
      {
        install_signal_handlers();
        std::raise(SIGILL);
      },
      testing::KilledBySignal(SIGILL), "SIGILL.*\nBacktrace:");
}

}  // namespace
