#pragma once
// The head of every statement loop of the restraint and NCS blocks.
#include <string_view>

#include "engine/core/miscom.hpp"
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

}  // namespace qvx
