#pragma once
// The molecular topology file (MTF), the engine's own text form of the
// structure store: a title text field and eight loops (atoms, bonds, angles,
// dihedrals, impropers, exclusion partners, exclusion pointers, groups) in a
// STAR-like layout. Its reader, mtfrdr, is one of the STRUcture statement's
// readers (strfile.hpp) and appends to the store through the staging there.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Writes the whole store as an MTF (the file is opened and closed here).
void mtfwrt(std::string_view fname);

// Compresses text[0..maxlen) in place (blank runs outside single quotes become
// one blank, blanks before a closing quote go, an all-blank quoted field keeps
// one blank) and returns the new length in len (at least 1).
void strcrunch(char* text, I8 maxlen, I8& len);
// Quote-safe copy of a name into a blank-filled field: ' becomes \p, \ becomes \\.
void strprimesc(std::string_view in, char* out, I8 outlen);
// The reverse; the last input character is never examined.
void strprimunesc(std::string_view in, char* out, I8 outlen);

}  // namespace qvx
