#pragma once
// Runs a command text through the common statements as the top-level loop
// does, with the text as stream level 1 (echo off), and returns what it printed.
#include <string>

#include "tests/unit/support/command_stream.hpp"

namespace par_test {

struct Run {
  std::string out;      // standard output
  std::string unknown;  // words no common statement took, one per line
};

Run run(const std::string& text);
// Writes a scratch file and returns its path.
std::string scratch(const std::string& name, const std::string& text);
using qvx_test::count;

}  // namespace par_test
