#pragma once
// Hybrid-36 integers for fixed-width fields (atom serials in 5 columns,
// residue numbers in 4): decimal while the number fits, then base 36 with
// upper-case letters, then with lower-case letters, so that every field keeps
// its width and decimal files stay valid. Errors come back as text; these
// routines report nothing themselves.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// VALUE in a field of `width` (4 or 5) characters. On error the result is
// filled with "*" and errmsg holds the message; errmsg is empty on success.
std::string hy36encode(I8 width, I8 value, std::string& errmsg);
// FIELD (its length must equal width) into value; value 0 on error.
void hy36decode(I8 width, std::string_view field, I8& value, std::string& errmsg);

// Plain positional conversions: base = number of characters in digits;
// values[c] is the value of character c, or -1.
std::string encode_pure(std::string_view digits, I8 width, I8 value);
void decode_pure(const int* values, int base, std::string_view field, I8& value, std::string& errmsg);

}  // namespace qvx
