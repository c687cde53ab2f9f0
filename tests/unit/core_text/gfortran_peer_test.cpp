// Byte-for-byte comparison with the gfortran runtime: the reference file is
// written at build time by gfortran/fortfmt_gen.f90 (see its header for the
// line kinds). The word reader decodf is held to gfortran's (F20.0) reads of
// the same texts, finite values only. Without gfortran the test is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"
#include "engine/core/strings.hpp"

namespace qvx {
namespace {

#ifndef FORTFMT_GOLDEN
// Carries the same test name as the branch for a defined FORTFMT_GOLDEN, so a build without
// reference output reports this test as skipped instead of losing it.
TEST(GfortranPeer, FormatterMatchesGfortran) {
  GTEST_SKIP() << "gfortran not found at configure time: no reference output";
}
#else
// Counts each mismatch but keeps the text of the first 40, so a widespread failure still gives a
// readable report.
struct Tally {
  long checked = 0;
  long failed = 0;
  std::string report;
  void fail(const std::string& what) {
    if (++failed <= 40) report += what + "\n";
  }
};

// Takes the hex digits of a 64-bit pattern, so 3FF8000000000000 gives 1.5 with no decimal rounding
// on the way. Test for "ERR" before calling: stoull in base 16 would accept its leading E and
// return the pattern 14, a tiny finite number.
R8 fromBits(std::string_view hex) {
  std::uint64_t b = std::stoull(std::string(hex), nullptr, 16);
  R8 v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Comparing patterns instead of values tells -0.0 from 0.0, which == would treat as equal.
std::uint64_t bits(R8 v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// "|text|" at the end of a line.
std::string_view between(std::string_view line, std::size_t open) {
  // Drops the bar at open and the last character without searching for it, so the text may itself
  // contain bars. The line must end exactly at its closing bar: "|ab|" with open 0 gives "ab". The
  // result points into line.
  return line.substr(open + 1, line.size() - open - 2);
}

// Splits a line such as "N (I4) 42|  42|" at the first blank after column 2 and the next bar,
// giving format "(I4)", value "42" and the expected text "  42". The format itself must therefore
// contain no blank.
void checkOutput(std::string_view line, bool integer, Tally& t) {
  std::size_t sp = line.find(' ', 2);
  std::size_t bar = line.find('|', sp);
  std::string fmt(line.substr(2, sp - 2));
  std::string_view val = line.substr(sp + 1, bar - sp - 1);
  std::string_view want = between(line, bar);
  std::string got;
  if (integer) {
    got = ffmt(fmt, {static_cast<I8>(std::stoll(std::string(val)))});
  } else {
    got = ffmt(fmt, {fromBits(val)});
  }
  ++t.checked;
  if (got != want) t.fail(fmt + " " + std::string(val) + " want |" + std::string(want) + "| got |" + got + "|");
}

void checkRead(std::string_view line, Tally& t) {
  std::size_t sp = line.find(' ', 2);
  std::string fmt(line.substr(2, sp - 2));
  std::size_t open = line.find('|', sp);
  // Searching from the end lets the field contain bars; the expected result starts two places on,
  // past the bar and one blank.
  std::size_t close = line.rfind('|');
  std::string_view field = line.substr(open + 1, close - open - 1);
  std::string_view want = line.substr(close + 2);
  std::string got;
  bool ok = false;
  if (fmt == "*") {
    R8 v = readFree(field, ok);
    got = ok ? std::string() : "ERR";
    if (ok) {
      // Sixteen digits and the terminator fit; they are zero-padded and upper case because the
      // result is compared as text.
      char b[20];
      std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(bits(v)));
      got = b;
    }
  } else if (fmt[1] == 'I' || fmt[1] == 'Z' || fmt[1] == 'O' || fmt[1] == 'B') {
    I8 v = fmt[1] == 'I' ? readI(field, ok) : fmt[1] == 'Z' ? readZ(field, ok) : fmt[1] == 'O' ? readO(field, ok)
                                                                                 : readB(field, ok);
    got = ok ? std::to_string(v) : "ERR";
  } else {
    // stoi stops at the closing parenthesis, so "(F20.0)" gives d = 0.
    int d = std::stoi(fmt.substr(fmt.find('.') + 1));
    R8 v = readF(field, d, ok);
    got = "ERR";
    if (ok) {
      char b[20];
      std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(bits(v)));
      got = b;
    }
  }
  ++t.checked;
  bool same = got == want;
  if (!same && got != "ERR" && want != "ERR") same = std::isnan(fromBits(got)) && std::isnan(fromBits(want));
  if (!same) t.fail("read " + fmt + " |" + std::string(field) + "| want " + std::string(want) + " got " + got);
}

// decodf on the text of every (F20.0) field that gfortran read: the same bits
// where gfortran's value is a finite real, refused where gfortran failed or
// read Inf, NaN or an overflow, and refused for the single exponent letters.
void checkDecodf(std::string_view line, Tally& t) {
  if (!line.starts_with("R (F20.0) |")) return;
  std::size_t open = line.find('|');
  std::size_t close = line.rfind('|');
  std::string_view field = line.substr(open + 1, close - open - 1);
  std::string_view want = line.substr(close + 2);
  std::size_t first = field.find_first_not_of(' ');
  // Leading blanks are removed but trailing ones stay; an all-blank field becomes an empty text.
  std::string_view text = first == std::string_view::npos ? std::string_view() : field.substr(first);
  const bool letter = text == "D" || text == "E" || text == "d" || text == "e";
  const bool finite = want != "ERR" && std::isfinite(fromBits(want)) && !letter;
  // Starts as the opposite of the expected outcome, so a decodf that never set ok would be counted
  // as a failure.
  bool ok = !finite;
  const R8 v = decodf(text, ok);
  ++t.checked;
  if (ok != finite || (ok && bits(v) != bits(fromBits(want))))
    t.fail("decodf |" + std::string(text) + "| gfortran " + std::string(want) + " got " + (ok ? std::to_string(v) : "refused"));
}

// The whole formats that the generator writes, with the same values.
std::string whole(std::string_view tag) {
  using sv = std::string_view;
  if (tag == "W1")
    return ffmt("(1X,2A,I11,8A)", {sv("AB"), sv("CD"), I8(12345), sv("a"), sv("b"), sv("c"), sv("d"),
                                   sv("e"), sv("f"), sv("g"), sv("h")});
  // Five values for three descriptors give two records, of three and two fields.
  if (tag == "W2") return ffmt("(3F12.6)", {1.0, -2.5, 3.25, 4.0, 5.5});
  // Once the values outlast the format, output reverts to the inner group, so I3 is used once and
  // the values fill three records.
  if (tag == "W3") return ffmt("(I3,(1X,F6.2,I2))", {I8(1), 2.5, I8(3), 4.5, I8(5), 6.5, I8(7)});
  if (tag == "W4")
    return ffmt("('x=',F5.1,' it''s',2X,\"q\",L2,A3/1X,I4)", {1.25, true, sv("abcd"), I8(42)});
  if (tag == "W5") return ffmt("(1P,E10.3,G12.4,0P,F8.3,2(1X,I2:,\",\"))", {123.456, 0.5, 2.25, I8(7)});
  if (tag == "W6") return ffmt("(2(I2,1X),2P,F8.2,E12.4)", {I8(1), I8(2), 1.5, 1.5});
  // The 1P scale factor survives reversion, so 2.0 and 3.0 are both written ten times larger.
  if (tag == "W7") return ffmt("(1P,E10.3,(F8.2))", {1.0, 2.0, 3.0});
  if (tag == "W8")
    return ffmt("(A,2(I3,2(F5.1)))",
                {sv("v"), I8(1), 2.0, 3.0, I8(4), 5.0, 6.0, I8(7), 8.0, 9.0, I8(10)});
  // 16777216 is 1000000 in hexadecimal, seven digits for a six-column field, so it becomes
  // asterisks.
  if (tag == "W9")
    return ffmt("(12Z6      )", {I8(8000000), I8(7999999), I8(0), I8(16777215), I8(16777216), I8(-1), I8(1),
                                 I8(2), I8(3), I8(4), I8(5), I8(6), I8(7), I8(8)});
  if (tag == "W10")
    return ffmt("(2(O4,1X,B6.3),I3)", {I8(8), I8(5), I8(64), I8(1), I8(9), I8(4096), I8(2), I8(-1)});
  // An unknown tag yields a text that shows up as a mismatch.
  return "?";
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(GfortranPeer, FormatterMatchesGfortran) {
  std::ifstream in(FORTFMT_GOLDEN);
  ASSERT_TRUE(in) << "reference output missing: " << FORTFMT_GOLDEN;
  Tally out, rd, wh, dec;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    switch (line[0]) {
      case 'O': checkOutput(line, false, out); break;
      case 'N': checkOutput(line, true, out); break;
      case 'R':
        checkRead(line, rd);
        checkDecodf(line, dec);
        break;
      case 'W': {
        std::string tag = line.substr(2, line.find(' ', 2) - 2);
        int n = std::stoi(line.substr(line.rfind(' ') + 1));
        std::string want;
        // Takes the n record lines from the same stream, so the switch never sees them. Testing k
        // first matters: the other order would swallow the line after the last record.
        for (int k = 0; k < n && std::getline(in, line); ++k) {
          if (k) want += '\n';
          want += std::string(between(line, 0));
        }
        // records compared without trailing blanks, as the generator prints them
        std::string got;
        std::string all = whole(tag);
        std::size_t from = 0;
        // Trims record by record; the last one has no newline after it and ends the loop.
        for (;;) {
          std::size_t nl = all.find('\n', from);
          got += rtrim(all.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
          if (nl == std::string::npos) break;
          got += '\n';
          from = nl + 1;
        }
        ++wh.checked;
        if (got != want) wh.fail(tag + " want\n" + want + "\ngot\n" + got);
        break;
      }
      default: break;
    }
  }
  // These minimum counts keep an empty or cut-off reference file from passing with zero failures.
  EXPECT_GT(out.checked, 100000);
  EXPECT_GT(rd.checked, 10000);
  EXPECT_EQ(wh.checked, 10);
  EXPECT_EQ(out.failed, 0) << out.report;
  EXPECT_EQ(rd.failed, 0) << rd.report;
  EXPECT_EQ(wh.failed, 0) << wh.report;
  EXPECT_GT(dec.checked, 3000);
  EXPECT_EQ(dec.failed, 0) << dec.report;
}
#endif

}  // namespace
}  // namespace qvx
