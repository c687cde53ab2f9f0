// The operator text parser: scaled rotation and translation entries, the
// texts it refuses, and the number reader under it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "engine/core/types.hpp"
#include "engine/xray/search/xyzparse.hpp"

namespace qvx {
namespace {

using Matrix = std::array<I8, 12>;

// Rows as (x, y, z | t), gathered back into the column-major result.
Matrix rows(std::array<std::array<I8, 4>, 3> r) {
  Matrix m{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 4; ++c) m[static_cast<std::size_t>(c * 3 + k)] = r[k][c];
  return m;
}

struct Good {
  const char* text;
  I8 rotbase, transbase;
  Matrix want;
};

TEST(Xyzparse, AcceptedTexts) {
  const Good cases[] = {
      {"2X,2Y,2Z", 1, 12, rows({{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}}})},
      {"X-Y,X,Z+1/6", 1, 12, rows({{{1, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 2}}})},
      {"x/2,y,z", 2, 12, rows({{{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}}})},
      {"1/3,Y,Z", 1, 12, rows({{{0, 0, 0, 4}, {0, 1, 0, 0}, {0, 0, 1, 0}}})},
      {"-X,Y,Z", 1, 1, rows({{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}})},
      {"-2X,Y,Z", 1, 1, rows({{{-2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}})},
      {"X*3,Y,Z", 1, 1, rows({{{3, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}})},
      {"X/2*4,Y,Z", 1, 1, rows({{{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}})},
      {"0X,Y,Z", 1, 1, rows({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}})},
      {"X+0/0,Y,Z", 1, 12, rows({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}})},
      {" -x+y , _x ; z-1.25D-1*2 ", 1, 24, rows({{{-1, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, -6}}})},
      {"y,-x,z+3/4", 1, 24, rows({{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 18}}})},
  };
  for (const Good& c : cases) {
    Matrix m{};
    const std::string t = c.text;
    EXPECT_EQ(xyzparse(t, m.data(), c.rotbase, c.transbase), static_cast<I8>(t.size()) + 1) << t;
    EXPECT_EQ(m, c.want) << t;
  }
}

TEST(Xyzparse, RefusedTextsReportWhereTheyStopped) {
  const struct {
    const char* text;
    I8 rotbase, transbase, status;
  } cases[] = {
      {"x/2,y,z", 1, 12, -4},  // the row ends on a half
      {"1/5,Y,Z", 1, 12, -4},
      {"X,Y", 1, 12, -4},
      {"X,Y,Z,X", 1, 12, -6},
      {"X Y,Z", 1, 12, -3},
      {"2 3X,Y,Z", 1, 12, -3},
      {"X+1/0,Y,Z", 1, 12, -5},
      {"X,Y,Z", 0, 12, -2},  // a zero base fails
      {"X,Y+,Z", 1, 12, -5},
      {"X,Y,Q", 1, 12, -5},
      {"X,.,Z", 1, 12, -3},
      {"X//2,Y,Z", 1, 12, -3},
      {"X/Y,Y,Z", 1, 12, -3},
      // Numbers beyond the double range, and terms that overflow on the way
      // (infinite, or undefined once multiplied by 0), are no numbers.
      {"X,Y,Z+1e999", 1, 12, -7},
      {"1D999,Y,Z", 1, 12, -1},
      {"X,Y,Z+0*1E999", 1, 12, -9},
      {"X,Y,Z-1e999/1e999", 1, 12, -7},
      {"X*1E200*1E200,Y,Z", 1, 12, -14},
      {"X*1E200*1E200*0,Y,Z", 1, 12, -16},
      {"X*1E19,Y,Z", 1, 12, -7},
  };
  for (const auto& c : cases) {
    Matrix m;
    m.fill(7);
    EXPECT_EQ(xyzparse(c.text, m.data(), c.rotbase, c.transbase), c.status) << c.text;
    EXPECT_EQ(m, Matrix{}) << c.text;
  }
}

TEST(Xyzparse, NumbersAndDiscretization) {
  const struct {
    const char* text;
    R8 value;
    I8 last;
  } nums[] = {{"12", 12.0, 2},       {"  1.5D2x", 150.0, 7}, {"-2.5e", -2.5, 4},
              {"3E+x", 3.0, 1},      {"1.2.3", 1.2, 3},      {".", 0.0, 0},
              {"+.5d-1,", 0.05, 6},
              // Beyond the double range there is no number, as with no digit.
              {"1e999", 0.0, 0},     {"-1D400", 0.0, 0},     {"1.8E308", 0.0, 0}};
  for (const auto& c : nums) {
    R8 v = -1.0;
    I8 last = -1;
    strtoval(c.text, v, last);
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
  }
  // Every number text keeps the C library's correctly rounded value.
  for (const char* t : {"0.1", "2.675", "1.5E2", "+.5E-1", "0.3333333333333333333333", "123456789012345678901234567",
                        "9007199254740993", "1E-5", "4.9E-324", "2.2250738585072011E-308", "1.7976931348623157E308"}) {
    R8 v = -1.0;
    I8 last = -1;
    strtoval(t, v, last);
    EXPECT_EQ(v, std::strtod(t, nullptr)) << t;
    EXPECT_EQ(last, static_cast<I8>(std::string(t).size())) << t;
  }
  I8 n = 0;
  EXPECT_TRUE(discretize(-0.5, n, 1));
  EXPECT_EQ(n, -1);  // halves away from zero
  EXPECT_FALSE(discretize(1.0 / 3.0, n, 12));
  EXPECT_EQ(n, 4);
  EXPECT_TRUE(discretize(0.2, n, 12));
  EXPECT_TRUE(discretize(0.0, n, 0));
  for (R8 bad : {std::numeric_limits<R8>::quiet_NaN(), std::numeric_limits<R8>::infinity(), 9.3e18})
    EXPECT_TRUE(discretize(bad, n, 1)) << bad;
  EXPECT_FALSE(discretize(-4.0e18, n, 1));
  EXPECT_EQ(n, -4000000000000000000);
}

}  // namespace
}  // namespace qvx
