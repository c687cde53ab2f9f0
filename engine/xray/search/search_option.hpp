#pragma once
// One option value of a search statement read into its setting.
#include <string>
#include <string_view>

#include "engine/core/block.hpp"
#include "engine/core/records.hpp"

namespace qvx {

// The readers store 0 after a malformed value; the setting keeps its value.
// False when the value was refused.
template <class T>
bool search_option(std::string_view prompt, T& v, void (*read)(std::string_view, T&)) {
  lcomnd.qerror = false;
  T x = v;
  read(prompt, x);
  if (lcomnd.qerror) return false;
  v = x;
  return true;
}

// The block of a search statement up to its END: option() takes the words it
// knows (true) after the common statements had theirs; any other word goes to
// chkend, and the search runs once the block is closed.
template <class Option, class Run>
void search_block(std::string_view prompt, Option option, Run run) {
  run_block(prompt, option);
  run();
}

// A count that must not be negative, refused under the block's prompt where it is read.
void search_count(std::string_view block, std::string_view prompt, I8& v);
// SYMBol=: the prefix of the symbols a search publishes, upper-cased; an empty word gives a blank.
void search_symbol(std::string& v);

}  // namespace qvx
