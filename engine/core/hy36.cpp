/*
 * Converts integers to and from fixed-width text by shifting the values beyond the decimal range
 * onto base-36 numbers whose first character is a letter. hy36encode picks the block from the
 * value and hy36decode picks it from the first character, so both must use the same shifts. The
 * digit work is left to encode_pure and decode_pure, which know nothing of the shifts.
 */
#include "engine/core/hy36.hpp"

namespace qvx {

namespace {

constexpr std::string_view DIGITS_UPPER = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view DIGITS_LOWER = "0123456789abcdefghijklmnopqrstuvwxyz";

struct Tables {
  int upper[128];
  int lower[128];
  Tables() {
    // -1 marks a non-digit; each table knows one letter case only, so a field mixing cases, such
    // as "Aa00", is rejected.
    for (int c = 0; c < 128; ++c) upper[c] = lower[c] = -1;
    for (int i = 0; i < 36; ++i) {
      upper[static_cast<unsigned char>(DIGITS_UPPER[i])] = i;
      lower[static_cast<unsigned char>(DIGITS_LOWER[i])] = i;
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

// 36^(width-1) and the decimal limits of a field width.
struct Ranges {
  I8 dmin, dmax, block;
};
Ranges ranges(I8 width) {
  return width == 4 ? Ranges{-999, 9999, 26LL * 36 * 36 * 36} : Ranges{-9999, 99999, 26LL * 36 * 36 * 36 * 36};
}
// In width 4, 10000 becomes 10000 + 456560 = 466560 = 10*36^3, written "A000".
I8 upper_shift(I8 width) { return width == 4 ? 456560 : 16696160; }   // 10*36^(w-1) - 10^w
// In width 4 the lower-case block starts at 1223056, and 1223056 - 756496 = 466560 gives "a000".
I8 lower_shift(I8 width) { return width == 4 ? 756496 : 26973856; }   // 16*36^(w-1) + 10^w

}  // namespace

std::string encode_pure(std::string_view digits, I8 width, I8 value) {
  const auto base = static_cast<unsigned long long>(digits.size());
  // Negating in unsigned arithmetic keeps the magnitude defined even for the most negative I8.
  unsigned long long m = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                   : static_cast<unsigned long long>(value);
  std::string rev;
  do {
    rev.push_back(digits[m % base]);
    m /= base;
  } while (m != 0);
  if (value < 0) rev.push_back('-');
  std::string out(rev.rbegin(), rev.rend());
  // The width is a minimum: a longer number is returned whole, not cut.
  if (static_cast<I8>(out.size()) < width) out.insert(0, static_cast<std::size_t>(width) - out.size(), ' ');
  return out;
}

void decode_pure(const int* values, int base, std::string_view field, I8& value, std::string& errmsg) {
  errmsg.clear();
  I8 result = 0;
  bool negative = false, started = false, digit_seen = false;
  for (char ch : field) {
    const auto c = static_cast<unsigned char>(ch);
    if (!started && c == ' ') continue;
    started = true;
    if (c == '-' && !negative && !digit_seen) {
      negative = true;
      continue;
    }
    // Leading blanks are skipped, but a later blank counts as zero: " 1 2" decodes to 102. An
    // all-blank field gives 0 without an error.
    const int v = c == ' ' ? 0 : (c < 128 ? values[c] : -1);
    if (v < 0 || v >= base) {
      value = 0;
      errmsg = "invalid number literal.";
      return;
    }
    digit_seen = true;
    result = result * base + v;
  }
  value = negative ? -result : result;
}

std::string hy36encode(I8 width, I8 value, std::string& errmsg) {
  errmsg.clear();
  if (width == 4 || width == 5) {
    const Ranges r = ranges(width);
    if (value >= r.dmin && value <= r.dmax) return encode_pure(DIGITS_UPPER.substr(0, 10), width, value);
    if (value > r.dmax && value <= r.dmax + r.block)
      return encode_pure(DIGITS_UPPER, width, value + upper_shift(width));
    if (value > r.dmax + r.block && value <= r.dmax + 2 * r.block)
      return encode_pure(DIGITS_LOWER, width, value - lower_shift(width));
    errmsg = "value out of range.";
  } else {
    errmsg = "unsupported width.";
  }
  return std::string(static_cast<std::size_t>(width > 0 ? width : 1), '*');
}

void hy36decode(I8 width, std::string_view field, I8& value, std::string& errmsg) {
  value = 0;
  errmsg.clear();
  if ((width != 4 && width != 5) || static_cast<I8>(field.size()) != width) {
    errmsg = "unsupported width.";
    return;
  }
  const Tables& t = tables();
  const char first = field[0];
  if (first >= 'A' && first <= 'Z') {
    decode_pure(t.upper, 36, field, value, errmsg);
    // The shift is applied only on success, so that value stays 0 after an error.
    if (errmsg.empty()) value -= upper_shift(width);
  } else if (first >= 'a' && first <= 'z') {
    decode_pure(t.lower, 36, field, value, errmsg);
    if (errmsg.empty()) value += lower_shift(width);
  } else {
    decode_pure(t.upper, 10, field, value, errmsg);
  }
}

}  // namespace qvx
