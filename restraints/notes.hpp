#pragma once
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::restraints {

// Notes: a line on standard error telling the user what a command did with
// input it could not take as it stands, while the run still succeeds and its
// output stays what the command makes. Every note goes through note(), so that
// they all read alike.

// "Note: " + text + newline.
void note(std::ostream& err, std::string_view text);

// "left out <n> <what>[s] of <file>[ <why>] (names <a>, <b>, ...)": what went,
// why, and by which residue names the user can find it. Nothing when n is 0.
// A blank name is written as "" so that it still shows in the list.
void note_left_out(std::ostream& err, std::size_t n, std::string_view what, const std::string& file,
                   std::string_view why, const std::vector<std::string>& names);

}  // namespace vorlane::restraints
