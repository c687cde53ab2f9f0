#pragma once
// The STRUcture statement and the molecular topology file (MTF), the engine's
// own text form of the structure store: a title text field and eight loops
// (atoms, bonds, angles, dihedrals, impropers, exclusion partners, exclusion
// pointers, groups) in a STAR-like layout. Structure files arrive through the
// command stream: the file is included inside the STRUcture block and its
// first word (PSF or data_qvx_mtf) selects the reader, which reads the rest
// straight from the stream's unit.
//
// Both structure readers append: rows are staged beyond the store's counts,
// numbered within the file, and become part of the store only when the whole
// file has been read and checked, so a file that fails leaves it unchanged.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// STRUcture statement.
void mtfprs();
// Writes the whole store as an MTF (the file is opened and closed here).
void mtfwrt(std::string_view fname);
// Reads an MTF from the current command stream, the line after its first word.
void mtfrdr();

// Compresses text[0..maxlen) in place (blank runs outside single quotes become
// one blank, blanks before a closing quote go, an all-blank quoted field keeps
// one blank) and returns the new length in len (at least 1).
void strcrunch(char* text, I8 maxlen, I8& len);
// Quote-safe copy of a name into a blank-filled field: ' becomes \p, \ becomes \\.
void strprimesc(std::string_view in, char* out, I8 outlen);
// The reverse; the last input character is never examined.
void strprimunesc(std::string_view in, char* out, I8 outlen);

// ---- staging shared by the structure-file readers -------------------------------------
// Numbers of rows read into the staging area beyond the store's counts.
struct StrRows {
  I8 natom = 0, nbond = 0, ntheta = 0, nphi = 0, nimphi = 0, nnb = 0, ngrp = 0;
  // The store's closing group pointer: the first staged group overwrites it,
  // so a refused file puts it back (strrows_refused).
  I8 closing = 0;
};
// Staging starts: notes what a refused file must put back.
StrRows strrows_begin();
void strrows_refused(const StrRows& n);
// True when every staged atom reference lies within the file's atoms, the
// exclusion pointers rise from 0 to the file's exclusion count and the group
// pointers rise from 0 below the file's atom count. Otherwise why names the fault.
bool strrows_valid(const StrRows& n, std::string& why);
// Makes the staged rows part of the store: lookup flags set, Urey-Bradley
// values cleared, the closing group pointer set, numbers shifted by the atoms
// already held, then the counts raised.
void strrows_commit(const StrRows& n);
// True when reading a structure file straight from the current stream is
// sound; a single-@ file inside a loop is replayed from the loop buffer, where
// the reader would take the wrong lines: that case is reported and false.
bool strstream_ok();

}  // namespace qvx
