#pragma once
// Basic types of the engine: 8-byte integers and reals everywhere, 4-byte
// blank-padded names for atom identifiers, and the command language's capacities.
#include <complex>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qvx {

using I8 = std::int64_t;
using R8 = double;
using R4 = float;
using C8 = std::complex<double>;

// A 4-character identifier (segment, residue, atom name, chemical type),
// blank padded and compared as four bytes.
struct Name4 {
  char c[4] = {' ', ' ', ' ', ' '};
  Name4() = default;
  explicit Name4(std::string_view s) { set(s); }
  void set(std::string_view s) {
    for (int i = 0; i < 4; ++i) c[i] = i < static_cast<int>(s.size()) ? s[i] : ' ';
  }
  std::string_view view() const { return std::string_view(c, 4); }
  // Length without trailing blanks.
  int len() const {
    int n = 4;
    while (n > 0 && c[n - 1] == ' ') --n;
    return n;
  }
  std::string_view trimmed() const { return std::string_view(c, static_cast<std::size_t>(len())); }
  friend bool operator==(const Name4& a, const Name4& b) { return std::memcmp(a.c, b.c, 4) == 0; }
};

// Capacities of the command language.
inline constexpr I8 VARMAX = 264;   // words, lines, file names, symbol values
inline constexpr I8 MXSTRM = 10;    // nested command streams
inline constexpr I8 ENDMAX = 50;    // open statement blocks
inline constexpr I8 BUFMAX = 65536; // lines of the loop buffer
inline constexpr I8 MAXUNIT = 99;   // file units 1..99

}  // namespace qvx
