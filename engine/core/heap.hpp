#pragma once
// The engine heap: every variable-length array lives on the word heap (8-byte
// words) or on the character heap (strings of a length fixed per array). An
// owner knows an array only by its heap pointer, an element index relative to
// the base records `iheap` / `sheap`, and by its element count, which it gives
// back unchanged when it resizes or frees the array.
//
//   I8 p = allhp(ireal8(n));          // n doubles
//   R8* x = hp<R8>(p);                // x[k-1] is element k
//   ...
//   frehp(p, ireal8(n));              // same helper, same n; p becomes 0
//
// Beside the heaps, a character stack lends 4-character elements in
// last-in, first-out order (`callst` / `cfrest`, elements via `cstk`).
#include <cstdint>
#include <span>
#include <string>

#include "engine/core/types.hpp"

namespace qvx {

// ---- base records --------------------------------------------------------------------
// Guard words and characters; their addresses are the bases of all pointers.
extern I8 iheap[16];
extern char sheap[16];

// ---- size helpers: heap words for n elements -------------------------------------------
// A word holds 8 bytes, yet doubles and complex numbers are sized as if a word
// held 4: arrays are over-allocated, and the end-of-run figures count it.
// A count from input may be near the integer range: the words saturate, so
// that the allocator refuses the request instead of the product overflowing.
constexpr I8 words_for(I8 n, I8 per) {
  constexpr I8 most = INT64_MAX;
  return n > most / per ? most : n < -most / per ? -most : per * n;
}
constexpr I8 integ4(I8 n) { return n; }
constexpr I8 ilogic(I8 n) { return n; }
constexpr I8 ireal4(I8 n) { return n; }
constexpr I8 ichar4(I8 n) { return n; }
constexpr I8 ireal8(I8 n) { return words_for(n, 2); }
constexpr I8 icplx4(I8 n) { return words_for(n, 2); }
constexpr I8 icplx8(I8 n) { return words_for(n, 4); }

// ---- word heap -----------------------------------------------------------------------
// Most words one array can have: 8-byte words filling the 47-bit user address
// space of x86-64, the most any block can ever be given. A size beyond it is
// refused where it is asked for, not left to fail in the allocator.
inline constexpr I8 HEAP_MAX_WORDS = I8{1} << 44;
I8 allhp(I8 nwords);                     // new array of nwords words
I8 reahp(I8 p, I8 oldn, I8 newn);        // resized array (p = 0, oldn = 0: new); caller stores it
void frehp(I8& p, I8 nwords);            // frees; p becomes 0

// ---- growths of several blocks --------------------------------------------------------
// Several blocks that grow with one count can each fit the memory while
// together they do not: granted one by one, the first ones would be taken
// and written before a later one is refused. A growth is therefore granted
// as a whole, before any of its blocks is made.
//
// One block of a growth, in words: `newn` the block made, `oldn` the block
// it replaces (-1: none, or one kept until the whole growth is made). The
// new block is made beside its old one, which is given back once its values
// are copied; with `freed_first` the old words are given back as it is made
// (a resize with reahp, or a free before the allocation).
struct BlockGrowth {
  I8 oldn = -1;
  I8 newn = 0;
  bool freed_first = false;
};
// Refuses the growth, with the stop and message of a refused allocation of
// the heap routine `name` that makes its blocks, when at any step (blocks
// made in the order given, beside every block the heap holds) it would pass
// what the heap can grant; the request reported is the growth's bytes less
// those it gives back. Returns when every block can be made.
void grant_growth(std::span<const BlockGrowth> blocks, std::string_view name);

// ---- character heap --------------------------------------------------------------------
I8 callhp(I8 n, I8 len);
I8 creahp(I8 p, I8 oldn, I8 newn, I8 len);
void cfrehp(I8& p, I8 n, I8 len);

// ---- typed access ----------------------------------------------------------------------
namespace heap_detail {
inline std::uintptr_t wbase() { return reinterpret_cast<std::uintptr_t>(&iheap[0]); }
inline std::uintptr_t cbase() { return reinterpret_cast<std::uintptr_t>(&sheap[0]); }
}  // namespace heap_detail

// Element 1 of the word-heap array with pointer p, as an array of T (I8, R8,
// C8, R4, Name4, ...). Element k of the array is hp<T>(p)[k-1].
template <class T>
T* hp(I8 p) {
  static_assert(alignof(T) <= 8, "heap words are 8-byte aligned");
  return reinterpret_cast<T*>(heap_detail::wbase() + static_cast<std::uintptr_t>(p) * 8u);
}
// Word k (from 1) of a word-heap array, for code that passes a sub-array.
template <class T>
T* hp(I8 p, I8 k) {
  return hp<T>(p + k - 1);
}
// Element 1 of the character-heap array p of len-character elements.
inline char* chp(I8 p, I8 len) {
  const std::uintptr_t e = static_cast<std::uintptr_t>(len > 0 ? len : 1);
  return reinterpret_cast<char*>(heap_detail::cbase() + static_cast<std::uintptr_t>(p) * e);
}

// ---- allocator ------------------------------------------------------------------------
// Result codes of qvxalloc.
inline constexpr int HEAP_OK = 0;
inline constexpr int HEAP_NOMEM = 1;
inline constexpr int HEAP_CORRUPT = 2;
// oldn < 0: new block; newn < 0: release; e element bytes; p in and out.
int qvxalloc(I8 oldn, I8 newn, I8 e, I8& p, std::uintptr_t base);
int qvxialloc(I8 oldn, I8 newn, I8& p, std::uintptr_t base);
int qvxcalloc(I8 oldn, I8 newn, I8& p, I8 len, std::uintptr_t base, I8 flag);
void qvx0alloc();
// Decimal digits of counter `code` (1,2,3 bytes; -1,-2,-3 overhead), least
// significant first; returns their count, negated for a negative counter, 0 for
// an unknown code or too small a buffer.
I8 qvxqalloc(I8 code, char* digits, I8 cap);
void qvxqptrsz(I8& size);
// Common checked path of the six operations (kind "I" or "C").
void chkalloc(char kind, I8 len, std::string_view name, I8 oldn, I8 newn, I8& p);

// ---- statistics ----------------------------------------------------------------------
// Counter `code` right-justified in w characters ('*' filled when too wide).
void qryalloc(I8 code, char* text, I8 w);
std::string qryalloc(I8 code, int w);
bool is0alloc();
// Raw counter values (for tests and the run-time symbols).
I8 heap_counter(I8 code);
// Bytes the heap has from the system: its live blocks and those kept over a
// reset. Every new block must fit beside them within heap_limit_bytes().
I8 heap_held_bytes();

// ---- life cycle ------------------------------------------------------------------------
void inithp();
// Frees every block still allocated and empties the character stack: the heap
// as before start-up (an engine reset inside one process). Large blocks go
// back to the system only at the next reset: until then a new request of the
// same size takes one again.
void release_heap();
void prinhp();                 // end-of-run " HEAP:" lines and guard check
void chkshpa(I8& error);       // 0 when the guards are intact
void heapvfy(I8& error);       // start-up self-test; 0 when it passes
// Letter cycle A..Z over n strings of length lstr (continuing across strings).
void hvfyss(char* str, I8 declared_len, I8 lstr, I8 n);
I8 hvfycs(const char* str, I8 lstr, I8 n);

// ---- character stack -------------------------------------------------------------------
inline constexpr I8 CSTKSI = 2000000;
// Element i at ccstac[i], 1..CSTKSI; zero-filled storage that costs nothing
// until it is touched.
extern Name4* const ccstac;
struct CStack {
  I8 top = 0;    // elements in use
  I8 mark = 0;   // high-water mark
};
extern CStack cstack;
I8 callst(I8 n);          // index of the first of n new elements
void cfrest(I8 n);        // releases the last n elements
void cinist(I8 fill);
void pristk();
inline Name4* cstk(I8 i) { return ccstac + i; }

}  // namespace qvx
