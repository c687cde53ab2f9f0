#pragma once
// Runs structure statements from a text as the main program would: STRUcture
// and WRITe go to their handlers, every other word to the common statements.
#include <string>

namespace qvx_test {

// Fresh command-language state (the store is kept), then the text as the
// command stream; returns standard output.
std::string run(const std::string& text);
// Path of a scratch file with the given contents.
std::string scratch_file(const std::string& name, const std::string& text);
std::string slurp(const std::string& path);
int count(const std::string& hay, const std::string& needle);

}  // namespace qvx_test
