#pragma once
// The atom work area of a restraint or NCS block (its loop is run_block, engine/core/block.hpp).
#include <algorithm>
#include <string_view>

#include "engine/core/block.hpp"
#include "engine/core/heap.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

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
