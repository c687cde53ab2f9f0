#pragma once

#include <cstdint>
#include <string_view>

namespace vorlane::clustering {

// Readers for numbers written by hand or by the toolkit's driver. Both skip
// leading white space, read the longest decimal prefix and give 0 when there is
// none, so "12abc" reads as 12 and "abc" as 0. Unlike the C library they never
// accept hexadecimal, "inf" or "nan", and never overflow.

// A decimal integer, saturated to the range of int32_t.
std::int32_t parse_decimal_int(std::string_view text);

// A decimal real (digits, optional fraction, optional exponent); a value too
// large for a double gives +-infinity, one too small gives 0.
double parse_decimal_real(std::string_view text);

// A value that must be a number and nothing else, such as a command-line
// argument: the whole text, white space around it aside, is one decimal real
// with a finite value. False for an empty text, a trailing rest ("4abc"),
// hexadecimal, "inf", "nan" and a value too large for a double.
bool parse_whole_decimal_real(std::string_view text, double& value);

// A coordinate, read as parse_decimal_real reads it. False for text that
// spells infinity or not-a-number (inf, infinity, nan in any case, after an
// optional sign) and for a value too large for a double: read as 0 or as an
// infinity, such a coordinate would give false distances without a sign.
bool parse_finite_real(std::string_view text, double& value);

}  // namespace vorlane::clustering
