#include "engine/core/sizes.hpp"

#include <sys/sysinfo.h>

#include <algorithm>
#include <limits>

#include "engine/core/fortfmt.hpp"

namespace qvx {

bool checked_mul(I8 a, I8 b, I8& out) {
  I8 r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return false;
  out = r;
  return true;
}

bool checked_add(I8 a, I8 b, I8& out) {
  I8 r = 0;
  if (__builtin_add_overflow(a, b, &r)) return false;
  out = r;
  return true;
}

namespace {

// Memory and swap as the system reports them; the byte range of the heap's
// counters where the system cannot tell.
I8 system_memory_bytes() {
  constexpr I8 unbounded = std::numeric_limits<I8>::max();
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return unbounded;
  I8 units = 0, total = 0;
  const I8 unit = si.mem_unit > 0 ? static_cast<I8>(si.mem_unit) : 1;
  if (__builtin_add_overflow(si.totalram, si.totalswap, &units) || !checked_mul(units, unit, total)) return unbounded;
  return total;
}

I8 machine_bytes() {
  static const I8 bytes = system_memory_bytes();
  return bytes;
}
I8& heap_limit() {
  static I8 limit = machine_bytes();
  return limit;
}
}  // namespace

I8 heap_limit_bytes() { return heap_limit(); }

void limit_heap_bytes(I8 bytes) { heap_limit() = std::min(machine_bytes(), std::max<I8>(bytes, 0)); }

bool heap_can_hold(I8 n, I8 bytes) {
  I8 total = 0;
  return n >= 0 && bytes >= 0 && checked_mul(n, bytes, total) && total <= heap_limit_bytes();
}

std::string count_text(R8 n) {
  constexpr R8 exact = 9007199254740992.0;  // 2^53: every whole number below it is a real
  if (n >= 0.0 && n < exact) return fI(static_cast<I8>(n), 0);
  // An infinite count (a range of 1e300 at a step of 1e-9) as the largest real;
  // three exponent digits only where two cannot hold the exponent.
  n = std::min(n, std::numeric_limits<R8>::max());
  std::string t = fES(n, 12, 2, n >= 1e100 ? 3 : 2);
  return t.erase(0, t.find_first_not_of(' '));
}

}  // namespace qvx
