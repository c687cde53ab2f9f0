#include "engine/xray/core/xutils.hpp"

#include <cstdlib>

namespace qvx {

namespace {
// Euclid's algorithm on the signed values.
I8 gcd_signed(I8 a, I8 b) {
  while (b != 0) {
    const I8 r = a % b;
    a = b;
    b = r;
  }
  return a;
}
}  // namespace

I8 ilcm(I8 a, I8 b) {
  const I8 a1 = a == 0 ? 1 : a;
  if (b == 0) return std::llabs(a1);
  return std::llabs(a1 / gcd_signed(a1, b) * b);
}

}  // namespace qvx
