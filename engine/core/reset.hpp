#pragma once
// An engine reset inside one process: every record of the core back to its
// state before start-up (the top layer then runs the start-up again). Used
// between unit tests and by the command-stream fuzz target.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace qvx {

// Bytes [dst, dst + n) made equal to [src, src + n), page by page, writing
// only the pages that differ.
void restore_memory(void* dst, const void* src, std::size_t n);

// Records at least this large whose start state is not all zeros are
// restored from a copy made once: a reset then writes only the pages that a
// run changed instead of constructing the whole record again.
inline constexpr std::size_t RESTORE_BYTES = std::size_t{64} << 10;

// A record back to its default state, built in place (some records are far too
// large for a temporary).
template <class T>
void renew(T& r) {
  if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) >= RESTORE_BYTES) {
    static const T* const start = new T();  // never destroyed: a reset may run at exit
    restore_memory(static_cast<void*>(&r), static_cast<const void*>(start), sizeof(T));
  } else {
    r.~T();
    new (&r) T();
  }
}

// A large zero-filled record back to all zeros: its whole pages are handed
// back to the system (they read as zeros again and cost nothing until
// written), the partial pages at its ends are cleared.
template <class T>
void clear_record(T& r) {
  static_assert(std::is_trivially_copyable_v<T>);
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(&r), b = a + sizeof(T);
  const std::uintptr_t lo = (a + page - 1) / page * page, hi = b / page * page;
  if (hi <= lo || ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED) != 0) {
    std::memset(static_cast<void*>(&r), 0, sizeof(T));
    return;
  }
  std::memset(reinterpret_cast<void*>(a), 0, lo - a);
  std::memset(reinterpret_cast<void*>(hi), 0, b - hi);
}

// The core's part of the reset; each routine lives beside its records.
void reset_units();      // every unit closed but the standard streams, tables cleared
void reset_loops();      // loop states and their atom lists
void reset_paramsub();   // &-parameter state and pending lines
void reset_defstore();   // definition records and their index
void reset_exrpn();      // compiled expressions
void reset_miscom();     // DISPLAY and shared file names
void reset_tokenizer();
void reset_records();    // the command-language and run-control records
void reset_strings();    // symbol texts
void reset_title();
void core_reset();       // all of the above, then the heap released

}  // namespace qvx
