#pragma once
// The full-matrix shortest-path kernel as plain scalar code: a branch per
// relaxed label and a separate scan for the next copy. The reference that
// the vector kernel must match bit for bit (its test and its benchmark).
#include <algorithm>
#include <vector>

#include "engine/minimize/dg.hpp"

namespace dg_test {

// Labels as the engine keeps them (2N+1 reals, index -N..N at label[N + v]).
inline void plain_full_kernel(qvx::DgBounds b, qvx::R8* label, qvx::I8 s, qvx::I8 prev) {
  using namespace qvx;
  const I8 n = b.n;
  R8* d = label + n;
  std::vector<R8> wait(static_cast<std::size_t>(2 * n + 1), DG_NO_UPPER);
  R8* wt = wait.data() + n;
  if (prev == 0) {
    for (I8 v = 1; v <= n; ++v) d[v] = DG_NO_UPPER, d[-v] = 0.0;
  } else if (prev != s) {
    const R8 via = b.upper(s, prev);
    for (I8 v = 1; v <= n; ++v) d[v] = std::min(d[v] + via, DG_NO_UPPER), d[-v] = std::min(d[-v] + via, 0.0);
  }
  d[s] = 0.0;
  wt[s] = 0.0;
  for (;;) {
    I8 k = 0;
    R8 best = DG_NO_UPPER;
    for (I8 v = 1; v <= n; ++v)
      if (wt[v] < best) best = wt[v], k = v;
    if (k == 0 || best >= 9.999999e9) break;
    const R8 dk = d[k];
    wt[k] = DG_NO_UPPER;
    for (I8 j = 1; j <= n; ++j) {
      if (j == k) continue;
      R8 c = dk - b.lower(k, j);
      if (c < d[-j]) d[-j] = wt[-j] = c;
      c = dk + b.upper(k, j);
      if (c < d[j]) d[j] = wt[j] = c;
    }
  }
  for (;;) {
    I8 k = 0;
    R8 best = DG_NO_UPPER;
    for (I8 v = n; v >= 1; --v)
      if (wt[-v] < best) best = wt[-v], k = v;
    if (k == 0 || best >= 9.999999e9) break;
    const R8 dk = d[-k];
    wt[-k] = DG_NO_UPPER;
    for (I8 j = 1; j <= n; ++j) {
      if (j == k) continue;
      const R8 c = dk + b.upper(k, j);
      if (c < d[-j]) d[-j] = wt[-j] = c;
    }
  }
  for (I8 j = 1; j <= n; ++j) {
    if (j == s) continue;
    b.set_upper(s, j, d[j]);
    b.set_lower(s, j, 0.0 - d[-j]);
  }
}

}  // namespace dg_test
