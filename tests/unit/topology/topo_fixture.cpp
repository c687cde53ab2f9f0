/*
 * Feeds the text first, then starts the capture and runs the handler, so the returned string holds
 * what the handler printed.
 */
#include "topo_fixture.hpp"

#include <gtest/gtest.h>

#include "engine/core/records.hpp"
#include "engine/structure/rtf.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

std::string run_statement(void (*handler)(), const std::string& text) {
  feed(text);
  testing::internal::CaptureStdout();
  handler();
  return testing::internal::GetCapturedStdout();
}

int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  // Stepping on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

std::string topology(const std::string& text) {
  qvx::rtfini();
  return run_statement(qvx::rtfrdr, text);
}

}  // namespace qvx_test
