// Word and character heap, statistics, self-test and character stack.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/sizes.hpp"
#include "engine/core/records.hpp"

// Under the address sanitizer a refused allocation must come back as a null
// pointer, as it does from the system allocator.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace qvx {
namespace {

class Heap : public ::testing::Test {
 protected:
  void SetUp() override {
    timer.wrnlev = 5;
    timer.bomlev = 0;
    inithp();
  }
};

// Death tests see standard error only; the engine reports on standard output.
#define EXPECT_FATAL(stmt, text) \
  EXPECT_EXIT({ ::dup2(2, 1); stmt; }, ::testing::ExitedWithCode(1), text)

TEST_F(Heap, WordArrayCountersAndRelease) {
  I8 p = allhp(10);
  EXPECT_EQ(heap_counter(1), 80);
  EXPECT_EQ(heap_counter(-1), 16);
  EXPECT_EQ(heap_counter(2), 80);
  EXPECT_EQ(heap_counter(-2), 16);
  frehp(p, 10);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(heap_counter(1), -80);
  EXPECT_EQ(heap_counter(-1), -16);
  EXPECT_TRUE(is0alloc());
  EXPECT_EQ(heap_counter(3), 80);
  EXPECT_EQ(heap_counter(-3), 16);
}

TEST_F(Heap, EmptyBlockIsValid) {
  I8 p = allhp(0);
  EXPECT_NE(p, 0);
  EXPECT_EQ(heap_counter(2), 0);
  EXPECT_EQ(heap_counter(-2), 16);
  frehp(p, 0);
  EXPECT_TRUE(is0alloc());
}

TEST_F(Heap, ResizeKeepsLeadingWords) {
  I8 p = reahp(0, 0, 5);  // allocates
  for (I8 k = 0; k < 5; ++k) hp<R8>(p)[k] = 1.5 * static_cast<R8>(k);
  p = reahp(p, 5, 100000);
  for (I8 k = 0; k < 5; ++k) EXPECT_EQ(hp<R8>(p)[k], 1.5 * static_cast<R8>(k));
  p = reahp(p, 100000, 3);
  for (I8 k = 0; k < 3; ++k) EXPECT_EQ(hp<R8>(p)[k], 1.5 * static_cast<R8>(k));
  EXPECT_EQ(heap_counter(2), 24);
  frehp(p, 3);
  EXPECT_TRUE(is0alloc());
}

TEST_F(Heap, SizeHelpersOverAllocateAndMatch) {
  I8 p = allhp(ireal8(7));
  EXPECT_EQ(heap_counter(2), 7 * 2 * 8);
  frehp(p, ireal8(7));
  I8 q = allhp(icplx8(3));
  EXPECT_EQ(heap_counter(2), 3 * 4 * 8);
  frehp(q, icplx8(3));
  EXPECT_TRUE(is0alloc());
}

// Character arrays whose raw address is not a multiple of the element length
// from the base get a pad: negative trailer count, E-1 more overhead, all of it
// returned on release. Several lengths and sizes make both cases occur.
TEST_F(Heap, CharacterArraysWithAndWithoutPad) {
  int padded = 0, unpadded = 0;
  for (I8 len : {3, 5, 7, 80}) {
    for (I8 n = 1; n <= 40; ++n) {
      I8 p = callhp(n, len);
      char* s = chp(p, len);
      hvfyss(s, len, len, n);
      I8 count = 0;
      std::memcpy(&count, s + n * len, sizeof count);
      const I8 over = heap_counter(-2);
      if (count < 0) {
        ++padded;
        EXPECT_EQ(count, -n);
        EXPECT_EQ(over, 16 + len - 1);
      } else {
        ++unpadded;
        EXPECT_EQ(count, n);
        EXPECT_EQ(over, 16);
      }
      // Growing and shrinking keeps the letters, pad or not.
      p = creahp(p, n, n + 37, len);
      EXPECT_EQ(hvfycs(chp(p, len), len, n), 0);
      p = creahp(p, n + 37, 1, len);
      EXPECT_EQ(hvfycs(chp(p, len), len, 1), 0);
      cfrehp(p, 1, len);
      EXPECT_EQ(p, 0);
      ASSERT_TRUE(is0alloc()) << "len " << len << " n " << n;
    }
  }
  EXPECT_GT(padded, 0);
  EXPECT_GT(unpadded, 0);
}

// Blocks may lie below the base records (negative pointers); their elements
// must still start exactly at base + E*P and inside the block.
TEST_F(Heap, BlocksBelowTheBaseAreIndexedExactly) {
  const std::uintptr_t base = (std::uintptr_t{1} << 62) + 3;  // above every user address
  for (I8 len : {5, 7, 80}) {
    for (I8 n = 1; n <= 20; ++n) {
      I8 p = 0;
      ASSERT_EQ(qvxalloc(-1, n, len, p, base), HEAP_OK);
      EXPECT_LT(p, 0);
      char* s = reinterpret_cast<char*>(base + static_cast<std::uintptr_t>(p * len));
      std::memset(s, 'x', static_cast<std::size_t>(n * len));  // out of bounds would trip the sanitizer
      I8 count = 0, raw = 0;
      std::memcpy(&count, s + n * len, 8);
      std::memcpy(&raw, s + n * len + 8, 8);
      const std::uintptr_t pad = reinterpret_cast<std::uintptr_t>(s) - static_cast<std::uintptr_t>(raw);
      EXPECT_LT(pad, static_cast<std::uintptr_t>(len));
      ASSERT_EQ(qvxalloc(n, 2 * n, len, p, base), HEAP_OK);
      s = reinterpret_cast<char*>(base + static_cast<std::uintptr_t>(p * len));
      for (I8 i = 0; i < n * len; ++i) ASSERT_EQ(s[i], 'x');
      ASSERT_EQ(qvxalloc(2 * n, -1, len, p, base), HEAP_OK);
    }
  }
  EXPECT_TRUE(is0alloc());
}

TEST_F(Heap, SelfTestPassesAndLeavesNothing) {
  I8 error = 1;
  heapvfy(error);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(is0alloc());
  EXPECT_GT(heap_counter(3), 0);
  timer.wrnlev = 10;
  ::testing::internal::CaptureStdout();
  heapvfy(error);
  const std::string out = ::testing::internal::GetCapturedStdout();
  timer.wrnlev = 5;
  EXPECT_EQ(error, 0);
  EXPECT_EQ(out.rfind(" HEAP EXERCISE 0\n HEAP EXERCISE 1\n", 0), 0u) << out;
  EXPECT_NE(out.find(" HEAP EXERCISE 10\n"), std::string::npos);
}

TEST_F(Heap, QueryTextFields) {
  char t[3];
  I8 p = callhp(1234, 1);  // dBytes = 1234
  qryalloc(1, t, 3);
  EXPECT_EQ(std::string(t, 3), "***");
  p = creahp(p, 1234, 1229, 1);  // dBytes = -5
  qryalloc(1, t, 3);
  EXPECT_EQ(std::string(t, 3), " -5");
  EXPECT_EQ(qryalloc(2, 6), "  1229");
  cfrehp(p, 1229, 1);
}

TEST_F(Heap, EndOfRunReport) {
  ::testing::internal::CaptureStdout();
  prinhp();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  I8 p = allhp(4);
  ::testing::internal::CaptureStdout();
  prinhp();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " HEAP: maximum use      =          32 current use      =          32 bytes\n"
            " HEAP: maximum overhead =          16 current overhead =          16 bytes\n");
  frehp(p, 4);
}

TEST_F(Heap, TraceAtDebugLevel) {
  timer.wrnlev = 15;
  ::testing::internal::CaptureStdout();
  I8 p = allhp(10);
  const std::string out = ::testing::internal::GetCapturedStdout();
  timer.wrnlev = 5;
  EXPECT_NE(out.find(" @DM 'I'      0 'ALLHP'          -1          10"), std::string::npos) << out;
  EXPECT_NE(out.find(" ALLHP: delem=         10 dbytes=         80 doverh=         16 total=         80"
                     " overh=         16\n"),
            std::string::npos)
      << out;
  frehp(p, 10);
}

TEST_F(Heap, WrongCountsAndPointersAreFatal) {
  I8 p = allhp(8);
  EXPECT_FATAL(frehp(p, 7), "FREHP error encountered: corrupt heap");
  EXPECT_FATAL(frehp(p, 9), "corrupt heap");
  // A count that agrees in its low 32 bits only.
  EXPECT_FATAL(frehp(p, 8 + (I8{1} << 32)), "corrupt heap");
  EXPECT_FATAL(reahp(p, 9, 3), "REAHP error encountered: corrupt heap");
  EXPECT_FATAL({ I8 z = 0; frehp(z, 0); }, "corrupt heap");
  EXPECT_FATAL({ I8 q = p; frehp(q, 8); frehp(p, 8); }, "corrupt heap");  // stale
  EXPECT_FATAL({ I8 c = callhp(4, 6); cfrehp(c, 4, 5); }, "CFREHP error encountered: corrupt heap");
  EXPECT_FATAL(allhp(-1), "ALLHP error encountered: requested length is less than zero");
  EXPECT_FATAL(callhp(3, -1), "CALLHP error encountered: requested length is less than zero");
  frehp(p, 8);
}

TEST_F(Heap, RefusedMemoryIsFatalWithTheRequest) {
  // The request does not fit the 11-character field.
  EXPECT_FATAL(allhp(I8{1} << 60), "ALLHP: request for \\*\\*\\*\\*\\*\\*\\*\\*\\*\\*\\* bytes");
  EXPECT_FATAL(allhp(I8{1} << 60), "There is not enough memory available to the program.");
  EXPECT_FATAL(callhp(I8{1} << 62, 3), "CALLHP error encountered: not enough memory available");
}

// A block beyond what the memory could back is refused before the system is
// asked (an overcommitting system would grant it and fail later), and a count
// near the integer range saturates instead of overflowing into a small size.
TEST_F(Heap, RequestsBeyondTheMemoryLimitAreRefused) {
  EXPECT_EQ(ireal8(I8{5777777777777777777}), INT64_MAX);
  EXPECT_EQ(icplx8(-(I8{1} << 62)), -INT64_MAX);
  EXPECT_EQ(icplx4(3), 6);
  // The limit leaves 1 MiB beside what the engine's start-up holds.
  limit_heap_bytes(heap_held_bytes() + (I8{1} << 20));
  EXPECT_FATAL(allhp(I8{1} << 18), "There is not enough memory available to the program.");
  EXPECT_FATAL(allhp(ireal8(I8{5777777777777777777})), "There is not enough memory available to the program.");
  I8 p = allhp((I8{1} << 17) - 8);  // just within the limit with its trailer
  EXPECT_FATAL(reahp(p, (I8{1} << 17) - 8, I8{1} << 17), "not enough memory");
  frehp(p, (I8{1} << 17) - 8);
  limit_heap_bytes(INT64_MAX);
  EXPECT_GT(heap_limit_bytes(), I8{1} << 20) << "the machine's limit is back";
}

// Blocks that each fit the memory may not fit it together: what the heap
// holds counts, a resized block's old size given back, and the blocks kept
// over a reset go back to the system before a request is refused.
TEST_F(Heap, BlocksHeldTogetherCountAgainstTheMemoryLimit) {
  constexpr I8 MIB = I8{1} << 17;  // words in a mebibyte
  constexpr I8 TRAILER = 16;
  limit_heap_bytes(heap_held_bytes() + 4 * 8 * MIB);
  I8 a = allhp(3 * MIB / 2);
  I8 b = allhp(3 * MIB / 2);
  EXPECT_FATAL(allhp(3 * MIB / 2), "ALLHP: request for     1572864 bytes\n -+\n There is not enough memory");
  EXPECT_FATAL(reahp(b, 3 * MIB / 2, 5 * MIB / 2), "REAHP error encountered: not enough memory available");
  b = reahp(b, 3 * MIB / 2, 2 * MIB);  // 3.5 MiB with the first
  frehp(a, 3 * MIB / 2);

  limit_heap_bytes(INT64_MAX);
  engine_reset();  // keeps the 2 MiB block, which its start-up never asks for
  const I8 held = heap_held_bytes();
  limit_heap_bytes(held + 2 * 8 * MIB);
  b = allhp(3 * MIB);
  EXPECT_EQ(heap_held_bytes(), held - (2 * 8 * MIB + TRAILER) + 3 * 8 * MIB + TRAILER);
  frehp(b, 3 * MIB);
  limit_heap_bytes(INT64_MAX);
}

// A growth made as its callers make it, on blocks made beforehand at their
// old sizes (p[k], 0 where there is none): each block in turn beside its old
// one, which is freed after, or resized in place. Returns the most the heap
// held on the way, by its own count.
I8 make_growth(std::span<const BlockGrowth> g, std::vector<I8>& p) {
  I8 most = heap_held_bytes();
  for (std::size_t k = 0; k < g.size(); ++k) {
    if (g[k].freed_first) {
      p[k] = reahp(p[k], g[k].oldn, g[k].newn);
    } else {
      const I8 q = allhp(g[k].newn);
      most = std::max(most, heap_held_bytes());
      if (g[k].oldn >= 0) frehp(p[k], g[k].oldn);
      p[k] = q;
    }
    most = std::max(most, heap_held_bytes());
  }
  return most;
}

std::vector<I8> old_blocks(std::span<const BlockGrowth> g) {
  std::vector<I8> p;
  for (const BlockGrowth& b : g) p.push_back(b.oldn >= 0 ? allhp(b.oldn) : 0);
  return p;
}

// A growth of several blocks is granted exactly when the heap would make
// every one of them: at a limit of the most the heap holds while they are
// made it is granted (and then made), one byte less and it is refused as a
// whole, with the bytes it asks beyond those it gives back. Each test starts
// from the engine's start-up, which takes back the blocks a reset keeps, so
// the heap's count is that of its live blocks.
TEST_F(Heap, GrowthIsGrantedExactlyWhenEveryBlockFits) {
  struct Case {
    const char* what;
    std::vector<BlockGrowth> g;
    const char* request;
  };
  const Case cases[] = {
      {"new blocks", {{-1, 3000}, {-1, 1000}, {-1, 2000}}, "       48000"},
      {"each beside its old one", {{1000, 4000}, {1000, 4000}, {500, 3000}}, "       68000"},
      {"resized in place", {{2000, 5000, true}, {2000, 3000, true}}, "       32000"},
      {"a shrink first", {{6000, 100}, {100, 4000}, {-1, 2500}}, "        4000"},
      {"shrunk in place, then beside", {{3000, 1000, true}, {1000, 5000}, {-1, 2000}}, "       32000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<I8> p = old_blocks(c.g);
    const I8 held = heap_held_bytes();
    const I8 most = make_growth(c.g, p);
    for (std::size_t k = 0; k < c.g.size(); ++k) frehp(p[k], c.g[k].newn);
    p = old_blocks(c.g);
    ASSERT_EQ(heap_held_bytes(), held);
    limit_heap_bytes(most - 1);
    EXPECT_FATAL(grant_growth(c.g, "ALLHP"),
                 std::string("ALLHP: request for") + c.request + " bytes\n -+\n There is not enough memory");
    limit_heap_bytes(most);
    grant_growth(c.g, "ALLHP");
    make_growth(c.g, p);
    limit_heap_bytes(INT64_MAX);
    for (std::size_t k = 0; k < c.g.size(); ++k) frehp(p[k], c.g[k].newn);
  }
}

TEST_F(Heap, GrowthOfCountsBeyondTheIntegersIsRefused) {
  const BlockGrowth huge[] = {{-1, ireal8(I8{1} << 62)}, {-1, icplx8(I8{1} << 62)}};
  EXPECT_FATAL(grant_growth(huge, "ALLHP"), "ALLHP: request for \\*{11} bytes");
  const BlockGrowth negative[] = {{-1, 4}, {4, -1}};
  EXPECT_FATAL(grant_growth(negative, "REAHP"), "REAHP error encountered: requested length is less than zero");
}

TEST_F(Heap, CorruptGuardsAreFatal) {
  EXPECT_FATAL({ iheap[3] ^= 1; prinhp(); }, "PRINHP error encountered: static heap array\\(s\\) corrupted.");
  EXPECT_FATAL({ sheap[15] = 'a'; prinhp(); }, "static heap array");
  I8 e = 1;
  chkshpa(e);
  EXPECT_EQ(e, 0);
}

TEST_F(Heap, CharacterStack) {
  cinist(0);
  EXPECT_EQ(callst(0), 1);
  const I8 a = callst(10);
  EXPECT_EQ(a, 1);
  const I8 b = callst(5);
  EXPECT_EQ(b, 11);
  *cstk(b) = Name4("CA");
  EXPECT_EQ(cstk(15) - cstk(11), 4);
  cfrest(5);
  cfrest(10);
  EXPECT_EQ(cstack.top, 0);
  EXPECT_EQ(cstack.mark, 15);
  ::testing::internal::CaptureStdout();
  pristk();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  callst(2);
  ::testing::internal::CaptureStdout();
  pristk();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " CSTACK: size=  2000000 used=       15 current=        2\n");
  cfrest(2);
}

// Even when the error routine returns, the stack never lends elements past
// its capacity and never falls below empty.
TEST_F(Heap, CharacterStackLimitsHoldWhenErrorsReturn) {
  cinist(0);
  timer.bomlev = -5;  // level -4 errors return
  callst(3);
  cfrest(7);
  EXPECT_EQ(cstack.top, 0);
  EXPECT_EQ(callst(-2), 1);
  EXPECT_EQ(cstack.top, 0);
  callst(CSTKSI);
  EXPECT_EQ(cstack.top, CSTKSI);
  EXPECT_FATAL(callst(1), "C-Stack overflow, increase CSTKSI");
  cfrest(CSTKSI);
  timer.bomlev = 0;
}

}  // namespace
}  // namespace qvx
