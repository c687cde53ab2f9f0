// Statements that take a selection through the command language: FOR ... IN ID.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/endstack.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "selection_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {
namespace {

// Plays the part of the main program's command loop. The end level has to be pushed before the
// first word is read; each word then goes to miscom, and only an END that miscom did not use
// reaches chkend. The done flag is ignored, so the run goes on until the stream is exhausted, with
// 10000 words as the limit.
std::string run_loop(const std::string& text) {
  feed(text);
  qvx::pusend("DURurure>");
  testing::internal::CaptureStdout();
  for (int guard = 0; guard < 10000; ++guard) {
    qvx::nextwd("DURurure>");
    if (qvx::lcomnd.qeof) break;
    bool used = false;
    qvx::miscom("DURurure>", used);
    if (!used && qvx::wd4("END")) {  // END closes the loop level, as in the main program
      bool done = false;
      qvx::chkend("DURurure>", done);
    }
  }
  return testing::internal::GetCapturedStdout();
}

TEST(ForInId, WalksTheSelectedAtomsInOrder) {
  build_peptide();
  const std::string out = run_loop(
      "FOR $a IN ID ( name CA or segid B and hydrogen ) LOOP L1\nDISPLAY atom $a\nEND LOOP L1\n");
  EXPECT_NE(out.find(" SELRPN:      4 atoms have been selected out of     12\n"), std::string::npos) << out;
  // Later searches start from this position, so atoms 7, 10 and 11 must appear after atom 2.
  const auto at = out.find("atom 2\n");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("atom 7\n", at), std::string::npos) << out;
  EXPECT_NE(out.find("atom 10\n", at), std::string::npos) << out;
  EXPECT_NE(out.find("atom 11\n", at), std::string::npos) << out;
  EXPECT_EQ(out.find("atom 3\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace qvx_test
