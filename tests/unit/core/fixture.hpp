#pragma once
// A command stream from a string: the text becomes stream level 1 in place of
// standard input, so the tokenizer and the block routines run as in a script.
// Superseded by tests/unit/support/command_stream.hpp (library
// qvx_test_support); kept for the test programs that still compile this copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx_test {

// Writes text to a scratch file and makes it the command stream (echo off).
void feed(const std::string& text);
// Path of a scratch file with the given contents (kept until the process ends).
std::string scratch_file(const std::string& name, const std::string& text);
// Every word up to the end of input; a quoted word is shown as "q:" + word.
std::vector<std::string> all_words();

}  // namespace qvx_test
