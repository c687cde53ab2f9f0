#include "engine/core/numeric.hpp"

#include <algorithm>
#include <cmath>

#include "engine/core/arrays.hpp"

namespace qvx {

void gauss(R8 mean, R8 sigma, R8& result, I8 mode) {
  if (mode > 0) {
    R8 sum = 0.0;
    for (int i = 0; i < 12; ++i) sum += ggubfs();
    result = mean + sigma * (sum - 6.0);
    return;
  }
  result = sigma;
  if (ggubfs() <= 0.5) result = -sigma;
}

R8 gauss(R8 mean, R8 sigma, I8 mode) {
  R8 r = 0.0;
  gauss(mean, sigma, r, mode);
  return r;
}

namespace {

// The sums and terms of the stepping: far from the subnormals and from
// overflow, so that ulps and their multiples are exact.
constexpr R8 STEP_LOW = 0x1p-900, STEP_HIGH = 0x1p+900;
// Steps kept for plain additions before a binade's end: the count of the
// steps that stay inside it is a rounded quotient.
constexpr R8 END_MARGIN = 4.0;

// The loop itself, with the bound: terms are added while the sum they make
// stays below `below` (never false for an unbounded sum).
R8 bounded_loop(R8 sum, R8 x, I8& n, R8 below, bool bounded) {
  if (!bounded) {
    sum = add_repeated_loop(sum, x, n);
    n = 0;
    return sum;
  }
  for (; n > 0 && sum + x < below; --n) sum += x;
  return sum;
}

// In the binade [2^e, 2^(e+1)) of ulp u, s + x rounds to s plus x rounded to
// a multiple of u, the same for every s, unless x lies halfway between two
// multiples; then ties go to the even multiple, and from a sum that is an
// even multiple of u (as every rounded sum after the first is) the amount is
// again the same. So once two additions from inside the binade have added
// the same amount d, each further one adds d while s + x stays below
// 2^(e+1); those are taken at once, exactly (s + k d is a multiple of u
// inside the binade), and the last few near its end one by one.
R8 repeated(R8 sum, R8 x, I8& n, R8 below, bool bounded) {
  if (!(x >= STEP_LOW && x <= STEP_HIGH) || !(sum >= 0.0)) return bounded_loop(sum, x, n, below, bounded);
  R8 last = -1.0;  // the amount the last addition added inside one binade
  while (n > 0) {
    if (sum >= STEP_HIGH) return bounded_loop(sum, x, n, below, bounded);
    const R8 next = sum + x;
    if (bounded && !(next < below)) return sum;
    --n;
    if (next == sum) {  // x is lost beside the sum, now and at every later addition
      n = 0;
      return sum;
    }
    int e_sum = 0, e_next = 0;
    std::frexp(sum, &e_sum);
    std::frexp(next, &e_next);
    const bool inside = sum >= STEP_LOW && e_sum == e_next;
    const R8 added = inside ? next - sum : -1.0;  // exact: both in one binade
    sum = next;
    if (!inside || added != last) {
      last = added;
      continue;
    }
    const R8 top = std::ldexp(1.0, e_next), u = std::ldexp(1.0, e_next - 53);
    const R8 room = ((top - sum) / u - x / u) / (added / u);  // additions from sum whose s + x stays below top
    R8 safe = std::floor(room) - END_MARGIN;
    if (bounded) safe = std::min(safe, std::floor((below - sum) / added));
    if (!(safe >= 1.0)) continue;
    I8 k = std::min(n, static_cast<I8>(safe));
    // Inside the binade every s + j d is exact, so the bound is tested exactly;
    // the quotient above may be a step off.
    while (bounded && k > 0 && !(sum + static_cast<R8>(k) * added < below)) --k;
    sum += static_cast<R8>(k) * added;
    n -= k;
  }
  return sum;
}

}  // namespace

// Out of line, so that the sum stays in a register.
__attribute__((noinline)) R8 add_repeated_loop(R8 sum, R8 x, I8 n) {
  for (I8 i = 0; i < n; ++i) sum += x;
  return sum;
}

R8 add_repeated(R8 sum, R8 x, I8 n) { return repeated(sum, x, n, 0.0, false); }

R8 add_repeated_below(R8 sum, R8 x, I8& n, R8 below) { return repeated(sum, x, n, below, true); }

}  // namespace qvx
