#pragma once
// Runs a command text as the engine's top-level statement loop does: every
// word is offered to miscom, and the words it leaves are collected, as the
// main program would report them.
#include <string>
#include <vector>

#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

struct Run {
  std::string out;                   // standard output
  std::vector<std::string> unknown;  // words that no common statement took
};

// Fresh command-language state, then the text as stream level 1 (echo off).
void start(const std::string& text);
// Runs the statement loop over the current stream up to STOP or its end.
Run loop();
// start + loop.
Run run(const std::string& text);

}  // namespace qvx_test
