#pragma once
// Parameter lists of DEFINE, module files and procedures.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// The five kinds of list, each with its prompt: 1 module call, 2 module head,
// 3 DEFINE, 4 procedure call, 5 procedure declaration.
std::string_view defmodeprompt(int mode);

// Reads one list from just after its "(" to the matching ")". abort: the list
// held "*"; error: anything failed. The set scope and the tagging scope are
// the caller's to set.
void defmacset(bool& abort, bool& error, int mode);
// Next word with the prompt of the mode (the "(" that opens a list).
void defnextw2(int mode);
// True when the current word is the unquoted one-character word c.
bool defisword(char c);

// Called right after a command file whose first word is MODULE or MACRO was
// opened as a new stream: reads its declaration list and the call list and
// leaves the streams ready to read the module's body.
void module();

// DEFINE ( ... ) with DEFINE as the current word.
void defdefine();
// MODULE or MACRO met as a statement (a module expansion replayed from the
// loop buffer): reads both lists from the stream.
void defmodstmt();

}  // namespace qvx
