#pragma once
// A command stream from a string: the text becomes stream level 1 in place of
// standard input, so the tokenizer, the block routines and the statement loop
// run as in a script.
#include <functional>
#include <string>
#include <vector>

namespace qvx_test {

// Scratch directory of this test process (created on first use, kept).
std::string scratch_dir();
// Path of a scratch file with the given contents (kept until the process ends).
std::string scratch_file(const std::string& name, const std::string& text);
// Whole contents of a file ("" when it cannot be read).
std::string slurp(const std::string& path);
// Number of non-overlapping occurrences of needle in hay.
int count(const std::string& hay, const std::string& needle);

// Fresh command-language state: every file unit from 7 up closed, the parser
// and its symbols reinitialised. The output unit is opened once per process.
void fresh_parser();
// Writes text to a scratch file and makes it stream level 1 (echo off).
void open_stream(const std::string& text);
// fresh_parser + open_stream.
void feed(const std::string& text);

// The value of a $-symbol, NaN when it is not defined.
double symbol_value(const std::string& name);
// The text a $-symbol substitutes to, "<none>" when it is not defined.
std::string symbol_text(const std::string& name);
// Whether out holds line as one whole line.
bool has_line(const std::string& out, const std::string& line);

// Every word up to the end of input; a quoted word is shown as "q:" + word.
std::vector<std::string> all_words();

// The top-level statement loop over the current stream, up to STOP or its end,
// with standard output captured and returned. Each word goes first to the
// common statements, then to `own` (an area's statements; returns whether it
// took the word); END closes IF and loop levels; every other word goes to
// `unknown`, as the main program would report it.
using OwnStatements = std::function<bool()>;
using UnknownWord = std::function<void(const std::string&)>;
std::string statement_loop(const OwnStatements& own, const UnknownWord& unknown, int max_words = 100000);

}  // namespace qvx_test
