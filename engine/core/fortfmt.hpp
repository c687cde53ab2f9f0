#pragma once
// The engine's one formatter for Fortran edit descriptors, and its readers.
// Every message, listing and file layout of the engine is written through it;
// the output is byte-identical to gfortran's for the same descriptor and value.
//
// Primitives append to a std::string (no allocation on the hot path of large
// writers); the string-returning forms are conveniences. An overflowed field is
// filled with asterisks, as Fortran does. Widths and digit counts are those of
// the descriptor: fF(v, 8, 3) is F8.3, fG(v, 13, 6, 0, 1) is 1PG13.6.
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/core/types.hpp"

namespace qvx {

// Iw[.m]
void apI(std::string& out, I8 v, int w, int m = -1);
// Fw.d with scale factor kP
void apF(std::string& out, R8 v, int w, int d, int scale = 0);
// Ew.d[Ee] with scale factor kP (kPEw.d)
void apE(std::string& out, R8 v, int w, int d, int e = 0, int scale = 0);
// ESw.d[Ee]
void apES(std::string& out, R8 v, int w, int d, int e = 0);
// Gw.d[Ee] with scale factor kP (1PG13.6 is apG(out, v, 13, 6, 0, 1))
void apG(std::string& out, R8 v, int w, int d, int e = 0, int scale = 0);
// Zw[.m], Ow[.m], Bw[.m]: hexadecimal, octal and binary digits of the value's
// two's-complement pattern in `bits` bits, so a negative value needs all of
// them (and overflows any narrower field into asterisks).
void apZ(std::string& out, I8 v, int w, int m = -1, int bits = 64);
void apO(std::string& out, I8 v, int w, int m = -1, int bits = 64);
void apB(std::string& out, I8 v, int w, int m = -1, int bits = 64);
// Lw
void apL(std::string& out, bool v, int w);
// Aw (w < 0: the whole text)
void apA(std::string& out, std::string_view s, int w = -1);

std::string fI(I8 v, int w, int m = -1);
std::string fF(R8 v, int w, int d, int scale = 0);
std::string fE(R8 v, int w, int d, int e = 0, int scale = 0);
std::string fES(R8 v, int w, int d, int e = 0);
std::string fG(R8 v, int w, int d, int e = 0, int scale = 0);
std::string fL(bool v, int w);
std::string fA(std::string_view s, int w = -1);
// Iw for a count shown to a user: right-aligned in w columns, and wider rather
// than asterisks when the value needs more digits.
std::string fIwide(I8 v, int w);

// One value handed to a whole format.
using FArg = std::variant<I8, int, R8, bool, std::string_view>;

// Writes the values through a whole Fortran format such as "(1X,2A,I11,8A)" or
// "(3F12.6)": repeat counts, nested groups, literals ('..' and "..."), X, /, :,
// P scale factors, I, Z, O, B, F, E, ES, D, G, L, A (Z, O and B of an `int`
// value take its 32-bit pattern, of an I8 its 64-bit one). Records are separated by '\n'.
// As in Fortran, a scale factor holds until the next P (also across format
// reversion); output stops at the first data descriptor (or ':') without a
// value; values left at the end of the format start a new record at the last
// top-level group (or the whole format). G edits integer, logical and text
// values as I, L and A; F, E and ES accept integers as reals. Formats are
// parsed once and cached. A format that does not parse, a value that does not
// suit its descriptor, or values without any data descriptor yield ok = false
// (out unchanged) and an empty result. With `max`, output that would be longer
// than max characters is refused the same way; writing stops at the limit, so
// a format such as 100(100(100(100X))) costs no more than max characters.
std::string ffmt(std::string_view format, std::initializer_list<FArg> args);
bool ffmt(std::string& out, std::string_view format, std::initializer_list<FArg> args,
          std::size_t max = std::string::npos);
// The same for a value list built at run time (a frame of coordinates);
// `overflowed`, when given, receives the number of integer fields (I, Z, O,
// B) written as asterisks because the value did not fit.
bool ffmtv(std::string& out, std::string_view format, std::span<const FArg> args,
           std::size_t max = std::string::npos, std::size_t* overflowed = nullptr);
// True when the format parses and holds only integer fields (I, Z, O, B of a
// positive width) with X, / and groups around them: a format that comes from
// a user or a file header for integer data, which the reader must split back
// into fields.
bool integer_format(std::string_view format);

// Free-format output of one line, as a list-directed WRITE(*,*) lays it out:
// one leading blank; a text is written unchanged and directly after a text,
// every other item after one blank; an integer right-aligned in 20 columns; a
// real in 25 columns with 17 significant digits, in fixed notation and five
// trailing blanks when it is zero or 0.1 <= |v| < 10^17, else in exponent form
// with three exponent digits.
using FreeItem = std::variant<I8, R8, std::string_view>;
std::string ffree(std::initializer_list<FreeItem> items);

// Input editing.
// Fw.d read of one field: blanks ignored, optional sign, digits, optional point
// (without a point the last d digits are decimals), optional exponent E, D, e,
// d or a bare signed exponent. An empty field reads as 0.
R8 readF(std::string_view field, int d, bool& ok);
// Iw read of one field: blanks ignored, optional sign, digits.
I8 readI(std::string_view field, bool& ok);
// Zw, Ow and Bw reads: blanks ignored, an optional sign, digits of the radix;
// the digits are a 64-bit two's-complement pattern (FFFFFFFFFFFFFFFF is -1)
// and a minus negates it. An empty field reads as 0.
I8 readZ(std::string_view field, bool& ok);
I8 readO(std::string_view field, bool& ok);
I8 readB(std::string_view field, bool& ok);
// List-directed ("free format") read of one real value, as READ(text,*) does,
// including D exponents ("1.5D2").
R8 readFree(std::string_view text, bool& ok);

// Reads n integers through an integer format (integer_format true) as a
// formatted READ does: fields in order across the record, X skips columns, a
// record shorter than its fields reads as blanks, / and format reversion move
// to the next record. `record` supplies the records, the first one included.
enum class ReadStatus { ok, eof, error };
ReadStatus readints(std::string_view format, I8* out, std::size_t n,
                    const std::function<ReadStatus(std::string&)>& record);

}  // namespace qvx
