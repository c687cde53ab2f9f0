#include "engine/core/numeric.hpp"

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

}  // namespace qvx
