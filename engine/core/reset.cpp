/*
 * Compares a record with its reference copy in page-sized steps and copies back just the steps
 * that differ.
 */
#include "engine/core/reset.hpp"

#include <unistd.h>

#include <cstring>

namespace qvx {

// Steps count from dst, not from page boundaries; with 4096-byte pages, n = 10000 gives 4096, 4096
// and 1808. The ranges must not overlap.
void restore_memory(void* dst, const void* src, std::size_t n) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (std::size_t at = 0; at < n; at += page) {
    const std::size_t len = n - at < page ? n - at : page;
    if (std::memcmp(d + at, s + at, len) != 0) std::memcpy(d + at, s + at, len);
  }
}

}  // namespace qvx
