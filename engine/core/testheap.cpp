/*
 * Runs the TESTHP> block as a lambda handed to run_bare_block, inside a spell of raised warning
 * level.
 */
#include "engine/core/testheap.hpp"

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

void tsthep() {
  const I8 wrnlev = timer.wrnlev;
  timer.wrnlev = 15;  // the heap operations print their debugging lines
  run_bare_block("TESTHP>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-test-heap");
    } else if (wd4("ALLO")) {
      I8 n = 0;
      nexti("ALLOcate=", n);
      if (!lcomnd.qerror) (void)allhp(n);  // the block stays allocated: the user frees it
    } else if (wd4("FREE")) {
      I8 base = 0, length = 0;
      nexti("FREE (base)=", base);
      // Saves the first read's outcome, so a bad base still blocks frehp whatever the second read
      // leaves in qerror.
      const bool bad = lcomnd.qerror;
      nexti("FREE (length)=", length);
      if (!bad && !lcomnd.qerror) frehp(base, length);
    } else {
      // Tells run_bare_block that the word was none of those handled here.
      return false;
    }
    return true;
  });
  timer.wrnlev = wrnlev;
}

}  // namespace qvx
