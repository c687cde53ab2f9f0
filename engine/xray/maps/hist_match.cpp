#include <algorithm>
#include <cmath>

#include "engine/xray/maps/hist.hpp"

namespace qvx {

void xmhscal(std::span<const I8> flags, R4* map, R8 average, R8 k) {
  for (std::size_t p = 0; p < flags.size(); ++p)
    if (flags[p] == 1) map[p] = static_cast<R4>((static_cast<R8>(map[p]) - average) * k + average);
}

void xmhmatc(I8 n1, I8 n2, std::span<const R8> h1, std::span<const R8> h2, std::span<R8> x, std::span<R8> a,
             std::span<R8> b, R8 slot, R8 rhomin) {
  x[0] = 0.0;
  if (n1 <= 0) return;
  // The balance starts a little above 0 and the threshold lies below it, so
  // that rounded percentages neither skip an expected slot nor move an
  // empty observed slot off the position of the one before.
  R8 g = 1e-5;
  I8 m = 0;
  for (I8 j = 1; j <= n1; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j);
    g += h1[jj - 1];
    while (g >= 5e-6 && m <= n2) {
      ++m;
      if (m <= n2) g -= h2[static_cast<std::size_t>(m - 1)];
    }
    if (g < 5e-6 && m <= n2) {
      const R8 e = h2[static_cast<std::size_t>(m - 1)];
      x[jj] = static_cast<R8>(m) + (e < 1e-10 ? g : g / e);
    } else {
      // The expected slots are used up: keep the positions increasing.
      x[jj] = static_cast<R8>(n2) > x[jj - 1] ? static_cast<R8>(n2) : x[jj - 1] + 1.0;
    }
  }
  for (I8 j = 1; j <= n1; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j);
    a[jj - 1] = x[jj] - x[jj - 1];
    b[jj - 1] = (x[jj] * slot + rhomin) - (static_cast<R8>(j) * slot + rhomin) * a[jj - 1];
  }
}

void xmhtran(I8 mbins, std::span<const I8> flags, R4* map, std::span<const R8> a, std::span<const R8> b, R8 slot,
             R8 rhomin, bool reciprocal) {
  const R8 inv = 1.0 / slot;
  const R8 top = static_cast<R8>(mbins);
  for (std::size_t p = 0; p < flags.size(); ++p) {
    if (flags[p] != 1) continue;
    const R8 v = map[p];
    const R8 q = std::round(reciprocal ? (v - rhomin) * inv : (v - rhomin) / slot);
    // Clamped in double precision: a value far off the slots takes the
    // nearest end slot's line.
    const std::size_t s = static_cast<std::size_t>(std::min(top, std::max(1.0, q))) - 1;
    map[p] = static_cast<R4>(v * a[s] + b[s]);
  }
}

}  // namespace qvx
