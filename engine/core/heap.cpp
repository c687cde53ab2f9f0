#include "engine/core/heap.hpp"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sizes.hpp"

namespace qvx {

I8 iheap[16];
char sheap[16];
Name4* const ccstac = static_cast<Name4*>(std::calloc(CSTKSI + 1, sizeof(Name4)));
CStack cstack;

namespace {

// Heap errors are never survivable: report, then stop whatever the abort level.
[[noreturn]] void heap_fatal(std::string_view routine, std::string_view text) {
  wrndie(-5, routine, text);
  die();
}

constexpr I8 TRAILER = 16;  // count and raw address behind the last element

// dBytes, CurBytes, MaxBytes, dOverh, CurOverh, MaxOverh.
struct Counters {
  I8 dbytes = 0, curbytes = 0, maxbytes = 0, doverh = 0, curoverh = 0, maxoverh = 0;
} cnt;

// Every live block by the address of its first element. A resize or release
// is checked against this table before the trailer is read, so a wrong count
// or a stale pointer is reported and never makes us read outside a block.
struct Live {
  std::uintptr_t base;
  I8 e;
  I8 n;
  bool padded;       // carries the pad overhead (the trailer count is -n)
  std::size_t size;  // bytes asked of the system for it
};
// Never destroyed: blocks still held when the process ends (a program that
// ends without the end-of-run release, such as a test) stay reachable through
// it instead of being reported as leaks after the static destructors ran.
std::unordered_map<std::uintptr_t, Live>& live() {
  static auto* table = new std::unordered_map<std::uintptr_t, Live>;
  return *table;
}

constexpr I8 guard_word(int i) { return 0x4755415244000000LL + 7919LL * (i + 1); }
constexpr char GUARD_CHARS[17] = "HEAPGUARDQVXWORK";

void raise_max() {
  if (cnt.curbytes > cnt.maxbytes) cnt.maxbytes = cnt.curbytes;
  if (cnt.curoverh > cnt.maxoverh) cnt.maxoverh = cnt.curoverh;
}

// Offset of address a from the first address at or after it that lies a
// whole number of elements from base.
std::uintptr_t pad_for(std::uintptr_t a, std::uintptr_t base, std::uintptr_t unit) {
  // Signed distance: a block may lie below the base records.
  const I8 d = static_cast<I8>(a - base);
  const I8 u = static_cast<I8>(unit);
  const I8 mis = ((d % u) + u) % u;
  return static_cast<std::uintptr_t>(mis == 0 ? 0 : u - mis);
}

struct Trailer {
  I8 count;
  I8 raw;
};
Trailer read_trailer(std::uintptr_t at) {
  Trailer t;
  std::memcpy(&t, reinterpret_cast<const void*>(at), sizeof t);
  return t;
}
void write_trailer(std::uintptr_t at, I8 count, std::uintptr_t raw) {
  const Trailer t{count, static_cast<I8>(raw)};
  std::memcpy(reinterpret_cast<void*>(at), &t, sizeof t);
}

// Bytes of n elements of e bytes plus trailer and room for a pad; false when
// that does not fit an address, or is more than the memory and swap could
// ever back (refused here, not granted by an overcommitting system and paid
// for later).
bool block_bytes(I8 n, I8 e, I8 extra, std::size_t& out) {
  I8 b = 0;
  if (!checked_mul(n, e, b) || !checked_add(b, TRAILER + extra, b) || b > heap_limit_bytes()) return false;
  out = static_cast<std::size_t>(b);
  return true;
}

// Blocks of at least RETAIN_BYTES that an engine reset released are kept
// until the next reset (or until a request needs their memory), for the
// start-up to take again: it makes the same large arrays every time (a code
// per atom of the store's capacity), and handing them to the system and back
// costs more than the rest of a reset under a memory checker, which maps and
// poisons such blocks afresh.
constexpr std::size_t RETAIN_BYTES = std::size_t{1} << 20;
struct Retained {
  void* raw;
  std::size_t size;
};
std::vector<Retained>& retained() {
  static auto* blocks = new std::vector<Retained>;  // never destroyed, as live()
  return *blocks;
}

// Bytes of the live blocks and of the kept ones, as asked of the system. Each
// block alone may fit the memory while many together do not: an
// overcommitting system grants them all and the process is killed once they
// are used, without a word.
I8 held_bytes = 0;
I8 kept_bytes = 0;

void release_kept() {
  for (const Retained& r : retained()) std::free(r.raw);
  retained().clear();
  kept_bytes = 0;
}

// A block of size bytes fits beside what the heap holds, less `freed` bytes
// that the request gives back. The kept blocks are memory the process has;
// when they are what stands in the way, they go back to the system first.
bool room_for(std::size_t size, std::size_t freed) {
  const I8 limit = heap_limit_bytes();
  const I8 others = held_bytes - static_cast<I8>(freed);
  I8 total = 0;
  if (checked_add(others, kept_bytes, total) && checked_add(total, static_cast<I8>(size), total) && total <= limit)
    return true;
  release_kept();
  return checked_add(others, static_cast<I8>(size), total) && total <= limit;
}

// A kept block of exactly size bytes (the memory held stays the same), or a
// new one where there is room for it.
void* new_block(std::size_t size) {
  auto& kept = retained();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->size != size) continue;
    void* raw = it->raw;
    kept.erase(it);
    kept_bytes -= static_cast<I8>(size);
    return raw;
  }
  return room_for(size, 0) ? std::malloc(size) : nullptr;
}

void add_live(std::uintptr_t start, const Live& block) {
  live()[start] = block;
  held_bytes += static_cast<I8>(block.size);
}
void drop_live(std::unordered_map<std::uintptr_t, Live>::iterator it) {
  held_bytes -= static_cast<I8>(it->second.size);
  live().erase(it);
}

}  // namespace

// ---- allocator ------------------------------------------------------------------------

void qvx0alloc() { cnt = Counters{}; }

void qvxqptrsz(I8& size) { size = static_cast<I8>(sizeof(void*)); }

int qvxalloc(I8 oldn, I8 newn, I8 e, I8& p, std::uintptr_t base) {
  if (oldn < 0 && newn < 0) return -119;
  const I8 n = newn > 0 ? newn : 0;
  const I8 o = oldn > 0 ? oldn : 0;
  // A zero element length gives blocks without element bytes; pointers then
  // count single bytes so that they stay exact indices.
  const std::uintptr_t unit = static_cast<std::uintptr_t>(e > 0 ? e : 1);
  cnt.dbytes = 0;
  cnt.doverh = 0;
  void* raw = nullptr;
  std::size_t keep = 0;  // element bytes that must survive a resize
  std::size_t size = 0;
  if (oldn < 0) {
    // Set before asking, so that a refusal reports the size requested.
    if (__builtin_mul_overflow(n, e, &cnt.dbytes)) cnt.dbytes = INT64_MAX;
    cnt.doverh = TRAILER;
    if (!block_bytes(n, e, 0, size)) return HEAP_NOMEM;
    raw = new_block(size);
    if (!raw) return HEAP_NOMEM;
    cnt.curbytes += cnt.dbytes;
    cnt.curoverh += TRAILER;
    raise_max();
  } else {
    const std::uintptr_t start = base + unit * static_cast<std::uintptr_t>(p);
    auto it = live().find(start);
    if (p == 0 || it == live().end() || it->second.base != base || it->second.e != e || it->second.n != o)
      return HEAP_CORRUPT;
    const Trailer t = read_trailer(start + static_cast<std::uintptr_t>(o * e));
    const std::uintptr_t r = static_cast<std::uintptr_t>(t.raw);
    const bool padded = it->second.padded;
    if (t.count != (padded ? -o : o) || r == 0 || start < r || start - r > unit - 1) return HEAP_CORRUPT;
    const std::uintptr_t oldpad = start - r;
    // A size that cannot be granted leaves the block as it was, still the
    // heap's (the refusal reports the growth asked for).
    if (newn >= 0) {
      if (__builtin_mul_overflow(n - o, e, &cnt.dbytes)) cnt.dbytes = INT64_MAX;
      if (!block_bytes(n, e, 0, size) || !room_for(size, it->second.size)) return HEAP_NOMEM;
    }
    drop_live(it);
    if (padded) cnt.doverh = 1 - static_cast<I8>(unit);
    if (newn < 0) {
      cnt.doverh -= TRAILER;
      std::free(reinterpret_cast<void*>(r));
      cnt.dbytes = -o * e;
      cnt.curbytes += cnt.dbytes;
      cnt.curoverh += cnt.doverh;
      p = 0;
      return HEAP_OK;
    }
    keep = static_cast<std::size_t>((n < o ? n : o) * e);
    // Bring the kept elements to the raw address first, so that shrinking the
    // block cannot cut off elements that sat behind a pad.
    if (oldpad > 0 && keep > 0) std::memmove(reinterpret_cast<void*>(r), reinterpret_cast<void*>(start), keep);
    raw = std::realloc(reinterpret_cast<void*>(r), size);
    if (!raw) return HEAP_NOMEM;
    cnt.curbytes += cnt.dbytes;
    cnt.curoverh += cnt.doverh;
    raise_max();
  }
  // The elements sit at the raw address now; align them to an element index.
  std::uintptr_t r = reinterpret_cast<std::uintptr_t>(raw);
  I8 count = n;
  bool padded = false;
  std::uintptr_t start = r;
  if (pad_for(r, base, unit) != 0) {
    if (!block_bytes(n, e, static_cast<I8>(unit) - 1, size) || !room_for(size, 0)) return HEAP_NOMEM;
    void* bigger = std::realloc(raw, size);
    if (!bigger) return HEAP_NOMEM;
    r = reinterpret_cast<std::uintptr_t>(bigger);
    cnt.doverh += static_cast<I8>(unit) - 1;
    cnt.curoverh += static_cast<I8>(unit) - 1;
    raise_max();
    start = r + pad_for(r, base, unit);
    count = -n;
    padded = true;
    if (keep > 0 && start != r) std::memmove(reinterpret_cast<void*>(start), reinterpret_cast<void*>(r), keep);
  }
  if (start < r) return -202;
  if (start - r > unit - 1) return -203;
  p = static_cast<I8>(start - base) / static_cast<I8>(unit);
  write_trailer(start + static_cast<std::uintptr_t>(n * e), count, r);
  add_live(start, Live{base, e, n, padded, size});
  return HEAP_OK;
}

int qvxialloc(I8 oldn, I8 newn, I8& p, std::uintptr_t base) { return qvxalloc(oldn, newn, 8, p, base); }

int qvxcalloc(I8 oldn, I8 newn, I8& p, I8 len, std::uintptr_t base, I8 flag) {
  if (flag == 0) return -229;
  return qvxalloc(oldn, newn, len, p, base);
}

I8 heap_counter(I8 code) {
  switch (code) {
    case 1: return cnt.dbytes;
    case 2: return cnt.curbytes;
    case 3: return cnt.maxbytes;
    case -1: return cnt.doverh;
    case -2: return cnt.curoverh;
    case -3: return cnt.maxoverh;
    default: return 0;
  }
}

I8 heap_held_bytes() { return held_bytes + kept_bytes; }

I8 qvxqalloc(I8 code, char* digits, I8 cap) {
  if (code == 0 || code < -3 || code > 3) return 0;
  const I8 v = heap_counter(code);
  // Magnitude as unsigned, so that the most negative value has one too.
  unsigned long long m = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  I8 nd = 0;
  do {
    if (nd >= cap) return 0;
    digits[nd++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  return v < 0 ? -nd : nd;
}

// ---- statistics ----------------------------------------------------------------------

void qryalloc(I8 code, char* text, I8 w) {
  char digits[40];
  const I8 r = qvxqalloc(code, digits, 40);
  if (r == 0) heap_fatal("QRYALLOC", "Fatal coding error.");
  const I8 nd = r < 0 ? -r : r;
  const I8 need = nd + (r < 0 ? 1 : 0);
  if (need > w) {
    std::memset(text, '*', static_cast<std::size_t>(w));
    return;
  }
  std::memset(text, ' ', static_cast<std::size_t>(w));
  for (I8 i = 0; i < nd; ++i) text[w - 1 - i] = digits[i];
  if (r < 0) text[w - 1 - nd] = '-';
}

std::string qryalloc(I8 code, int w) {
  std::string s(static_cast<std::size_t>(w > 0 ? w : 0), ' ');
  qryalloc(code, s.data(), w);
  return s;
}

bool is0alloc() {
  const std::string b = qryalloc(2, 20), o = qryalloc(-2, 20);
  return b.substr(18) == " 0" && o.substr(18) == " 0";
}

// ---- checked operations ----------------------------------------------------------------

namespace {

// The refusal of a request of dbytes bytes that the heap cannot grant.
[[noreturn]] void no_memory(std::string_view name) {
  outln(" " + std::string(name) + ": request for " + qryalloc(1, 11) + " bytes");
  const std::string hyphens = " " + std::string(57, '-');
  outln(hyphens);
  for (const char* l : {"There is not enough memory available to the program.",
                        "This may be because of too little physical memory (RAM)",
                        "or too little swap space on the machine. It could also be",
                        "the result of user or system limits. On most Unix systems",
                        "the \"limit\" command can be used to check the current user",
                        "limits. Please check that the datasize, memoryuse and",
                        "vmemoryuse limits are set at a large enough value."})
    outln(std::string(" ") + l);
  outln(hyphens);
  heap_fatal(name, "not enough memory available");
}

}  // namespace

void chkalloc(char kind, I8 len, std::string_view name, I8 oldn, I8 newn, I8& p) {
  const I8 before = p;
  const int code = kind == 'I' ? qvxialloc(oldn, newn, p, heap_detail::wbase())
                               : qvxcalloc(oldn, newn, p, len, heap_detail::cbase(), 1);
  if (wrn_above(14)) {
    const std::string q(name);
    outln(ffmt("(1X, A, 1X, 3A, 1X, I6, 1X, 3A, 4(1X, I11))",
                   {std::string_view("@DM"), std::string_view("'"), std::string_view(&kind, 1),
                    std::string_view("'"), len, std::string_view("'"), std::string_view(q),
                    std::string_view("'"), oldn, newn, before, p}));
  }
  if (code == HEAP_NOMEM) no_memory(name);
  if (code == HEAP_CORRUPT) heap_fatal(name, "corrupt heap");
  if (code != HEAP_OK) {
    outln(" dmemory error code = " + fI(code, 6));
    heap_fatal(name, "fatal coding error");
  }
  if (kind == 'I' && newn >= 0) {
    I8 stored = 0;
    std::memcpy(&stored, hp<I8>(p) + newn, sizeof stored);
    if (stored != newn) heap_fatal(name, "corrupt offset");
  }
  if (wrn_above(14)) {
    const I8 delem = (newn > 0 ? newn : 0) - (oldn > 0 ? oldn : 0);
    outln(" " + std::string(name) + ": delem=" + fI(delem, 11) + " dbytes=" + qryalloc(1, 11) +
              " doverh=" + qryalloc(-1, 11) + " total=" + qryalloc(2, 11) + " overh=" + qryalloc(-2, 11));
  }
}

namespace {
void negative(std::string_view name) { heap_fatal(name, "requested length is less than zero"); }
}  // namespace

I8 allhp(I8 nwords) {
  if (nwords < 0) negative("ALLHP");
  I8 p = 0;
  chkalloc('I', 0, "ALLHP", -1, nwords, p);
  return p;
}

I8 reahp(I8 p, I8 oldn, I8 newn) {
  if (newn < 0) negative("REAHP");
  if (p == 0 && oldn == 0) oldn = -1;
  chkalloc('I', 0, "REAHP", oldn, newn, p);
  return p;
}

void frehp(I8& p, I8 nwords) { chkalloc('I', 0, "FREHP", nwords, -1, p); }

void grant_growth(std::span<const BlockGrowth> blocks, std::string_view name) {
  // The kept blocks are left out: they go back to the system before a block is refused.
  I8 now = held_bytes;
  I8 request = 0;
  bool fits = true;
  for (const BlockGrowth& b : blocks) {
    if (b.newn < 0) negative(name);
    const I8 oldn = b.oldn > 0 ? b.oldn : 0;
    if (request < INT64_MAX && !checked_add(request, words_for(b.newn - oldn, 8), request)) request = INT64_MAX;
    std::size_t size = 0;
    if (!fits || !block_bytes(b.newn, 8, 0, size)) {
      fits = false;
      continue;
    }
    // An old block is one the heap holds, so its bytes cannot overflow.
    const I8 old = b.oldn < 0 ? 0 : b.oldn * 8 + TRAILER;
    I8 peak = 0;
    fits = checked_add(b.freed_first ? now - old : now, static_cast<I8>(size), peak) && peak <= heap_limit_bytes();
    now = b.freed_first ? peak : peak - old;
  }
  if (fits) return;
  cnt.dbytes = request;
  no_memory(name);
}

I8 callhp(I8 n, I8 len) {
  if (n < 0 || len < 0) negative("CALLHP");
  I8 p = 0;
  chkalloc('C', len, "CALLHP", -1, n, p);
  return p;
}

I8 creahp(I8 p, I8 oldn, I8 newn, I8 len) {
  if (newn < 0 || len < 0) negative("CREAHP");
  if (p == 0 && oldn == 0) oldn = -1;
  chkalloc('C', len, "CREAHP", oldn, newn, p);
  return p;
}

void cfrehp(I8& p, I8 n, I8 len) {
  if (len < 0) negative("CFREHP");
  chkalloc('C', len, "CFREHP", n, -1, p);
}

// ---- life cycle ------------------------------------------------------------------------

void release_heap() {
  release_kept();
  for (const auto& [start, block] : live()) {
    const Trailer t = read_trailer(start + static_cast<std::uintptr_t>(block.n * block.e));
    void* raw = reinterpret_cast<void*>(static_cast<std::uintptr_t>(t.raw));
    // A padded block was grown after its first request: only an unpadded one
    // has the size that a new request of the same length asks for.
    if (!block.padded && block.size >= RETAIN_BYTES) {
      retained().push_back({raw, block.size});
      kept_bytes += static_cast<I8>(block.size);
    } else {
      std::free(raw);
    }
  }
  live().clear();
  held_bytes = 0;
  qvx0alloc();
  cinist(0);
}

namespace {

// Maps, their transforms and the reflection arrays are blocks of tens of
// megabytes that a statement takes and gives back many times. Above its
// mapping threshold (at most 32 MB by default) the C library hands such a
// block back to the system on every release, and the next request faults
// in and clears every page again, which costs a third of an FFT of a 128^3
// map. Blocks up to MMAP_BYTES come from the library's own pool instead,
// and up to TRIM_BYTES of it at the top is kept for the next request.
constexpr int MMAP_BYTES = 256 << 20;
constexpr int TRIM_BYTES = 512 << 20;

void keep_large_blocks() {
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, MMAP_BYTES);
    mallopt(M_TRIM_THRESHOLD, TRIM_BYTES);
    return true;
  }();
  (void)done;
}

}  // namespace

void inithp() {
  keep_large_blocks();
  qvx0alloc();
  for (int i = 0; i < 16; ++i) iheap[i] = guard_word(i);
  std::memcpy(sheap, GUARD_CHARS, 16);
}

void chkshpa(I8& error) {
  error = 0;
  for (int i = 0; i < 16; ++i)
    if (iheap[i] != guard_word(i)) error = 1;
  if (std::memcmp(sheap, GUARD_CHARS, 16) != 0) error = 1;
}

void prinhp() {
  if (wrn_above(14) || cnt.curbytes != 0 || cnt.curoverh != 0) {
    outln(" HEAP: maximum use      = " + qryalloc(3, 11) + " current use      = " + qryalloc(2, 11) +
              " bytes");
    outln(" HEAP: maximum overhead = " + qryalloc(-3, 11) + " current overhead = " + qryalloc(-2, 11) +
              " bytes");
  }
  I8 error = 0;
  chkshpa(error);
  if (error) heap_fatal("PRINHP", "static heap array(s) corrupted.");
}

void hvfyss(char* str, I8 declared_len, I8 lstr, I8 n) {
  if (declared_len != lstr) heap_fatal("HVFYSS", "LEN(STR(1)) .NE. LSTR");
  for (I8 i = 0; i < n * lstr; ++i) str[i] = static_cast<char>('A' + i % 26);
}

I8 hvfycs(const char* str, I8 lstr, I8 n) {
  for (I8 i = 0; i < n * lstr; ++i)
    if (str[i] != static_cast<char>('A' + i % 26)) return 1;
  return 0;
}

namespace {

bool reset_check() {
  I8 p = allhp(0);
  frehp(p, 0);
  return is0alloc();
}

// Allocates n strings of len characters, fills and verifies them, frees them.
bool char_cycle(I8 n, I8 len) {
  I8 p = callhp(n, len);
  hvfyss(chp(p, len), len, len, n);
  const bool ok = hvfycs(chp(p, len), len, n) == 0;
  cfrehp(p, n, len);
  return ok && reset_check();
}

bool exercise(int k) {
  constexpr I8 N1 = 41, N2 = 53, N3 = 61, L = 5;
  switch (k) {
    case 0: return reset_check();
    case 1: {
      I8 p = allhp(N1);
      std::memset(hp<I8>(p), 0, N1 * 8);
      frehp(p, N1);
      return reset_check();
    }
    case 2: {
      I8 p = allhp(N1);
      for (I8 i = 0; i < N1; ++i) hp<I8>(p)[i] = i + 1;
      p = reahp(p, N1, N2);
      for (I8 i = 0; i < N2; ++i) hp<I8>(p)[i] = i + 1;
      frehp(p, N2);
      return reset_check();
    }
    case 3: return char_cycle(N1, 1);
    case 4: return char_cycle(N2, 4);
    case 5: return char_cycle(N3, 80);
    case 6:
      for (I8 j = 1; j <= 32; ++j)
        if (!char_cycle(N1 + j, L)) return false;
      return true;
    default: break;
  }
  // Exercises 7 to 10 share 32 interleaved character and empty word blocks.
  static I8 c[33], w[33];
  switch (k) {
    case 7:
      for (I8 j = 1; j <= 32; ++j) {
        c[j] = callhp(N1 + j, L);
        hvfyss(chp(c[j], L), L, L, N1 + j);
        if (hvfycs(chp(c[j], L), L, N1 + j) != 0) return false;
        w[j] = allhp(0);
      }
      return true;
    case 8:
      for (I8 j = 1; j <= 32; ++j) {
        c[j] = creahp(c[j], N1 + j, N3 + j, L);
        if (hvfycs(chp(c[j], L), L, N1 + j) != 0) return false;
        hvfyss(chp(c[j], L), L, L, N3 + j);
        if (hvfycs(chp(c[j], L), L, N3 + j) != 0) return false;
      }
      return true;
    case 9:
      for (I8 j = 32; j >= 1; --j) {
        c[j] = creahp(c[j], N3 + j, N2 + j, L);
        if (hvfycs(chp(c[j], L), L, N2 + j) != 0) return false;
        hvfyss(chp(c[j], L), L, L, N2 + j);
        if (hvfycs(chp(c[j], L), L, N2 + j) != 0) return false;
      }
      return true;
    case 10:
      for (I8 j = 1; j <= 32; ++j) {
        cfrehp(c[j], N2 + j, L);
        frehp(w[j], 0);
      }
      return reset_check();
    default: return false;
  }
}

}  // namespace

void heapvfy(I8& error) {
  error = 1;
  for (int k = 0; k <= 10; ++k) {
    if (wrn_above(9)) outln(" HEAP EXERCISE " + std::to_string(k));
    if (!exercise(k)) return;
  }
  error = 0;
}

// ---- character stack -------------------------------------------------------------------

I8 callst(I8 n) {
  const I8 t = cstack.top;
  if (n < 0) {
    wrndie(-4, "<CALLST>", "Allocation less than zero");
    return t + 1;
  }
  if (n > CSTKSI - t) {
    wrndie(-4, "<CALLST>", "C-Stack overflow, increase CSTKSI");
    // There is no room to lend: continuing would let the caller write past
    // the stack, so the run ends here whatever the abort level.
    die();
  }
  cstack.top = t + n;
  if (cstack.top > cstack.mark) cstack.mark = cstack.top;
  return t + 1;
}

void cfrest(I8 n) {
  if (n < 0) {
    wrndie(-4, "<CFREST>", "Number of words less than zero");
    return;
  }
  cstack.top -= n;
  if (cstack.top < 0) {
    wrndie(-4, "<CFREST>", "Stack underflow");
    cstack.top = 0;
  }
}

void cinist(I8 fill) {
  cstack.top = 0;
  cstack.mark = 0;
  if (fill != 0)
    for (I8 i = 1; i <= CSTKSI; ++i) ccstac[i] = Name4("STCK");
}

void pristk() {
  if (wrn_above(14) || cstack.top != 0)
    outln(ffmt("(A,I9,A,I9,A,I9)", {std::string_view(" CSTACK: size="), CSTKSI, std::string_view(" used="),
                                        cstack.mark, std::string_view(" current="), cstack.top}));
}

}  // namespace qvx
