#pragma once
// Shared fixtures of the translation-search block tests: operator tables,
// small reflection sets and the direct evaluation of a half-complex series.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/xray/search/tsearch_blocks.hpp"

namespace qvx::tstest {

// Death tests see standard error only; the engine reports on standard output.
#define EXPECT_FATAL(stmt, text) \
  EXPECT_EXIT({ ::dup2(2, 1); stmt; }, ::testing::ExitedWithCode(1), text)

inline constexpr I8 CAP = 192;

// One operator: rotation rows and a translation in 1/24.
struct Op {
  std::array<std::array<I8, 3>, 3> r;
  std::array<I8, 3> t;
};

// The operator table in the search's layout (operator fastest, then row, then column).
inline std::vector<I8> table(const std::vector<Op>& ops) {
  std::vector<I8> tab(static_cast<std::size_t>(CAP * 12), 0);
  for (std::size_t j = 0; j < ops.size(); ++j)
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) tab[j + CAP * (r + 3 * c)] = ops[j].r[r][c];
      tab[j + CAP * (r + 9)] = ops[j].t[r];
    }
  return tab;
}

inline const std::vector<Op> P1 = {{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}}};
inline const std::vector<Op> P2 = {P1[0], {{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0, 0}}};
inline const std::vector<Op> P21 = {P1[0], {{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 12, 0}}};
inline const std::vector<Op> P212121 = {P1[0],
                                        {{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {12, 0, 12}},
                                        {{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 12, 12}},
                                        {{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, {12, 12, 0}}};

// Reflections as parallel arrays.
struct Refl {
  std::vector<I8> h, k, l, sel;
  void add(I8 a, I8 b, I8 c, I8 s = 1) {
    h.push_back(a);
    k.push_back(b);
    l.push_back(c);
    sel.push_back(s);
  }
  I8 n() const { return static_cast<I8>(h.size()); }
};

}  // namespace qvx::tstest
