#pragma once
// The PDB coordinate file: the WRITe COORdinates statement with its record
// writer, and the record reader that COORdinate hands the command stream to.
//
// Coordinate arrays are indexed by atom number like the store's sets (x[i] is
// atom i, index 0 unused); selection flags are one word per atom from the
// first element (flags[i - 1] is atom i, 1 = selected), as selcta fills them.
// The column layout is the hand-over format to the contact lister, which takes
// the segment from column 73: keep it exactly.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Record forms of the writer.
enum class PdbForm { Engine, PdbO, PdbA, PdbH };
// The form of a FORMat= word: PDBO, PDBA and PDBH by name, anything else the
// engine's own layout.
PdbForm pdb_form(std::string_view format);

// WRITe COORdinates: reads its own options up to END and writes the file.
void cwrite();

// Appends the record of atom i (without a line end) in the given form, with
// the coordinate values x, y, z, q, b. False, after the fatal report, when the
// serial does not fit its hybrid-36 field.
bool pdb_record(std::string& out, I8 i, R8 x, R8 y, R8 z, R8 q, R8 b, PdbForm form);

// Writes one coordinate file of the selected atoms (count of them given).
void cwrit2(std::string_view fname, const R8* x, const R8* y, const R8* z, const R8* b, const R8* q,
            const I8* flags, I8 count, std::string_view format);

// Record kinds by the first word of a line.
enum class PdbKind { Coordinate, Skipped, Other };
PdbKind pdb_kind(std::string_view word);

// The fields of one ATOM/HETATM line that the reader uses.
struct PdbFields {
  Name4 name, resname, resid, segid;
  R8 x = 0, y = 0, z = 0, q = 0, b = 0;
  bool numbers_ok = true;  // false: a number field does not read as a finite number
  bool resid_too_long = false;  // columns 23 and 27 both used (columns 24-27 taken)
  bool q_or_b_blank = false;    // columns 55-60 or 61-66 blank or past the end: read as 0
};
// Parses a record line; with convert, a non-blank chain id becomes the segment
// id. Columns past the end of the line read as blanks.
PdbFields pdb_fields(std::string_view line, bool convert);

// What the reads of one COORdinate statement pass over without a word, said
// once at its end: the MODEL records (each ends a read, so that every model
// is read over the one before), the ANISOU records skipped (the isotropic B
// stands in their place), the atom records whose alternate-location label
// was dropped, and the NCS operators whose copies the file does not hold
// (only the copy in the file is read).
struct PdbNotes {
  I8 models = 0;
  I8 anisou = 0;
  I8 altloc = 0;
  I8 ncs_not_given = 0;
  // The MTRIX operator being read: not given, and not the identity so far.
  bool mtrix_open = false;
  bool mtrix_moves = false;
};
// Counts the word that ended a read when it is a MODEL record.
void pdb_note_word(PdbNotes& notes, std::string_view word);
// The warnings of the notes, at the message level of the reader's own.
void pdb_notes_report(const PdbNotes& notes);

// Reads records from the command stream into the five arrays (the current
// word is the first word of the first record). Returns with the word that
// ended the records as the current, unused word (true), or false after a
// record that could not be read (the error flag is raised, the word used).
// The ANISOU records, alternate-location labels and NCS operators not given
// are counted into notes when given.
bool cread(R8* x, R8* y, R8* z, R8* b, R8* q, const I8* flags, bool convert, PdbNotes* notes = nullptr);

}  // namespace qvx
