#pragma once
// The statement loop of every block: one frame instead of a copy per handler.
#include <string_view>
#include <utility>

#include "engine/core/endstack.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

// Reads the next word of the block opened with prompt and offers it to the
// common statements first; true when none took it, so the caller's own
// keywords (and chkend) get it.
inline bool own_block_word(std::string_view prompt) {
  nextwd(prompt);
  bool used = false;
  miscom(prompt, used);
  return !used;
}

// Runs the block opened with prompt to its END. `word` gets each word the
// common statements did not take and returns false for one it does not know,
// which chkend then judges under end_prompt (END closes the block, anything
// else is an error). A few blocks report under another prompt than the one
// they read with, which their messages keep.
template <class Word>
void run_block(std::string_view prompt, std::string_view end_prompt, Word&& word) {
  pusend(prompt);
  while (!lcomnd.done) {
    if (own_block_word(prompt) && !word()) chkend(end_prompt, lcomnd.done);
  }
  lcomnd.done = false;
}

template <class Word>
void run_block(std::string_view prompt, Word&& word) {
  run_block(prompt, prompt, std::forward<Word>(word));
}

// The block of a statement that takes no common statements (no SET, IF or
// loops inside it): each word goes straight to `word`, then to chkend.
template <class Word>
void run_bare_block(std::string_view prompt, Word&& word) {
  pusend(prompt);
  while (!lcomnd.done) {
    nextwd(prompt);
    if (!word()) chkend(prompt, lcomnd.done);
  }
  lcomnd.done = false;
}

}  // namespace qvx
