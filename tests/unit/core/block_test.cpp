// The block loop: common statements first (not in a bare block), the
// handler's own words, END closing the level, other words reported under the
// block's end prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "tests/unit/support/command_stream.hpp"

using namespace qvx;
using qvx_test::feed;

namespace {

struct BlockRun {
  std::vector<std::string> taken;
  std::string out;
  I8 nend_before = 0;
};

// Runs one block over input; the handler takes ALPHA and DISPLAY.
BlockRun run(const std::string& input, bool bare, const char* end_prompt = "T>") {
  feed(input);
  BlockRun r;
  r.nend_before = comand.nend;
  auto word = [&] {
    if (!wd4("ALPH") && !wd4("DISP")) return false;
    r.taken.emplace_back(curwd());
    return true;
  };
  testing::internal::CaptureStdout();
  if (bare) run_bare_block("T>", word);
  else run_block("T>", end_prompt, word);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

TEST(Block, CommonStatementsComeFirstExceptInABareBlock) {
  struct Case {
    bool bare;
    std::vector<std::string> taken;
    const char* seen;  // in the output
  };
  // In a bare block DISPLAY is the handler's word and HELLO an unknown one.
  const Case cases[] = {{false, {"ALPHA"}, "hello"}, {true, {"ALPHA", "DISPLAY"}, "unrecognized command"}};
  for (const Case& c : cases) {
    const BlockRun r = run("alpha\ndisplay hello\nend\nafter\n", c.bare);
    EXPECT_EQ(r.taken, c.taken) << c.bare;
    EXPECT_NE(r.out.find(c.seen), std::string::npos) << r.out;
    if (!c.bare) {
      EXPECT_EQ(r.out.find("-ERR"), std::string::npos) << r.out;
    }
    EXPECT_EQ(comand.nend, r.nend_before) << c.bare;
    EXPECT_FALSE(lcomnd.done) << c.bare;
    nextwd("T>");
    EXPECT_EQ(curwd(), "AFTER") << c.bare;  // END closed the block and nothing past it was read
  }
}

TEST(Block, UnknownWordIsReportedUnderTheEndPrompt) {
  const BlockRun r = run("beta\nend\n", false, "OTHER>");
  EXPECT_NE(r.out.find("%OTHER-ERR"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("unrecognized command"), std::string::npos);
  EXPECT_EQ(comand.nend, r.nend_before);
}

}  // namespace
