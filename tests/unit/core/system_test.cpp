// Operating-system services: names from the environment, date and time
// fields, the shell escape, and range-checked real-to-integer conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "tests/unit/support/command_stream.hpp"

using namespace qvx;

namespace {

// Results are compared by the returned length, so the fields need no terminator.
std::string text(const char* f, I8 len) { return std::string(f, static_cast<std::size_t>(len)); }

TEST(System, UserNameFromEnvironment) {
  char name[40];
  I8 len = 0;
  setenv("USER", "abcdefghijklmnopqrst", 1);
  getnam(name, 40, len);
  EXPECT_EQ(text(name, len), "abcdefghijklmnop");  // 16 characters kept
  unsetenv("USER");
  getnam(name, 40, len);
  EXPECT_EQ(text(name, len), "unknown");
  // The fallback text is cut to the field as well.
  getnam(name, 3, len);
  EXPECT_EQ(text(name, len), "unk");
  unsetenv("HOST");
  vhostname(name, 40, len);
  EXPECT_EQ(text(name, len), "hostname unknown");
}

TEST(System, DateAndTimeFields) {
  char f[16];
  // A value no successful call would return, so the check after the two refused calls shows that
  // they left it alone.
  I8 len = -1;
  testing::internal::CaptureStdout();
  vdate(f, 9, len);
  vtime(f, 7, len);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " %VDATE-ERR: string to small\n %VTIME-ERR: string to small\n");
  EXPECT_EQ(len, -1);
  vdate(f, 11, len);
  EXPECT_EQ(len, 11);
  EXPECT_EQ(f[2], '-');
  EXPECT_EQ(f[6], '-');
  vdate(f, 10, len);
  EXPECT_EQ(len, 10);  // never longer than the field
  vtime(f, 10, len);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(f[8], '.');
  // The dot is at index 8, so a field of eight ends just before it; seven was refused above.
  vtime(f, 8, len);
  EXPECT_EQ(len, 8);
}

// The semicolon and the double blank reach the shell as written instead of being split into words.
// Its exit status 127 is reported after its output, and NEXT shows that the whole line was used
// up.
TEST(System, ShellEscapeRunsTheRestOfTheLine) {
  qvx_test::feed("system echo hello;  exit 127\nnext\n");
  testing::internal::CaptureStdout();
  nextwd("T>");
  sytask();
  nextwd("T>");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "hello\n Can't execute shell; error=127\n");
  EXPECT_EQ(curwd(), "NEXT");
}

// The line has 232 characters, fewer than the 264 at which input lines are cut, so a shortened
// command could only come from sytask.
TEST(System, LongShellCommandRunsWhole) {
  const std::string word(220, 'y');  // with "echo " more than 160 characters
  qvx_test::feed("system echo " + word + "\n");
  testing::internal::CaptureStdout();
  nextwd("T>");
  sytask();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), word + "\n");
}

TEST(System, RealToIntegerIsRangeChecked) {
  struct Case {
    R8 x;
    bool ok;
    I8 v;
  };
  // Conversion truncates toward zero. The range is not symmetric: -2^63 is the smallest integer
  // and fits, while 2^63 is one more than the largest and is refused.
  const Case cases[] = {{2.9, true, 2},
                        {-2.9, true, -2},
                        {-9223372036854775808.0, true, std::numeric_limits<I8>::min()},
                        {9223372036854775808.0, false, 0},
                        {std::nan(""), false, 0},
                        {std::numeric_limits<R8>::infinity(), false, 0}};
  for (const Case& c : cases) {
    I8 v = 0;
    EXPECT_EQ(r8toi8(c.x, v), c.ok) << c.x;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.x;
    }
  }
  // A refused value leaves the target at 7. The upper limit applies to the truncated result, so
  // 99.5 passes with a limit of 99.
  I8 v = 7;
  EXPECT_FALSE(r8toi8(100.0, 1, 99, v));
  EXPECT_EQ(v, 7);
  EXPECT_TRUE(r8toi8(99.5, 1, 99, v));
  EXPECT_EQ(v, 99);
}

TEST(System, EpsilonIsPublished) {
  qvx_test::feed("");
  setfpeps();
  // The same value, 2^-52, must be found in the record and through the symbol, so both ways of
  // reading it agree.
  EXPECT_EQ(machdp.v[1], std::ldexp(1.0, -52));
  std::string word = "$FP_EPSILON";
  bool found = false;
  char type[2];
  R8 r = 0;
  C8 c{};
  wdsub(word, found, type, r, c);
  EXPECT_TRUE(found);
  EXPECT_EQ(r, std::ldexp(1.0, -52));
}

}  // namespace
