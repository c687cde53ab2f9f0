#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"

namespace qvx {
namespace {

using sv = std::string_view;

TEST(FortFmt, Fields) {
  EXPECT_EQ(fG(14.007, 14, 6), "   14.0070    ");
  EXPECT_EQ(fG(std::ldexp(1.0, -52), 14, 6), "  0.222045E-15");
  EXPECT_EQ(fG(0.001, 13, 6, 0, 1), " 1.000000E-03");
  EXPECT_EQ(fG(1.0, 13, 6, 0, 1), "  1.00000    ");
  EXPECT_EQ(fF(1.5, 8, 3), "   1.500");
  EXPECT_EQ(fF(-0.5, 6, 3), "-0.500");
  EXPECT_EQ(fF(-0.5, 5, 3), "-.500");  // the optional zero goes first
  EXPECT_EQ(fF(-0.5, 4, 3), "****");
  EXPECT_EQ(fF(123456.0, 8, 3), "********");
  EXPECT_EQ(fF(-0.0004, 6, 3), "-0.000");
  EXPECT_EQ(fF(0.3, 0, 0), "0.");  // a zero that is the only digit stays
  EXPECT_EQ(fF(-0.3, 2, 0), "**");
  EXPECT_EQ(fF(0.04, 0, 1), ".0");
  EXPECT_EQ(fE(1234.5, 12, 4), "  0.1234E+04");  // exact tie to even
  EXPECT_EQ(fE(1e-120, 10, 3), " 0.100-119");
  EXPECT_EQ(fE(1e-120, 12, 3, 2), "************");  // three exponent digits for E2
  EXPECT_EQ(fE(1e10, 9, 2, 1), "*********");  // exponent needs two digits, field too narrow
  EXPECT_EQ(fE(5.0, 12, 4, 0, 1), "  5.0000E+00");
  EXPECT_EQ(fES(0.0, 10, 3), " 0.000E+00");
  EXPECT_EQ(fI(42, 8), "      42");
  EXPECT_EQ(fI(-42, 3), "-42");
  EXPECT_EQ(fI(-420, 3), "***");
  EXPECT_EQ(fI(7, 5, 3), "  007");
  EXPECT_EQ(fI(0, 3, 0), "   ");
  EXPECT_EQ(fI(-9223372036854775807LL - 1, 0), "-9223372036854775808");
  EXPECT_EQ(fIwide(42, 7), "     42");
  EXPECT_EQ(fIwide(12000000, 7), "12000000");  // wider, not asterisks
  EXPECT_EQ(fIwide(-1234567, 7), "-1234567");
  EXPECT_EQ(fL(true, 3), "  T");
  EXPECT_EQ(fL(false, 1), "F");
  EXPECT_EQ(fA("ABC", 5), "  ABC");
  EXPECT_EQ(fA("ABCDEF", 4), "ABCD");
  EXPECT_EQ(fA("ABC"), "ABC");
}

TEST(FortFmt, NonFiniteValues) {
  const R8 inf = std::numeric_limits<R8>::infinity();
  EXPECT_EQ(fF(inf, 10, 3), "  Infinity");
  EXPECT_EQ(fF(-inf, 8, 3), "    -Inf");
  EXPECT_EQ(fE(-inf, 3, 1), "***");
  EXPECT_EQ(fG(std::nan(""), 12, 5), "         NaN");
}

TEST(FortFmt, PrimitivesAppend) {
  std::string line = "X=";
  apF(line, 2.0, 6, 2);
  apI(line, 3, 3);
  apA(line, "|");
  EXPECT_EQ(line, "X=  2.00  3|");
}

TEST(FortFmt, WholeFormats) {
  EXPECT_EQ(ffmt("(' only text')", {}), " only text");
  // output ends at the first data descriptor without a value
  EXPECT_EQ(ffmt("(I3,' x',I3,' y')", {I8(1)}), "  1 x");
  EXPECT_EQ(ffmt("(I3,:,' x')", {I8(1)}), "  1");
  EXPECT_EQ(ffmt("(2I3)", {I8(1), I8(2), I8(3)}), "  1  2\n  3");
  EXPECT_EQ(ffmt("(f6.2,1x,i2)", {1.5, 7}), "  1.50  7");
  EXPECT_EQ(ffmt("(F6.1)", {I8(3)}), "   3.0");  // integers edited as reals
  // G edits integers, logicals and texts as I, L and A
  EXPECT_EQ(ffmt("(G8.3,G3.1,G4.1)", {I8(5), true, sv("ab")}), "       5  T  ab");
  EXPECT_EQ(ffmt("(3P,F8.2,-1P,F8.4,E12.4)", {1.5, 1.5, 1.5}), " 1500.00  0.1500  0.0150E+02");
}

TEST(FortFmt, RejectedFormats) {
  for (sv f : {"I3", "(F8)", "(3)", "((I3)", "(I3,)", "(I3", "(Q4)", "(E10.2E0)", "('open)", "(I3) x", "(1X,A,T1)"}) {
    std::string out = "keep";
    EXPECT_FALSE(ffmt(out, f, {I8(1)})) << f;
    EXPECT_EQ(out, "keep") << f;
    EXPECT_EQ(ffmt(f, {I8(1)}), "") << f;
  }
  // a value that does not suit its descriptor
  std::string out;
  EXPECT_FALSE(ffmt(out, "('text')", {I8(1)}));  // a value but no descriptor for it
  EXPECT_FALSE(ffmt(out, "(I3)", {1.5}));
  EXPECT_FALSE(ffmt(out, "(A3)", {I8(1)}));
  EXPECT_FALSE(ffmt(out, "(L2)", {sv("T")}));
  EXPECT_FALSE(ffmt(out, "(F8.3)", {sv("1.0")}));
  EXPECT_TRUE(out.empty());
}

TEST(FortFmt, OutputBound) {
  struct Case {
    sv format;
    std::size_t max;
    bool ok;
  } cases[] = {
      {"(3X,'ab',I2)", 7, true},  // exactly at the bound
      {"(3X,'ab',I2)", 6, false}, // the data field passes it
      {"(3X,'ab')", 4, false},    // the literal passes it
      {"(I2/I2)", 2, false},      // the record end passes it
      {"(I2)", 0, false},
      {"(100000(100000(100000X)),I2)", 264, false},
      {"(100000(100000(100000('xy'))),I2)", 264, false},
  };
  for (const Case& c : cases) {
    std::string out = "keep";
    EXPECT_EQ(ffmt(out, c.format, {I8(1)}, c.max), c.ok) << c.format << " max " << c.max;
    if (!c.ok) {
      EXPECT_EQ(out, "keep") << c.format;
    }
  }
  std::string out = ">";
  EXPECT_TRUE(ffmt(out, "(3X,'ab',I2)", {I8(1)}, 7));  // the bound counts what is appended
  EXPECT_EQ(out, ">   ab 1");
}

TEST(FortFmt, RepeatsWithoutProgressEnd) {
  // Groups that write nothing and take no value are not repeated to the end,
  // and reversion to a part without data descriptors is an error, not a loop.
  EXPECT_EQ(ffmt("(100000(100000(100000(:))),I3)", {I8(7)}), "  7");
  EXPECT_EQ(ffmt("(100000(100000(100000(0X))),I3)", {I8(7)}), "  7");
  EXPECT_EQ(ffmt("(I3,2('x'))", {I8(1), I8(2)}), "");
  EXPECT_EQ(ffmt("(I3,2(1X,I1))", {I8(1), I8(2), I8(3), I8(4)}), "  1 2 3\n 4 ");
  // A group repeated zero times is refused: reversion to it never consumed a value.
  EXPECT_EQ(ffmt("(0(I5),1X)", {I8(1)}), "");
}

TEST(FortFmt, ExponentFieldsAsWideAsAsked) {
  EXPECT_EQ(ffmt("(E30.3E20)", {R8(1.5)}), "   0.150E+00000000000000000001");
  EXPECT_EQ(ffmt("(E10.3E20)", {R8(1.5)}), "**********");
}

TEST(FortFmt, FieldReads) {
  struct Case {
    sv field;
    int d;
    bool ok;
    R8 v;
  } cases[] = {
      {"   12345", 3, true, 12.345},  {"  12.345", 3, true, 12.345}, {"1 2 3 4 ", 2, true, 12.34},
      {"  1.5D+2", 0, true, 150.0},   {"  15-1  ", 1, true, 0.15},   {"        ", 3, true, 0.0},
      {"  1.2.3 ", 3, false, 0},      {"  12a   ", 3, false, 0},     {" 1E     ", 0, false, 0},
      {"-.5e1   ", 0, true, -5.0},    {"  123e2 ", 2, true, 123.0},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    R8 v = readF(c.field, c.d, ok);
    EXPECT_EQ(ok, c.ok) << c.field;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.v) << c.field;
    }
  }
  bool ok;
  // long digit runs: out of range in either direction by the value, not the text length
  std::string huge = "1" + std::string(400, '0');
  EXPECT_EQ(readF(huge, 0, ok), HUGE_VAL);
  std::string tiny = std::string(400, '0') + "1E-400";
  EXPECT_EQ(readF(tiny, 0, ok), 0.0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(readI(" -1 2", ok), -12);
  EXPECT_TRUE(ok);
  readI("1.0", ok);
  EXPECT_FALSE(ok);
  EXPECT_DOUBLE_EQ(readFree("  2.5d1, 7", ok), 25.0);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(readFree("3*1.5", ok), 1.5);
  EXPECT_TRUE(ok);
  readFree("  ", ok);
  EXPECT_FALSE(ok);
  readFree("x1", ok);
  EXPECT_FALSE(ok);
}

// Field reads must give the correctly rounded value whatever path the digits
// take: compared bit for bit with the C library on random decimal fields
// (short ones, 17- to 22-digit ones, signed zeros, exponents at the edge of
// exact powers of ten).
TEST(FortFmt, FieldReadsRoundCorrectly) {
  std::mt19937_64 rng(12345);
  for (int n = 0; n < 200000; ++n) {
    const int digits = 1 + static_cast<int>(rng() % (n % 4 == 0 ? 22 : 9));
    std::string mant;
    for (int k = 0; k < digits; ++k) mant += static_cast<char>('0' + rng() % 10);
    const int point = static_cast<int>(rng() % (digits + 1));
    std::string field = (rng() % 2 ? "-" : "") + mant.substr(0, point) + "." + mant.substr(point);
    if (n % 3 == 0) field += "E" + std::to_string(static_cast<int>(rng() % 61) - 30);
    bool ok = false;
    const R8 v = readF(field, 3, ok);
    ASSERT_TRUE(ok) << field;
    const R8 want = std::strtod(field.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&v, &want, sizeof v), 0) << field;
  }
}

// Hexadecimal, octal and binary fields, their overflow count and reads; the
// gfortran peer test compares many more against the runtime itself.
TEST(FortFmt, RadixFields) {
  EXPECT_EQ(ffmt("(12Z6)", {I8(8000000), I8(7999999), I8(0), I8(16777216), I8(-1)}),
            "7A12007A11FF     0************");
  EXPECT_EQ(ffmt("(Z6.4,Z3.0,Z0,O4,B6.5)", {I8(255), I8(0), I8(255), I8(8), I8(5)}), "  00FF   FF  10 00101");
  EXPECT_EQ(ffmt("(Z8)", {-1}), "FFFFFFFF");  // an int is written as its 32 bits
  EXPECT_EQ(ffmt("(Z17)", {I8(-1)}), " FFFFFFFFFFFFFFFF");
  std::string out;
  std::size_t lost = 99;
  const FArg v[] = {I8(1), I8(-1), I8(4096), I8(7)};
  EXPECT_TRUE(ffmtv(out, "(2(Z3,1X))", v, std::string::npos, &lost));
  EXPECT_EQ(out, "  1 *** \n***   7 ");
  EXPECT_EQ(lost, 2u);
  struct Read {
    sv field;
    char radix;
    bool ok;
    I8 value;
  } reads[] = {{"7A11FF", 'Z', true, 7999999}, {" 7 a ", 'Z', true, 122}, {"", 'Z', true, 0},
               {"FFFFFFFFFFFFFFFF", 'Z', true, -1}, {"10000000000000000", 'Z', false, 0},
               {"-1F", 'Z', true, -31}, {"+", 'Z', false, 0}, {"G", 'Z', false, 0}, {"17", 'O', true, 15},
               {"8", 'O', false, 0}, {"-101", 'B', true, -5}, {"2", 'B', false, 0}};
  for (const Read& r : reads) {
    bool ok = !r.ok;
    const I8 got = r.radix == 'Z' ? readZ(r.field, ok) : r.radix == 'O' ? readO(r.field, ok) : readB(r.field, ok);
    EXPECT_EQ(ok, r.ok) << r.field;
    if (r.ok) {
      EXPECT_EQ(got, r.value) << r.field;
    }
  }
}

TEST(FortFmt, IntegerOnlyFormats) {
  EXPECT_TRUE(integer_format("(12Z6      )"));
  EXPECT_TRUE(integer_format("(2(I7,1X),/,B12.4)"));
  EXPECT_FALSE(integer_format("(12Z0)"));  // no fixed field to read back
  EXPECT_FALSE(integer_format("(3F10.3)"));
  EXPECT_FALSE(integer_format("('x',I4)"));
  EXPECT_FALSE(integer_format("(5X)"));
  EXPECT_FALSE(integer_format("(Z6"));
}

// Integers read back through a frame format: records as a formatted READ
// takes them, with reversion, skips, short records and bad fields.
TEST(FortFmt, ReadIntegersThroughAFormat) {
  struct Case {
    const char* format;
    std::vector<std::string> records;
    std::size_t n;
    ReadStatus status;
    std::vector<I8> values;
  };
  const std::vector<Case> cases = {
      {"(3Z6)", {"7A12007A1201", "000010"}, 4, ReadStatus::ok, {0x7A1200, 0x7A1201, 0, 0x10}},  // short, then reversion
      {"(I3,2X,I3)", {"  1xx -2"}, 2, ReadStatus::ok, {1, -2}},
      {"(I2/I2)", {"11", "22"}, 2, ReadStatus::ok, {11, 22}},
      {"(2(I1,1X),I2)", {"1 2 34", "5 6 78"}, 5, ReadStatus::ok, {1, 2, 34, 5, 6}},
      {"(10I7)", {"      3      1      2"}, 3, ReadStatus::ok, {3, 1, 2}},
      {"(2Z6)", {"7A1200"}, 3, ReadStatus::eof, {}},  // the next record is missing
      {"(2Z6)", {"7A12QQ"}, 1, ReadStatus::error, {}},
      {"(2I6)", {"******"}, 1, ReadStatus::error, {}},
      {"(2F6.1)", {"   1.0"}, 1, ReadStatus::error, {}},  // not an integer format
      {"(100(100(100(100X))),I1)", {"1"}, 1, ReadStatus::ok, {0}},  // columns past the record read blank
  };
  for (const Case& c : cases) {
    std::vector<I8> got(c.n, -99);
    std::size_t next = 0;
    const ReadStatus s = readints(c.format, got.data(), got.size(), [&](std::string& rec) {
      if (next == c.records.size()) return ReadStatus::eof;
      rec = c.records[next++];
      return ReadStatus::ok;
    });
    EXPECT_EQ(s, c.status) << c.format;
    if (c.status == ReadStatus::ok) {
      EXPECT_EQ(got, c.values) << c.format;
      EXPECT_EQ(next, c.records.size()) << c.format << ": records taken";
    }
  }
}

}  // namespace
}  // namespace qvx
