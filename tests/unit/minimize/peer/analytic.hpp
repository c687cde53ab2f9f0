#pragma once
// The analytic functions of the minimiser cores' peer drivers: rosenbrock
// (sum of 100 (x[i+1] - x[i]^2)^2 + (1 - x[i])^2) and quadratic
// (0.5 sum a[i] (x[i] - 1)^2). Returns F and writes G.
#include <string>
#include <vector>

#include "engine/core/types.hpp"

namespace peer {

inline qvx::R8 analytic(const std::string& kind, const std::vector<qvx::R8>& a, qvx::I8 n, const qvx::R8* x,
                        qvx::R8* g) {
  qvx::R8 f = 0;
  for (qvx::I8 i = 0; i < n; ++i) g[i] = 0;
  if (kind == "quadratic") {
    for (qvx::I8 i = 0; i < n; ++i) {
      f += 0.5 * a[i] * (x[i] - 1) * (x[i] - 1);
      g[i] = a[i] * (x[i] - 1);
    }
    return f;
  }
  for (qvx::I8 i = 0; i + 1 < n; ++i) {
    const qvx::R8 u = x[i + 1] - x[i] * x[i], v = 1 - x[i];
    f += 100 * u * u + v * v;
    g[i] += -400 * x[i] * u - 2 * v;
    g[i + 1] += 200 * u;
  }
  return f;
}

}  // namespace peer
