#pragma once
// Affine operators typed in the crystallographic x, y, z notation
// ("-x+y, x, z+1/6") as integer matrices: the rotation entries scaled by one
// base and the translations by another, failing where a scaled value is not
// whole.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Parses text into m, column-major: the x coefficients of rows 1..3, then the
// y and z coefficients, then the constants. Returns one past the last
// position read (1-based) on success, minus the position where parsing
// stopped on failure (m is then all zero).
I8 xyzparse(std::string_view text, I8 m[12], I8 rotbase, I8 transbase);

// One number at the start of text (leading blanks, an optional sign, digits
// with at most one point, an exponent D or E taken only with a digit after
// it), read by the core's decodf. last is the 1-based position of its last
// character, 0 when there is no digit or the number lies beyond the double
// range (value 0).
void strtoval(std::string_view text, R8& value, I8& last);

// n = the integer nearest factor·value (halves away from zero); true (a
// failure) unless the product lies within 1e-4 of n, and always for a zero
// factor or a product that is not finite or not below 2^63 in magnitude.
bool discretize(R8 value, I8& n, I8 factor);

bool isdigit(char c);

}  // namespace qvx
