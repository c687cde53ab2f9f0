/*
 * Turns text into numbers in two stages: a scan finds the sign and the extent of the digits, then
 * the magnitude is converted and the sign put back. The real readers share one scan and one
 * conversion, and differ in how they treat leftover text and non-finite results. The integer
 * reader builds its value digit by digit instead. Nothing is kept between calls.
 */
#include "clustering/common/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vorlane::clustering {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Position after leading white space and an optional sign; sets negative.
std::size_t skip_blanks_and_sign(std::string_view s, bool& negative) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  return i;
}

}  // namespace

std::int32_t parse_decimal_int(std::string_view s) {
  bool negative = false;
  std::size_t i = skip_blanks_and_sign(s, negative);
  // 2147483648, the magnitude of the lowest int32_t. Capping value here after each digit keeps the
  // next multiplication by ten well inside int64_t. "-2147483648" is therefore exact, while
  // "2147483648" ends at 2147483647.
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > limit) value = limit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value == limit ? limit - 1 : value);
}

namespace {

// End of the decimal real (digits, optional fraction, optional exponent) that
// starts at `start`; `start` itself when it has no digit.
std::size_t decimal_end(std::string_view s, std::size_t start) {
  std::size_t i = start;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return start;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // The exponent is taken only when a digit follows: "2e+5" is read whole, but "2e+" ends after
    // the 2.
    if (j < s.size() && is_digit(s[j])) {
      while (j < s.size() && is_digit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

double decimal_value(std::string_view s, std::size_t start, std::size_t end, bool negative) {
  const char* first = s.data() + start;
  const char* last = s.data() + end;
  double value = 0.0;
  // from_chars rejects a leading plus, so the range must start after the sign.
  auto res = std::from_chars(first, last, value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone out of range; strtod rounds to
    // infinity or to zero as the C library's readers do.
    std::string copy(first, last);
    value = std::strtod(copy.c_str(), nullptr);
  }
  return negative ? -value : value;
}

}  // namespace

double parse_decimal_real(std::string_view s) {
  bool negative = false;
  const std::size_t start = skip_blanks_and_sign(s, negative);
  const std::size_t end = decimal_end(s, start);
  return end == start ? 0.0 : decimal_value(s, start, end, negative);
}

bool parse_whole_decimal_real(std::string_view s, double& value) {
  bool negative = false;
  const std::size_t start = skip_blanks_and_sign(s, negative);
  std::size_t end = decimal_end(s, start);
  if (end == start) return false;
  // Stored before the rest is checked, so "4abc" returns false yet leaves 4 in value; text without
  // digits leaves value untouched.
  value = decimal_value(s, start, end, negative);
  while (end < s.size() && is_space(s[end])) ++end;
  return end == s.size() && std::isfinite(value);
}

bool parse_finite_real(std::string_view s, double& value) {
  bool negative = false;
  const std::size_t i = skip_blanks_and_sign(s, negative);
  // Setting bit 0x20 folds ASCII capitals to lower case; positions past the end give a null
  // character, which matches no letter.
  auto lower = [&](std::size_t k) { return k < s.size() ? static_cast<char>(s[k] | 0x20) : '\0'; };
  const bool word = (lower(i) == 'i' && lower(i + 1) == 'n' && lower(i + 2) == 'f') ||
                    (lower(i) == 'n' && lower(i + 1) == 'a' && lower(i + 2) == 'n');
  // Text with no number that is not one of these words, such as "abc" or a blank field, still
  // succeeds with 0.
  value = word ? 0.0 : parse_decimal_real(s);
  return !word && std::isfinite(value);
}

}  // namespace vorlane::clustering
