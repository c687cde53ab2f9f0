#include "engine/nmr/partition.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"

namespace qvx {

namespace {

// One draw with its report; true when no set is empty. As many draws are made
// when there are as many restraints as sets, so the generator stays in step.
bool draw(I8 n, I8* part, I8 parts, std::string_view restraints) {
  for (I8 t = 0; t < n; ++t)
    part[t] = std::clamp<I8>(static_cast<I8>(static_cast<R8>(parts) * ggubfs()) + 1, 1, parts);
  if (n == parts)
    for (I8 t = 0; t < n; ++t) part[t] = t + 1;
  std::vector<I8> size(static_cast<std::size_t>(parts) + 1, 0);
  for (I8 t = 0; t < n; ++t) ++size[static_cast<std::size_t>(part[t])];
  bool full = true;
  for (I8 p = 1; p <= parts; ++p) {
    const I8 c = size[static_cast<std::size_t>(p)];
    outln(ffmt("(A,I3,A,I5,A)", {std::string_view(" For set "), p, std::string_view(" there are "), c,
                                 restraints}));
    full = full && c > 0;
  }
  return full;
}

}  // namespace

void draw_partitions(I8 n, I8* part, I8 parts, const PartitionTexts& texts) {
  if (parts <= 0) {
    outln(" Data are not partitioned or partitioning removed.");
    for (I8 t = 0; t < n; ++t) part[t] = -1;
    return;
  }
  for (I8 failed = 0; !draw(n, part, parts, texts.restraints);) {
    if (++failed > 10) {
      wrndie(-1, texts.routine, texts.failure);
      return;
    }
    outln(" Test set with 0 constraints! New trial...");
  }
}

}  // namespace qvx
