#pragma once
// Runs a command text as the engine's top-level statement loop does: every
// word is offered to miscom, and the words it leaves are collected, as the
// main program would report them.
#include <string>
#include <vector>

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
// Path of a scratch file with the given contents.
std::string scratch_file(const std::string& name, const std::string& text);
// Number of occurrences of needle in hay.
int count(const std::string& hay, const std::string& needle);

}  // namespace qvx_test
