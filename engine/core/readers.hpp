#pragma once
// Typed readers of option values, built on nextwd. Every statement handler
// reads its values through them, so that all options behave alike:
//   - an "=" before the value is optional (NSTEp=200, NSTEp = 200, NSTEp 200);
//   - "?" in place of the value prints " " + prompt + the current value (for
//     most readers only above message level 4) and declares it as $RESULT;
//   - a bad value is an input error (dsperr with the prompt) and sets the
//     error flag lcomnd.qerror; the numeric readers clear it after a good value.
// The variable changes only when a value was read; after a failed number
// conversion nexti, nextf and nextit all store 0.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

void nexta4(std::string_view prompt, Name4& v);
void nexti(std::string_view prompt, I8& v);
void nextf(std::string_view prompt, R8& v);
// An integer written as an integer or a real (truncated toward zero).
void nextit(std::string_view prompt, I8& v);
// TRUE, ON, T give true; FALS..., OFF, F give false.
void nextlo(std::string_view prompt, bool& v);
// A string, upper-cased unless quoted, cut or blank padded to vlen characters.
void nextst(std::string_view prompt, char* v, I8 vlen);
// The same into a std::string of at most vlen characters (trailing blanks dropped).
void nextst(std::string_view prompt, std::string& v, I8 vlen = VARMAX);
// A file name: the next word in file-name mode (case kept, only "(" and "="
// split it), with a leading "~/" and a VAR: prefix expanded. name receives
// maxlen characters, blank padded; len the used length.
void nextfi(std::string_view prompt, char* name, I8 maxlen, I8& len);
void nextfi(std::string_view prompt, std::string& name, I8 maxlen = VARMAX);

// The next word in expression mode.
void nextql(std::string_view prompt);
// The next word, a lone "=" skipped.
void nextass(std::string_view prompt);
// The next word as the name of a symbol to be assigned ($$NAME: the symbol
// whose name is the value of $NAME).
void nextsl(std::string_view prompt);
// A parenthesised group as one string. Its words are joined without
// separators, or with Blanks::kept with one blank wherever blanks (or a line
// end) parted them, so that the string reads as written: "(2 3X)" stays two
// numbers for a parser that reads blanks.
enum class Blanks { dropped, kept };
void nextex(std::string_view prompt, char* out, I8 maxlen, I8& len, Blanks blanks = Blanks::dropped);
void nextex(std::string_view prompt, std::string& out, I8 maxlen = VARMAX, Blanks blanks = Blanks::dropped);

// A vector ( x y z ), or ( HEAD (sele) TAIL (sele) ) from one mass-weighted
// centre to another; atomflags is a work array of one integer per atom.
// After a failed component the reader stops once it has read the next word;
// with VectorEnd::close it reads on to the vector's closing parenthesis, as an
// entry reader reads a failed entry to its end, so that the rest of the vector
// is not taken for statement words.
enum class VectorEnd { after_error_word, close };
void nextv2(R8 v[3], std::string_view prompt, I8* atomflags, VectorEnd end = VectorEnd::after_error_word);
void nextvf(std::string_view prompt, R8 v[3], VectorEnd end = VectorEnd::after_error_word);

// A leading "~/" (after blanks) becomes "HOME:" for the VAR: expansion.
void subtilde(char* name, I8& len, I8 maxlen);

}  // namespace qvx
