/*
 * Checks the engine's text routines: turning numbers into text and back, blank-padded copying,
 * trimming and comparison, wildcard matching, and formatting by a FORMAT string. Output goes to
 * fixed character buffers with a separate length, so the tests check both, and usually start
 * results at values the routine must overwrite. Error reports go to standard output, which is
 * captured and compared with the expected message. Number encoding depends on a global symbol
 * format and abort behaviour on the global timer record, so a test that changes either has to put
 * it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"

namespace qvx {
namespace {

// The buffers carry no terminating NUL, so the length must come from the routine under test. A len
// left at -1 turns into a huge size and makes the string constructor throw.
std::string text(const char* buf, I8 len) { return std::string(buf, static_cast<std::size_t>(len)); }

// Restores the default symbol format after tests that change it.
struct SymFormat : ::testing::Test {
  // TearDown also runs after a failed ASSERT has left the test body early, so the precision can't
  // leak into later tests. EncodfOverflowReportsAndBlanks, for one, counts on six digits.
  void TearDown() override { setsymprec(6); }
};

// The table sits on the edges between fixed and exponent form: 999999.4 still prints as 999999,
// while 1e6 becomes 1E+06; 0.1 stays fixed, while 0.001 becomes 1E-03. Trailing zeros and a bare
// point are dropped, and negative zero loses its sign. Exponent form holds seven significant
// digits, as in 1.234567E+06, against six in fixed form.
TEST_F(SymFormat, EncodfDefaultFormat) {
  struct Case {
    R8 v;
    const char* want;
  } cases[] = {
      {0.0, "0"},          {-0.0, "0"},           {1.0, "1"},
      {10.0, "10"},        {0.1, "0.1"},          {1.5, "1.5"},
      {-0.25, "-0.25"},    {0.5, "0.5"},          {100.0, "100"},
      {-1e-5, "-1E-05"},   {1e10, "1E+10"},       {0.001, "1E-03"},
      {3.1415926535898, "3.14159"}, {std::ldexp(1.0, -52), "2.220446E-16"},
      {1e6, "1E+06"},      {1234567.0, "1.234567E+06"}, {999999.4, "999999"},
      {14.007, "14.007"},
      // three-digit exponents keep their letter, so the text reads back
      {1e-300, "1E-300"},  {-2.5e123, "-2.5E+123"}, {1.5e100, "1.5E+100"},
  };
  for (const auto& c : cases) {
    char buf[40];
    // Filling with 'x' first means that blanks found past len must have been written by encodf.
    std::memset(buf, 'x', sizeof buf);
    I8 len = -1;
    encodf(c.v, buf, 40, len);
    EXPECT_EQ(text(buf, len), c.want) << c.v;
    // The rest of the target is blank.
    for (I8 i = len; i < 40; ++i) ASSERT_EQ(buf[i], ' ');
  }
}

TEST_F(SymFormat, EncodfFollowsPrecision) {
  setsymprec(3);
  // The format is a fixed field of 20 characters, 9 of text and 11 blanks, so it is read by
  // length.
  EXPECT_EQ(std::string(csymbo.fmt, 20), "(1PG10.3)           ");
  EXPECT_EQ(iymbol.w, 10);
  char buf[40];
  I8 len;
  encodf(3.14159, buf, 40, len);
  EXPECT_EQ(text(buf, len), "3.14");
  encodf(12345.0, buf, 40, len);
  // 12345 lies exactly halfway between 1.234E+04 and 1.235E+04, and the tie goes to the even
  // digit.
  EXPECT_EQ(text(buf, len), "1.234E+04");  // one digit more than d in exponent form

  // the widest precision: a three-digit exponent gets its letter back
  setsymprec(33);
  testing::internal::CaptureStdout();
  encodf(-1.2345678901234567e-300, buf, 40, len);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " %ENCODF-ERR: check STMAX\n");
  // The count is sign 1, leading digit 1, point 1, decimals 33 and "E-300" 5, which makes 41. The
  // length needed is returned even though the text was refused.
  EXPECT_EQ(len, 41);  // 41 characters do not fit in 40
  char wide[64];
  encodf(-1.2345678901234567e-300, wide, 64, len);
  std::string t = text(wide, len);
  EXPECT_EQ(t.size(), 41u);
  // Only the 17 significant digits that identify a double are compared; the digits after them up
  // to the exponent at offset 36 are left unchecked.
  EXPECT_EQ(t.substr(0, 19), "-1.2345678901234567");
  EXPECT_EQ(t.substr(36), "E-300");
  char cbuf[90];
  encodc(C8(-1.2345678901234567e-300, -1.2345678901234567e-300), cbuf, 90, len);
  // Two parts of 41 characters plus two parentheses and a comma give 85.
  EXPECT_EQ(len, 85);
}

TEST(Strings, EncodfOverflowReportsAndBlanks) {
  char buf[3] = {'x', 'x', 'x'};
  I8 len = 0;
  testing::internal::CaptureStdout();
  // Even the trimmed "12.5" needs four columns, so three can't hold it. The whole target is
  // blanked rather than left with a cut number that could pass for a valid one.
  encodf(12.5, buf, 3, len);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " %ENCODF-ERR: check STMAX\n");
  EXPECT_EQ(std::string(buf, 3), "   ");
  EXPECT_EQ(len, 7);  // "12.5000" before the zeros go
}

TEST(Strings, EncodiAndEncodc) {
  char buf[90];
  I8 len;
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808 without its
  // sign doesn't fit a signed literal.
  encodi(-9223372036854775807LL - 1, buf, 90, len);
  EXPECT_EQ(text(buf, len), "-9223372036854775808");
  encodi(64, buf, 90, len);
  EXPECT_EQ(text(buf, len), "64");
  encodc(C8(1.0, -0.25), buf, 90, len);
  EXPECT_EQ(text(buf, len), "(1,-0.25)");

  testing::internal::CaptureStdout();
  encodi(12345, buf, 3, len);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " %ENCODI-ERR: check STMAX\n");
  EXPECT_EQ(std::string(buf, 3), "   ");
  EXPECT_EQ(len, 5);
}

TEST(Strings, CopyAndAppend) {
  char buf[8];
  I8 len = 0;
  copyst(buf, 8, len, "ABC");
  EXPECT_EQ(std::string(buf, 8), "ABC     ");
  addst(buf, 8, len, "DEF");
  EXPECT_EQ(text(buf, len), "ABCDEF");

  testing::internal::CaptureStdout();
  // 6 + 3 = 9 characters exceed 8, so the append is refused as a whole: text and length stay as
  // they were. copyst below behaves differently and leaves a blank target with length 0.
  addst(buf, 8, len, "GHI");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " %ADDST-ERR: STMAX too small. Check code\n");
  EXPECT_EQ(text(buf, len), "ABCDEF");

  testing::internal::CaptureStdout();
  copyst(buf, 8, len, "TOOLONGTEXT");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " %COPYST-ERR: ST2MAX too small. Check input file.\n"
            "           Offending string:\"TOOLONGTEXT\"\n"
            "                with length=   11\n"
            "           Max allowed length of string=    8\n");
  EXPECT_EQ(len, 0);
  EXPECT_EQ(std::string(buf, 8), "        ");
}

TEST(Strings, TrimAndSearch) {
  char t[] = "   AB";
  I8 len = 5;
  // triml moves the text to the front and fills the freed tail with blanks, so the buffer keeps
  // its five characters while len drops to 2. An all-blank text ends with length 0.
  triml(t, len);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(std::string(t, 5), "AB   ");
  char blanks[] = "   ";
  len = 3;
  triml(blanks, len);
  EXPECT_EQ(len, 0);
  len = 3;
  trimm(blanks, len);
  EXPECT_EQ(len, 0);
  char tr[] = "AB  ";
  len = 4;
  trimm(tr, len);
  EXPECT_EQ(len, 2);

  // Positions count from 1 and name the start of the last occurrence, which leaves 0 free to mean
  // not found. A pattern longer than the text also gives 0.
  EXPECT_EQ(rindex("ABCABC", "ABC"), 4);
  EXPECT_EQ(rindex("ABC", "ABC"), 1);
  EXPECT_EQ(rindex("ABC", "ABCD"), 0);
  EXPECT_EQ(rindex("ABC", "X"), 0);
}

TEST(Strings, PaddedComparison) {
  // The last argument decides whether equality counts as true; "AB" and "AB  " are equal once the
  // shorter is padded.
  EXPECT_TRUE(ltsteq("AB", "AB  ", true));
  EXPECT_FALSE(ltsteq("AB", "AB  ", false));
  EXPECT_TRUE(ltsteq("AB", "ABC", false));   // blank sorts before C
  // As a signed char, \x80 would be -128 and sort before "A"; as an unsigned byte it is 128
  // against 65.
  EXPECT_TRUE(ltsteq("A", "\x80", false));   // bytes compare unsigned
  EXPECT_FALSE(ltsteq("B", "A", true));
  EXPECT_TRUE(eqpad("CA  ", "CA"));
  EXPECT_FALSE(eqpad("CA", "CA1"));
}

TEST(Strings, WordClasses) {
  EXPECT_FALSE(chknum("."));
  EXPECT_TRUE(chknum(".5"));
  // "1A" passes, so chknum doesn't demand that the whole word be a number. A digit is still
  // required, and a sign is accepted only by chknumn.
  EXPECT_TRUE(chknum("1A"));
  EXPECT_FALSE(chknum(""));
  EXPECT_FALSE(chknum("-1"));
  EXPECT_TRUE(chknumn("-.5"));
  EXPECT_TRUE(chknumn("-1"));
  EXPECT_FALSE(chknumn("-"));
  EXPECT_FALSE(chknumn("-."));
  EXPECT_TRUE(chkwrd("_A1"));
  EXPECT_FALSE(chkwrd("1A"));
  EXPECT_FALSE(chkwrd("A-B"));
}

TEST(Strings, DecodeNumbers) {
  // Reals follow Fortran-style reading: blanks inside are skipped ("1 2" is 12), D works as an
  // exponent letter, and a signed exponent needs no letter ("1+5" is 1e5). Empty text and a lone
  // sign read as 0, whereas decodi refuses both and takes only blanks as 0.
  struct Case {
    const char* t;
    bool ok;
    R8 v;
  } reals[] = {
      {"", true, 0},        {"1.5D2", true, 150}, {"E", false, 0},     {"d", false, 0},
      {"1E", false, 0},     {"12", true, 12},     {"-.5e-3", true, -5e-4}, {"1 2", true, 12},
      {"1+5", true, 1e5},   {"abc", false, 0},    {"1,2", false, 0},   {"+", true, 0},
      {"12345678901234567890123", true, 1.2345678901234568e22},
      // Only finite reals are read: Inf, NaN and overflow are refused in any
      // spelling, while an underflow reads as 0 or a subnormal.
      {"NaN", false, 0},    {"nan", false, 0},    {"Inf", false, 0},   {"-inf", false, 0},
      {"Infinity", false, 0}, {"+INFINITY", false, 0}, {"1e400", false, 0}, {"-1e400", false, 0},
      {"1D400", false, 0},  {"1.8e308", false, 0},  {"1e-400", true, 0},  {"-1e-400", true, -0.0},
      {"1e308", true, 1e308}, {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"4.9e-324", true, 4.9e-324}, {"1e-310", true, 1e-310}, {"-0.0", true, -0.0}, {"1.5D3", true, 1500},
  };
  for (const auto& c : reals) {
    // Starting from the opposite of the expected answer shows that decodf sets the flag in either
    // outcome.
    bool ok = !c.ok;
    R8 v = decodf(c.t, ok);
    EXPECT_EQ(ok, c.ok) << c.t;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.t;
      // -0.0 compares equal to 0.0, so the sign bit needs its own check.
      EXPECT_EQ(std::signbit(v), std::signbit(c.v)) << c.t;
    }
  }
  struct ICase {
    const char* t;
    bool ok;
    I8 v;
  } ints[] = {
      {"", false, 0},   {"42", true, 42},   {" -7", true, -7}, {"1.0", false, 0}, {"+", false, 0},
      {"9223372036854775807", true, 9223372036854775807LL}, {"9223372036854775808", false, 0},
      {"-9223372036854775808", true, -9223372036854775807LL - 1}, {"  ", true, 0},
  };
  for (const auto& c : ints) {
    bool ok = !c.ok;
    I8 v = decodi(c.t, ok);
    EXPECT_EQ(ok, c.ok) << c.t;
    // Unlike the loop over reals, this one checks the value after a failure too: decodi must then
    // return 0.
    EXPECT_EQ(v, c.v) << c.t;
  }
}

TEST(Strings, DecodeComplex) {
  bool ok;
  EXPECT_EQ(decodc("(1.5,-2)", ok), C8(1.5, -2));
  EXPECT_TRUE(ok);
  // The parentheses are optional, and an empty real part reads as 0. An empty imaginary part, as
  // in "1," below, is refused.
  EXPECT_EQ(decodc(",3", ok), C8(0, 3));
  EXPECT_TRUE(ok);
  EXPECT_EQ(decodc("(1e-400,-1.5D3)", ok), C8(0, -1500));
  EXPECT_TRUE(ok);
  for (const char* bad : {"(1,2", "1,", "1", "", "1,x", "(nan,1)", "1,Inf", "(-inf,0)", "1e400,0", "(0,1D400)"}) {
    // One bad part spoils the pair: "1e400,0" must give (0,0), with nothing kept from the half
    // that could be read.
    C8 v = decodc(bad, ok);
    EXPECT_FALSE(ok) << bad;
    EXPECT_EQ(v, C8(0, 0)) << bad;
  }
}

// A trailing letter is split off as icode, but a leading letter can belong to the number: "A000"
// continues after 9999 as 10000, and "A000B" is that number with code B. For "A" alone the call
// fails yet still delivers the code, which is why icode is compared in every case and the number
// only on success.
TEST(Strings, SplitResidueNumbers) {
  struct Case {
    const char* t;
    I8 num;
    char icode;
    bool ok;
  } cases[] = {
      {"100", 100, ' ', true},    {"100A", 100, 'A', true}, {"  12", 12, ' ', true},
      {"12 ", 12, ' ', true},     {"A", 0, 'A', false},     {"A000", 10000, ' ', true},
      {"A000B", 10000, 'B', true}, {"-5", -5, ' ', true},   {"", 0, ' ', true},
      {"1X2", 0, ' ', false},
  };
  for (const auto& c : cases) {
    I8 n = -1;
    char ic = '?';
    bool ok = !c.ok;
    spliti(c.t, n, ic, ok);
    EXPECT_EQ(ok, c.ok) << c.t;
    if (c.ok) {
      EXPECT_EQ(n, c.num) << c.t;
    }
    EXPECT_EQ(ic, c.icode) << c.t;
  }
  I8 n;
  char ic;
  bool ok;
  spliti("ZZZZ", n, ic, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ic, ' ');
  EXPECT_GT(n, 10000);
}

// Flags of one name list against one pattern, through the list form.
std::vector<I8> match(const std::vector<std::string>& names, std::string_view pat, I8 size) {
  // Names are laid end to end in fields of size characters, the layout the list form of eqstwc
  // steps through. A longer name would be cut by resize, so callers must choose a size that holds
  // it.
  std::string list;
  for (const auto& n : names) {
    std::string s = n;
    s.resize(static_cast<std::size_t>(size), ' ');
    list += s;
  }
  // -1 is neither answer, so a flag that eqstwc skips shows up in the comparison.
  std::vector<I8> flags(names.size(), -1);
  eqstwc(list.data(), size, size, pat, 1, static_cast<I8>(names.size()), flags.data());
  return flags;
}

TEST(Wildcards, Patterns) {
  // In these patterns * stands for any run of characters, % for exactly one, # for any run of
  // digits and + for exactly one digit; both runs may be empty. A backslash makes the next
  // character literal. Trailing blanks don't count on either side, leading blanks and letter case
  // do.
  struct Case {
    const char* pat;
    const char* name;
    bool want;
  } cases[] = {
      {"H*", "HA", true},    {"H*", "H", true},     {"H*", "HN2", true},   {"H*", "CA", false},
      {"%", "X", true},      {"%", "XY", false},    {"%", "", false},      {"C#", "C", true},
      {"C#", "C1", true},    {"C#", "C12", true},   {"C#", "C1A", false},  {"C+", "C1", true},
      {"C+", "C", false},    {"C+", "C12", false},  {"1\\*", "1*", true},  {"1\\*", "12", false},
      {"*", "", true},       {"*", "    ", true},   {"", "    ", true},    {"", "A", false},
      {"#", "", true},       {"#", "123", true},    {"#", "12A", false},   {"\\", "", true},
      {"\\", "A", false},    {"ca", "CA", false},   {" A", "A", false},    {"A ", "A", true},
      {"*A*B", "XAYB", true}, {"*A*B", "XAYBC", false}, {"%*%", "AB", true}, {"H%#", "HB12", true},
  };
  for (const auto& c : cases) {
    // once alone (general matcher) and once among six names (plain path
    // when the pattern has no wildcard): both must agree
    EXPECT_EQ(eqstwc(c.name, c.pat), c.want) << c.pat << " / " << c.name;
    std::vector<std::string> six(6, c.name);
    for (I8 size : {4, 8}) {
      // "XAYBC" doesn't fit a field of 4 and would be tested as "XAYB", a different name with a
      // different answer.
      if (std::strlen(c.name) > static_cast<std::size_t>(size)) continue;
      auto f = match(six, c.pat, size);
      for (I8 x : f) EXPECT_EQ(x, c.want ? 1 : 0) << c.pat << " / " << c.name << " in " << size;
    }
  }
}

TEST(Wildcards, FirstFlagPositionAndNameList) {
  Name4 names[3] = {Name4("CA"), Name4("CB"), Name4("N")};
  I8 flags[6] = {7, 7, 7, 7, 7, 7};
  // The first 3 is the position, counted from 1, of the first flag to write, and the second is the
  // number of names. The results land in flags[2] to flags[4], and the 7s around them must
  // survive.
  eqstwc(names, "C%", 3, 3, flags);
  EXPECT_EQ(flags[0], 7);
  EXPECT_EQ(flags[1], 7);
  EXPECT_EQ(flags[2], 1);
  EXPECT_EQ(flags[3], 1);
  EXPECT_EQ(flags[4], 0);
  EXPECT_EQ(flags[5], 7);
}

TEST(Wildcards, StackLimit) {
  std::string stars33(33, '*');
  std::string stars34(34, '*');
  EXPECT_TRUE(eqstwc("ABC", stars33));
  EXPECT_TRUE(eqstwc("", stars33));

  // The whole record is saved and put back before the checks, so that later tests see the usual
  // abort level even if one of these fails.
  Timer saved = timer;
  timer.bomlev = -6;  // ABORT=OFF: the error returns
  testing::internal::CaptureStdout();
  auto f = match({"A", "B", "C"}, stars34, 4);
  std::string out = testing::internal::GetCapturedStdout();
  timer = saved;
  EXPECT_NE(out.find("EQSTWC"), std::string::npos) << out;
  EXPECT_NE(out.find(" STKSIZ (routine EQSTWC) exceeded.  --> recompile."), std::string::npos) << out;
  // no stale answers survive the error
  EXPECT_EQ(f, (std::vector<I8>{0, 0, 0}));
}

TEST(Wildcards, LongLiteralAgainstShortNames) {
  // the plain comparison pads the shorter side with blanks
  auto f = match({"CA", "CA", "CB", "CA", "C", "CA"}, "CA  ", 4);
  EXPECT_EQ(f, (std::vector<I8>{1, 1, 0, 1, 0, 1}));
  // The pattern has five characters and the fields four. Its X meets a padding blank, so nothing
  // matches, while "CA  " above differs from the names only by blanks.
  f = match({"CA", "CA", "CB", "CA", "C", "CA"}, "CA  X", 4);
  EXPECT_EQ(f, (std::vector<I8>{0, 0, 0, 0, 0, 0}));
  // patterns beyond the fixed token storage are matched whole
  std::string longName(3000, 'A');
  EXPECT_TRUE(eqstwc(longName, std::string(2999, 'A') + "%"));
  // The name is shorter than the literal part of the pattern. A pattern cut down to 1500 or fewer
  // characters would match here by mistake.
  EXPECT_FALSE(eqstwc(longName.substr(0, 1500), std::string(2999, 'A') + "*"));
  EXPECT_FALSE(eqstwc(longName.substr(0, 1500), std::string(2000, 'A')));
}

// The type selects which value is read: r for DP, c for DC and s for ST and LO. The others are
// placeholders.
struct StrfmtCase {
  const char* type;
  C8 c;
  R8 r;
  const char* s;
  const char* format;
  const char* want;
  bool ok;
};

// Integer descriptors drop the fraction (-3.75 gives -3). A number just too large for its field
// goes over to a leading letter, 10000 in I4 becoming A000, and one beyond that fills the field
// with stars; both still count as success. A complex value runs through the format twice, once for
// each part. An empty format or * gives the natural text without padding.
TEST(Strfmt, Values) {
  const StrfmtCase cases[] = {
      {"DP", {}, 3.25, "", "F6.2", "  3.25", true},
      {"DP", {}, 3.25, "", "I3", "  3", true},
      {"DP", {}, -3.75, "", "I3", " -3", true},
      {"DP", {}, 3.25, "", "", "3.25", true},
      {"DP", {}, 3.25, "", "*", "3.25", true},
      {"DP", {}, 10000.0, "", "I4", "A000", true},
      {"DP", {}, 100000.7, "", "I5", "A0000", true},
      {"DP", {}, 9999.0, "", "I4", "9999", true},
      {"DP", {}, 1e30, "", "I4", "****", true},
      {"DP", {}, 12345.0, "", "I3", "***", true},
      {"DP", {}, 2.0, "", "1PE10.2", "  2.00E+00", true},
      {"DC", {1, 2}, 0, "", "F4.1", " 1.0 2.0", true},
      {"DC", {1, 2}, 0, "", "", "(1,2)", true},
      {"ST", {}, 0, "HELLO", "A7", "  HELLO", true},
      {"ST", {}, 0, "HELLO", "A3", "HEL", true},
      {"ST", {}, 0, "HELLO", "", "HELLO", true},
      {"LO", {}, 0, "TRUE", "L3", "  T", true},
      {"LO", {}, 0, "FALSE", "", "FALSE", true},
  };
  for (const auto& c : cases) {
    char out[64];
    I8 len = -1;
    bool ok = !c.ok;
    strfmt(out, 64, len, ok, c.type, c.c, c.r, c.s, c.format);
    EXPECT_EQ(ok, c.ok) << c.type << " " << c.format;
    EXPECT_EQ(text(out, len), c.want) << c.type << " " << c.format;
  }
}

// A failure leaves "?" with length 1, ok false and a message. Stars are for a value too wide for
// its field; 1e300 under I30 fails instead because it can't be converted to an integer at all. The
// nested repeats show why size must be checked first: 100(100(100(100(100X)))) asks for 100^5, or
// ten billion, columns for a target of 64.
TEST(Strfmt, BadFormatsGiveQuestionMark) {
  const StrfmtCase cases[] = {
      {"DP", {}, 3.25, "", "A4", "?", false},       // a text descriptor for a real
      {"DP", {}, 3.25, "", "F6.2,F6.2", "?", false}, // the marker meets an F
      {"DP", {}, 3.25, "", "Q9", "?", false},       // not a descriptor
      {"DP", {}, 3.25, "", "F70.2", "?", false},    // wider than the target
      {"DP", {}, 1e300, "", "I30", "?", false},     // no integer can hold it
      {"ST", {}, 0, "X", "F6.2", "?", false},
      {"DP", {}, 3.25, "", "F6.2/F6.2", "?", false}, // a second record
      // nested repeats far beyond the target, refused before the text is built
      {"DP", {}, 1.0, "", "100(100(100(100(100X))))", "?", false},
      {"DP", {}, 1.0, "", "100000(100000(100000X))", "?", false},
      {"ST", {}, 0, "X", "99999(99999('ab'))", "?", false},
      {"XX", {}, 0, "", "", "?", false},
  };
  for (const auto& c : cases) {
    char out[64];
    I8 len = -1;
    bool ok = true;
    testing::internal::CaptureStdout();
    strfmt(out, 64, len, ok, c.type, c.c, c.r, c.s, c.format);
    std::string msg = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << c.format;
    EXPECT_EQ(text(out, len), "?") << c.format;
    // An unknown type is reported as a fault in the variable tables, since the format had no part
    // in it.
    const char* why = std::string_view(c.type) == "XX" ? "Corrupt variable tables"
                                                       : "Incorrect FORMAT statement";
    EXPECT_NE(msg.find(why), std::string::npos) << c.format << ": " << msg;
  }
}

}  // namespace
}  // namespace qvx
