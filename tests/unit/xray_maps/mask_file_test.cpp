// Words of the compressed mask header, the box enclosing a box on another
// grid, and the trilinear regridding of a mask box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/xray/maps/mask_file.hpp"

namespace {

using qvx::I8;
using qvx::MaskBox;
using qvx::R4;

TEST(MaskFileWords, LeadingWordAndShift) {
  std::string word;
  EXPECT_TRUE(qvx::nxtstr("ORIGIN 1 2", word));
  EXPECT_EQ(word, "ORIGIN" + std::string(14, ' '));
  EXPECT_TRUE(qvx::nxtstr("12", word));
  EXPECT_EQ(word.substr(0, 3), "12 ");
  // 21 characters are refused and leave the word as it was.
  EXPECT_FALSE(qvx::nxtstr(std::string(21, '7'), word));
  EXPECT_EQ(word.substr(0, 3), "12 ");

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ORIGIN   -3 4", "-3 4         "},
      {"-3 4", "4   "},
      {"4", "4"},  // the leading word reaches the end: unchanged
      {"  x y", "x y  "},  // a leading blank is merely left-justified
  };
  for (const Case& c : cases) {
    std::string line = c.in;
    qvx::lshftstr(line);
    EXPECT_EQ(line, c.out) << c.in;
  }
}

TEST(MaskFileGrid, EnclosingBoxIsStrict) {
  struct Case {
    I8 lo, hi, p, q, lo2, hi2;
  } cases[] = {
      {0, 48, 48, 64, -1, 65},  // fractions 0 and 1 sit on both grids
      {-1, 65, 64, 48, -1, 49},  // the source box before widening
      {0, 10, 10, 20, -1, 21},
      {-3, 2, 10, 7, -3, 2},    // -0.3 -> -2.1: -3; 0.2 -> 1.4: 2
      {3, 3, 7, 10, 4, 5},      // 3/7 = 0.43: 4 is below, 5 above
  };
  for (const Case& c : cases) {
    const I8 n[3] = {c.p, c.p, c.p}, m[3] = {c.q, c.q, c.q}, lo[3] = {c.lo, 0, 0}, hi[3] = {c.hi, 1, 1};
    I8 lo2[3], hi2[3];
    qvx::gridsz(n, lo, hi, m, lo2, hi2);
    EXPECT_EQ(lo2[0], c.lo2) << c.lo << ".." << c.hi << " on " << c.p << " to " << c.q;
    EXPECT_EQ(hi2[0], c.hi2) << c.lo << ".." << c.hi << " on " << c.p << " to " << c.q;
  }
}

// A half-inside line regridded to twice the points: the midpoint between an
// inside and an outside point interpolates to exactly 0 and is outside.
TEST(MaskFileGrid, RegridHalfwayIsOutside) {
  MaskBox s, pad, t;
  for (int ax = 0; ax < 3; ++ax) s.lo[ax] = 0, s.hi[ax] = ax == 0 ? 3 : 0;
  for (int ax = 0; ax < 3; ++ax) pad.lo[ax] = s.lo[ax] - 1, pad.hi[ax] = s.hi[ax] + 1;
  // Points a = 0, 1 inside; 2, 3 outside; b and c a single plane at 0 whose
  // neighbours in the padding are outside: only the plane itself counts.
  const std::vector<R4> src = {-1, -1, 1, 1};
  for (int ax = 0; ax < 3; ++ax) t.lo[ax] = 0, t.hi[ax] = ax == 0 ? 6 : 0;
  std::vector<R4> dst(static_cast<std::size_t>(t.points()));
  const I8 n1[3] = {4, 4, 4}, n2[3] = {8, 8, 8};
  qvx::regrid(src.data(), s, pad, t, dst.data(), n1, n2);
  // x = a/2: 0, 0.5, 1 inside; 1.5 halfway (0) outside; 2, 2.5, 3 outside.
  const std::vector<R4> want = {-1, -1, -1, 1, 1, 1, 1};
  EXPECT_EQ(dst, want);
}

}  // namespace
