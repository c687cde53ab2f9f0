/*
 * Reads a count that may not be negative and an upper-cased symbol prefix for the search
 * statements.
 */
#include "engine/xray/search/search_option.hpp"

#include <algorithm>
#include <cctype>

#include "engine/core/errors.hpp"
#include "engine/core/readers.hpp"

namespace qvx {

void search_count(std::string_view block, std::string_view prompt, I8& v) {
  I8 n = v;
  if (!search_option(prompt, n, nexti)) return;
  // v is still untouched here, so a refused -5 keeps the earlier count; 0 passes.
  if (n < 0) return dsperr(block, "parameter out of range");
  v = n;
}

void search_symbol(std::string& v) {
  std::string w;
  nextst("SYMBol=", w);
  std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::toupper(c); });
  v = w.empty() ? " " : w;
}

}  // namespace qvx
