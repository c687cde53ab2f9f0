#pragma once
// The statement loop of every restraint and NCS block.
#include <algorithm>
#include <string_view>

#include "engine/core/endstack.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/store.hpp"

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
// which chkend then judges (END closes the block, anything else is an error).
template <class Word>
void run_block(std::string_view prompt, Word&& word) {
  pusend(prompt);
  while (!lcomnd.done) {
    if (own_block_word(prompt) && !word()) chkend(prompt, lcomnd.done);
  }
  lcomnd.done = false;
}

// One integer per atom on the heap for a block's selections, given back when
// the block ends, also when an error unwinds it.
class AtomWork {
 public:
  AtomWork() : words_(integ4(std::max<I8>(imtf.NATOM, 1))), p_(allhp(words_)) {}
  ~AtomWork() { frehp(p_, words_); }
  AtomWork(const AtomWork&) = delete;
  AtomWork& operator=(const AtomWork&) = delete;
  I8* data() { return hp<I8>(p_); }

 private:
  I8 words_;
  I8 p_;
};

}  // namespace qvx
