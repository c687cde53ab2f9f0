#pragma once
// Text utilities of the engine: copying, appending, trimming, comparing and
// converting fixed-size, blank-padded texts with an explicit current length,
// plus name matching with wildcards and user-formatted values.
//
// A text is a buffer of a declared size and an I8 length; a routine that
// builds a text gets the buffer, its maximum (the declared size) and the
// length to set. Blank means the space character only. Texts of different
// lengths compare as if the shorter were padded with blanks, byte by byte as
// unsigned codes. Overflow reports go to standard output; none stops the run.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Real format of symbol values: "(1PG13.6)" and width 13 at start-up; SET
// PRECision=d sets "(1PGw.d)" with w = d + 7. encodf is their only reader.
struct Csymbo {
  char fmt[20] = {'(', '1', 'P', 'G', '1', '3', '.', '6', ')', ' ', ' ', ' ', ' ', ' ',
                  ' ', ' ', ' ', ' ', ' ', ' '};
};
extern Csymbo csymbo;
struct Iymbol {
  I8 w = 13;
};
extern Iymbol iymbol;
// Sets both records for SET PRECision=d (d >= 1; the caller checks the range).
void setsymprec(I8 d);

// target := source; too long: four-line COPYST report, target blank, length 0.
void copyst(char* target, I8 max, I8& len, std::string_view source);
// Appends after the current length; too long: " %ADDST-ERR: ..." and no change.
void addst(char* target, I8 max, I8& len, std::string_view addition);
// Drops trailing blanks from the length.
void trimm(const char* text, I8& len);
// Removes leading blanks (shifting the rest left, blanking the freed tail).
void triml(char* text, I8& len);
// Last 1-based start of pattern in text (both at full size); 0 if none.
I8 rindex(std::string_view text, std::string_view pattern);
// a < b (or a <= b with orequal) in blank-padded byte order.
bool ltsteq(std::string_view a, std::string_view b, bool orequal);
// Padded equality.
bool eqpad(std::string_view a, std::string_view b);

// The word starts like a number: a digit, or "." and a digit.
bool chknum(std::string_view word);
// As chknum, also "-" and a digit, "-." and a digit.
bool chknumn(std::string_view word);
// An identifier: letter or "_" first, then letters, digits or "_".
bool chkwrd(std::string_view word);

// Number texts as read by "(I20)" and "(F20.0)": blanks ignored, no implied
// decimals; longer texts are read whole. decodi of an empty text fails,
// decodf of an empty text is 0 with ok true; D exponents are accepted.
// decodi fails beyond the 64-bit range; decodf fails on Inf, NaN and values
// beyond the double range (an underflow reads as 0 or a subnormal).
I8 decodi(std::string_view text, bool& ok);
R8 decodf(std::string_view text, bool& ok);
// As decodf, but Inf, NaN and a value beyond the double range read as the
// (F20.0) read gives them: for the few words whose meaning covers an
// infinite value (a resolution limit, a comparison).
R8 decodf_with_infinities(std::string_view text, bool& ok);
// Two reals separated by a comma, optionally in parentheses.
C8 decodc(std::string_view text, bool& ok);

// Number to text without blanks; the target is blank-filled first. Overflow:
// " %ENCODI-ERR: check STMAX" (or ENCODF), target blank, len the length that
// the number needs (encodf: before removing surplus zeros).
void encodi(I8 value, char* text, I8 max, I8& len);
void encodf(R8 value, char* text, I8 max, I8& len);
// "(" real part "," imaginary part ")"; up to 85 characters with the widest
// symbol format.
void encodc(C8 value, char* text, I8 max, I8& len);

// Residue number text: decimal or 4-character hybrid-36, with an optional
// trailing insertion code (blank when there is none).
void spliti(std::string_view text, I8& number, char& icode, bool& ok);

// Wildcard match of count texts (stride elemsize, used length usedlen) against
// pattern: "*" any run, "%" one character, "#" a run of digits, "+" one digit,
// "\" makes the next character literal; case-sensitive; trailing blanks
// ignored. The result of text k (1..count) goes to flags[first + k - 2], i.e.
// flags points at flag position 1 of the caller's array. A pattern that needs
// more than 33 pending alternatives is a fatal EQSTWC error; should the run
// continue, the flags of that text and the following ones are 0.
void eqstwc(const char* list, I8 elemsize, I8 usedlen, std::string_view pattern, I8 first, I8 count,
            I8* flags);
void eqstwc(const Name4* list, std::string_view pattern, I8 first, I8 count, I8* flags);
// One name against a pattern.
bool eqstwc(std::string_view name, std::string_view pattern);

// A symbol value formatted with a user's FORMAT text (empty or "*": the
// symbol's own form). type is "DP", "DC", "ST" or "LO" (logicals held as text,
// "T..." true). On a bad format: "Incorrect FORMAT statement" through dsperr,
// text "?", length 1, ok false.
void strfmt(char* out, I8 max, I8& len, bool& ok, std::string_view type, C8 cval, R8 rval,
            std::string_view sval, std::string_view format);

}  // namespace qvx
