#include "engine/xray/search/xyzparse.hpp"

#include <cmath>

#include "engine/core/strings.hpp"

namespace qvx {

bool isdigit(char c) { return c >= '0' && c <= '9'; }

namespace {

// Products at or beyond 2^63 have no nearest 8-byte integer.
constexpr R8 I8_LIMIT = 9223372036854775808.0;

}  // namespace

bool discretize(R8 value, I8& n, I8 factor) {
  const R8 p = static_cast<R8>(factor) * value;
  // A term that overflowed (1E200*1E200) or became undefined (that times 0)
  // is no whole number; NaN would pass the tolerance test below.
  if (!(std::abs(p) < I8_LIMIT)) {
    n = 0;
    return true;
  }
  n = static_cast<I8>(std::llround(p));
  // The tolerance is a single-precision constant: the texts are short decimals.
  return factor == 0 || std::abs(p - static_cast<R8>(n)) > static_cast<R8>(1e-4f);
}

void strtoval(std::string_view text, R8& value, I8& last) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  const std::size_t first = i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false, point = false;
  for (; i < n; ++i) {
    if (isdigit(text[i])) digits = true;
    else if (text[i] == '.' && !point) point = true;
    else break;
  }
  value = 0.0;
  last = 0;
  if (!digits) return;
  if (i < n && (text[i] == 'D' || text[i] == 'd' || text[i] == 'E' || text[i] == 'e')) {
    std::size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < n && isdigit(text[j])) {
      while (j < n && isdigit(text[j])) ++j;
      i = j;
    }
  }
  // The core's reader gives every accepted text its correctly rounded value
  // and refuses one beyond the double range, which is then no number here.
  bool ok = false;
  value = decodf(text.substr(first, i - first), ok);
  if (!ok) {
    value = 0.0;
    return;
  }
  last = static_cast<I8>(i);
}

namespace {

enum class Op { none, multiply, divide };

// The scan state of one operator text.
struct Scan {
  I8 row = 0;
  R8 sums[4] = {};  // x, y, z coefficients and the constant of the current row
  R8 term = 0.0;
  R8 sign = 1.0;
  Op op = Op::none;
  int axis = 3;  // 0..2: x, y, z; 3: the constant
  bool may_sign = true, may_number = true, may_variable = true, may_operator = false;

  void flush() {
    sums[axis] += term;
    term = 0.0;
    axis = 3;
  }
  // Stores the finished row; false when a scaled value is not whole.
  bool end_row(I8 m[12], I8 rotbase, I8 transbase) {
    flush();
    for (int k = 0; k < 4; ++k) {
      I8 v = 0;
      if (discretize(sums[k], v, k < 3 ? rotbase : transbase)) return false;
      m[k * 3 + row] = v;
    }
    ++row;
    *this = Scan{.row = row};
    return true;
  }
};

}  // namespace

I8 xyzparse(std::string_view text, I8 m[12], I8 rotbase, I8 transbase) {
  for (int k = 0; k < 12; ++k) m[k] = 0;
  Scan s;
  const I8 n = static_cast<I8>(text.size());
  I8 i = 0;  // 0-based; positions reported are 1-based
  auto fail = [&](I8 at) {
    for (int k = 0; k < 12; ++k) m[k] = 0;
    return -(at + 1);
  };
  while (i < n) {
    const char c = text[static_cast<std::size_t>(i)];
    if (c == '_' || c == ' ') {
      ++i;
      continue;
    }
    if (c == '+' || c == '-') {
      if (!s.may_sign) return fail(i);
      s.flush();
      s.op = Op::none;
      s.sign = c == '-' ? -1.0 : 1.0;
      s.may_sign = s.may_operator = false;
      s.may_number = s.may_variable = true;
    } else if (c == '*' || c == '/' || c == ':') {
      if (!s.may_operator) return fail(i);
      s.op = c == '*' ? Op::multiply : Op::divide;
      s.may_sign = s.may_operator = false;
      s.may_number = true;
      s.may_variable = c == '*';
    } else if (isdigit(c) || c == '.') {
      if (!s.may_number) return fail(i);
      R8 v = 0.0;
      I8 last = 0;
      strtoval(text.substr(static_cast<std::size_t>(i)), v, last);
      if (last == 0) return fail(i);  // a lone point is no number
      v *= s.sign;
      s.sign = 1.0;
      if (s.op == Op::multiply) {
        s.term = v * s.term;
      } else if (s.op == Op::divide) {
        if (v == 0.0 && s.term != 0.0) return fail(i);
        s.term = v == 0.0 ? 0.0 : s.term / v;
      } else {
        s.term = v;
      }
      s.may_sign = s.may_variable = s.may_operator = true;
      s.may_number = false;
      i += last;
      continue;
    } else if (c == 'X' || c == 'x' || c == 'Y' || c == 'y' || c == 'Z' || c == 'z') {
      if (!s.may_variable) return fail(i);
      s.axis = (c == 'X' || c == 'x') ? 0 : (c == 'Y' || c == 'y') ? 1 : 2;
      // A zero term before a variable counts as the bare variable.
      if (s.term == 0.0) {
        s.term = s.sign;
        s.sign = 1.0;
      }
      s.may_sign = s.may_operator = true;
      s.may_number = s.may_variable = false;
    } else if (c == ',' || c == ';') {
      if (!s.may_operator || s.row >= 2) return fail(i);
      if (!s.end_row(m, rotbase, transbase)) return fail(i);
    } else {
      return fail(i);
    }
    ++i;
  }
  if (!s.may_operator || s.row != 2) return fail(i);
  if (!s.end_row(m, rotbase, transbase)) return fail(i);
  return i + 1;
}

}  // namespace qvx
