// The free-format line writer of the formatter (declared in fortfmt.hpp).
#include "engine/core/fortfmt.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace qvx {

namespace {

// Builds one line from text, integer and real items: ffree appends each in order to one string,
// and apFreeReal picks fixed or exponent form by magnitude.
void apFreeReal(std::string& out, R8 v) {
  const R8 a = std::fabs(v);
  if (!std::isfinite(v) || (a != 0.0 && (a < 0.1 || a >= 1e17))) return apE(out, v, 25, 16, 3, 1);
  int e = 0;  // decimal exponent of v rounded to 17 significant digits
  if (a != 0.0) {
    char buf[40];
    // Taking the exponent from the rounded digits counts any carry into the next power of ten.
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 16);
    const char* x = buf;
    while (*x != 'e') ++x;
    ++x;
    // from_chars rejects a leading plus sign.
    if (*x == '+') ++x;
    std::from_chars(x, r.ptr, e);
  }
  // Keeps 17 significant digits: 123.45 has e = 2 and gets 14 decimals, 0.1 has e = -1 and gets
  // 17.
  apF(out, v, 20, 16 - e);
  out.append(5, ' ');
}

}  // namespace

std::string ffree(std::initializer_list<FreeItem> items) {
  std::string out = " ";
  bool text_before = false;
  bool first = true;
  for (const FreeItem& item : items) {
    const bool text = std::holds_alternative<std::string_view>(item);
    // Only neighbouring texts join without a blank.
    if (!first && !(text && text_before)) out += ' ';
    if (text) out += std::get<std::string_view>(item);
    else if (std::holds_alternative<I8>(item)) apI(out, std::get<I8>(item), 20);
    else apFreeReal(out, std::get<R8>(item));
    text_before = text;
    first = false;
  }
  return out;
}

}  // namespace qvx
