#pragma once
// The STRUcture statement and what its structure-file readers share.
//
// Structure files arrive through the command stream: the file is included
// inside the STRUcture block and its first word picks the reader from the
// statement's table of readers, which then reads the rest of the file
// straight from the stream's unit. Each reader lives in its own file (MTF in
// mtf.cpp, PSF in psf.cpp) and is declared here, so that this pair names no
// reader's file and the readers depend on nothing but this header.
//
// Every reader appends: rows are staged beyond the store's counts, numbered
// within the file, and become part of the store only when the whole file has
// been read and checked, so a file that fails leaves it unchanged.
#include <string>
#include <string_view>

#include "engine/core/records.hpp"
#include "engine/core/types.hpp"
#include "engine/core/units.hpp"

namespace qvx {

// STRUcture statement.
void mtfprs();

// ---- the readers ------------------------------------------------------------------------
// Each reads one file from the current command stream, from the line after
// the word that picked it, and sets lcomnd.qerror or lcomnd.qeof on failure.
void mtfrdr();  // MTF (first word data_qvx_mtf)
void psfrdr();  // PSF

// ---- staging ----------------------------------------------------------------------------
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

// ---- the line reader --------------------------------------------------------------------
// The records of a structure file, one at a time from a unit. A record that
// cannot be read raises the parser's end-of-file or error flag, which the
// readers use as their own.
class StrLines {
 public:
  explicit StrLines(I8 unit) : unit_(unit) {}

  // The next record; false (and a flag raised) at end of file or on error.
  bool line() {
    bool eof = false;
    if (uread_line(unit_, rec_, eof)) return true;
    if (eof) lcomnd.qeof = true;
    else lcomnd.qerror = true;
    return false;
  }
  // A fault in the file: the error flag, and false for the caller to return.
  bool bad() {
    lcomnd.qerror = true;
    return false;
  }
  const std::string& rec() const { return rec_; }
  // Columns from+1 .. from+w of the record, shorter where it ends.
  std::string_view field(std::size_t from, std::size_t w) const {
    if (from >= rec_.size()) return {};
    return std::string_view(rec_).substr(from, w);
  }

 private:
  I8 unit_;
  std::string rec_;
};

}  // namespace qvx
