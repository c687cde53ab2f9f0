#pragma once
// Runs structure statements from a text as the main program would: STRUcture
// and WRITe go to their handlers, every other word to the common statements.
#include <string>

#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

// Fresh command-language state (the store is kept), then the text as the
// command stream; returns standard output.
std::string run(const std::string& text);

}  // namespace qvx_test
