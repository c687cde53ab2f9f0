// HELP: library directory from QVX_HELPLIB, framing and line cleanup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/core/help.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"

namespace qvx {
namespace {

// Runs qvxhelp on a temporary library directory holding one topic file and compares the captured
// standard output with exact text. SetUp creates the file and calls vopen with $$INITIAL$$ before
// each case; the case sets QVX_HELPLIB and calls run. TearDown unsets the variable, so no case
// inherits another's library.
class Help : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/qvx-help-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // Covers a blank line, blanks on both sides of a word and a last line without a newline; only
    // the trailing blanks are dropped in the output.
    std::ofstream(dir + "/qvx-noe") << "NOE statement\n\n  indented   \nlast";
    I8 e = 0;
    vopen(0, "$$INITIAL$$", "", "", e);
    timer.wrnlev = 5;
  }
  void TearDown() override {
    ::unsetenv("QVX_HELPLIB");
    std::system(("rm -rf " + dir).c_str());
  }
  std::string run(const char* topic) {
    ::testing::internal::CaptureStdout();
    qvxhelp(topic);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(Help, PrintsTheTopicFileFramed) {
  const std::string text =
      " ASSFIL: file qvx-noe opened.\n \n NOE statement\n \n   indented\n last\n \n";
  for (const std::string& lib : {dir, dir + "/"}) {
    ::setenv("QVX_HELPLIB", lib.c_str(), 1);
    EXPECT_EQ(run("qvx-noe"), text) << lib;
  }
  // The unit is closed again afterwards.
  for (I8 u = 1; u <= MAXUNIT; ++u) {
    // Units 5 and 6 are the standard streams, which stay open.
    if (u == 5 || u == 6) continue;
    EXPECT_EQ(iochan[u], 0) << u;
  }
  timer.wrnlev = 10;
  EXPECT_EQ(run("qvx-noe").rfind(" QVX-HELP: Help library is " + dir + "/\n", 0), 0u);
}

TEST_F(Help, MissingLibraryOrTopic) {
  EXPECT_EQ(run("qvx"), " %QVX-HELP-ERR: QVX_HELPLIB undefined\n");
  ::setenv("QVX_HELPLIB", "   ", 1);
  EXPECT_EQ(run("qvx"), " %QVX-HELP-ERR: QVX_HELPLIB undefined\n");
  ::setenv("QVX_HELPLIB", dir.c_str(), 1);
  EXPECT_EQ(run("qvx"),
            " %QVX-HELP-ERR: Help library file does not exist\n %QVX-HELP-ERR: check " + dir + "/qvx\n");
}

}  // namespace
}  // namespace qvx
