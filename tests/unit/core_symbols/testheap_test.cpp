// TEST HEAP: the block allocates what ALLOcate= asks, with the heap's debugging
// line, frees what FREE names, and gives the message level back.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/testheap.hpp"
#include "engine/core/tokenizer.hpp"
#include "sym_fixture.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qvx {
namespace {

using TestHeap = SymFixture;

TEST_F(TestHeap, AllocatesFreesAndRestoresTheMessageLevel) {
  const I8 before = heap_counter(2);
  feed("ALLOcate=10 ALLO 3 BOGUS END NEXT\n");
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();  // the blocks stay allocated by design: TEST HEAP frees only on request
#endif
  tsthep();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  std::string o = out();
  EXPECT_TRUE(std::regex_search(
      o, std::regex(" ALLHP: delem= +10 dbytes= +80 doverh= +16 total= +[0-9]+ overh= +[0-9]+\n")))
      << o;
  EXPECT_NE(o.find(" %TESTHP-ERR: unrecognized command:"), std::string::npos);
  EXPECT_EQ(heap_counter(2), before + 80 + 24);
  EXPECT_EQ(timer.wrnlev, 5);
  EXPECT_FALSE(lcomnd.done);
  nextwd("T>");
  EXPECT_EQ(curwd(), "NEXT");

  // FREE takes a block back by its pointer and length.
  I8 p = allhp(4);
  feed("FREE " + std::to_string(p) + " 4 FREE x 4 END\n");
  const I8 held = heap_counter(2);
  tsthep();
  EXPECT_EQ(heap_counter(2), held - 32);
  EXPECT_NE(out().find("integer number expected"), std::string::npos);  // nothing freed for "x"
}

}  // namespace
}  // namespace qvx
