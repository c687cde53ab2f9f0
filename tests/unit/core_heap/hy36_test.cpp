// Hybrid-36 fields of width 4 and 5.
#include <gtest/gtest.h>

#include "engine/core/hy36.hpp"

namespace qvx {
namespace {

// Checks hy36encode and hy36decode with tables of edge values, then feeds the output of one into
// the other. Both report trouble through an error string that is empty on success. A value that
// can't be encoded gives a field of stars, and a field that can't be decoded gives 0.
struct EncodeCase {
  I8 width, value;
  const char* text;
  const char* error;
};

TEST(Hy36, Encode) {
  // At width 4 each letter range holds 26 * 36^3 = 1213056 values: upper case runs from 10000 to
  // 1223055, lower case from 1223056 to 2436111. A00Z is 10000 + 35.
  const EncodeCase cases[] = {
      {5, 99999, "99999", ""},
      {5, 100000, "A0000", ""},
      {5, 43770015, "ZZZZZ", ""},
      {5, 43770016, "a0000", ""},
      {5, 87440031, "zzzzz", ""},
      {5, 87440032, "*****", "value out of range."},
      {5, -9999, "-9999", ""},
      {5, -10000, "*****", "value out of range."},
      {5, 7, "    7", ""},
      {4, -999, "-999", ""},
      {4, -1000, "****", "value out of range."},
      {4, 9999, "9999", ""},
      {4, 10000, "A000", ""},
      {4, 10035, "A00Z", ""},
      {4, 1223055, "ZZZZ", ""},
      {4, 1223056, "a000", ""},
      {4, 2436111, "zzzz", ""},
      {4, 2436112, "****", "value out of range."},
      {6, 1, "******", "unsupported width."},
      {0, 1, "*", "unsupported width."},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(hy36encode(c.width, c.value, err), c.text) << c.width << " " << c.value;
    EXPECT_EQ(err, c.error) << c.value;
  }
}

struct DecodeCase {
  I8 width;
  const char* field;
  I8 value;
  const char* error;
};

TEST(Hy36, Decode) {
  // Blanks after the first digit count as zeros, so "1 2 " is 1020. The literal with the hex
  // escapes is split because the escape would otherwise take in the digits 12.
  const DecodeCase cases[] = {
      {4, "  12", 12, ""},
      {4, " -12", -12, ""},
      {4, "1 2 ", 1020, ""},
      {4, "    ", 0, ""},
      {4, "A0b0", 0, "invalid number literal."},
      {4, "A000", 10000, ""},
      {4, "zzzz", 2436111, ""},
      {4, "1-2 ", 0, "invalid number literal."},
      {4, "--12", 0, "invalid number literal."},
      {4, "12x4", 0, "invalid number literal."},
      {4, "\xc3\xa9" "12", 0, "invalid number literal."},
      {4, "12345", 0, "unsupported width."},
      {5, "A0000", 100000, ""},
      {5, "ZZZZZ", 43770015, ""},
      {5, "a0000", 43770016, ""},
      {5, "-9999", -9999, ""},
      {3, "123", 0, "unsupported width."},
  };
  for (const auto& c : cases) {
    std::string err;
    // Starting from 77 shows that a failed decode really writes 0.
    I8 v = 77;
    hy36decode(c.width, c.field, v, err);
    EXPECT_EQ(v, c.value) << c.field;
    EXPECT_EQ(err, c.error) << c.field;
  }
}

TEST(Hy36, RoundTripOverEveryRangeBoundary) {
  for (I8 width : {4, 5}) {
    const I8 last = width == 4 ? 2436111 : 87440031;
    // Single steps up to 200000 cover the change from digits to letters at 10000 and 100000; the
    // stride of 9973 then keeps the width 5 run short.
    for (I8 v = width == 4 ? -999 : -9999; v <= last; v += (v > 200000 ? 9973 : 1)) {
      std::string err;
      const std::string s = hy36encode(width, v, err);
      ASSERT_EQ(err, "") << v;
      I8 back = 0;
      hy36decode(width, s, back, err);
      ASSERT_EQ(back, v) << s;
    }
  }
}

}  // namespace
}  // namespace qvx
