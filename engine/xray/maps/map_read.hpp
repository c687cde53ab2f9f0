#pragma once
// Section map files read back: READ MAP into a declared map (every file point
// carried by the crystal symmetry into the map asymmetric unit, and brought
// back to its scale before normalisation), and the header and plain-box
// readers that the mask and rotation-search readers share.
//
// The file: a title block; the grid NA, AMIN, AMAX, NB, BMIN, BMAX, NC, CMIN,
// CMAX ("(9I8)"); the cell ("(6E12.5)"); "ZYX"; per section c = CMIN..CMAX an
// index record ("(I8)") and the values, a fastest ("(6E12.5)", six to a
// line); the trailer -9999 ("(I8)") and the average and sigma of the
// normalisation ("(2(E12.4,1X))"). The unformatted form has the same records,
// integers and reals of 8 bytes.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Grid and box of grid indices that a file covers, and its cell.
struct SectionMapHeader {
  I8 na = 0, amin = 0, amax = 0;
  I8 nb = 0, bmin = 0, bmax = 0;
  I8 nc = 0, cmin = 0, cmax = 0;
  R8 cell[6] = {};
  // Points of one section and of the whole box.
  I8 section_points() const { return (amax - amin + 1) * (bmax - bmin + 1); }
  I8 box_points() const { return section_points() * (cmax - cmin + 1); }
};

// What makes a header unusable, and where it lies; no fault when what is
// empty. Every reader refuses such a header before it sizes anything by it.
enum class HeaderPart { grid, box, cell };
struct HeaderFault {
  HeaderPart part = HeaderPart::grid;
  std::string what;
  explicit operator bool() const { return !what.empty(); }
};

// Whether a box without points along an axis (upper limit below lower) is a
// fault, as in the sectioned files, which always hold a brick, or a box that
// holds no point, as the compressed mask file gives an empty mask box.
enum class EmptyBox { fault, holds_nothing };

// The grid counts must be positive and the cell's points fit the heap; the
// box must hold a point along every axis (unless empty boxes hold nothing),
// lie within the fold's reach of the grid (FOLD_CELLS cells; an empty axis by
// its lower limit) and fit the heap as 8-byte reals; the cell constants must
// be finite. Checked before any product is formed, so that box_points() and
// section_points() hold for a header without fault and with points.
HeaderFault header_fault(const SectionMapHeader& h, EmptyBox empty = EmptyBox::fault);

// The box lo..hi (every hi >= lo, within the fold's reach) of elements of
// `bytes` bytes fits the heap; points is its number of points when it does.
bool box_can_hold(const I8 lo[3], const I8 hi[3], I8 bytes, I8& points);
// The box's number of points for a message, in exponent form beyond the
// integers.
std::string box_count_text(const I8 lo[3], const I8 hi[3]);

// Opens the file for reading and reads the title, grid and cell records; with
// echo the grid and cell are written back in the file's formats. On an open
// or input error or a header fault (error) or an end of file (eof) the
// message is printed and the unit, if it was opened, is closed again (unit
// 0). Otherwise the unit stays open for the caller.
void rmap1(std::string_view file, I8& unit, bool& error, bool& eof, SectionMapHeader& h, bool echo,
           bool formatted);

// Reads "ZYX" and the sections into box (h.box_points() values, a fastest,
// then b, then c) exactly as stored, without the trailer, and closes the unit.
// Failures are reported under the caller's routine name when one is given.
// Returns false when the file holds a value that is not a finite number, or
// when a field runs past the end of its last record, cut without its line
// end: the file is refused (error set) and nothing in box may be used; after
// any other failure the sections read before it are in box.
bool rmap2(I8 unit, bool& error, bool& eof, const SectionMapHeader& h, R8* box, bool formatted,
           std::string_view routine = {});

// " %<routine>-ERR: <file>, <record>: <what>", the line naming a value or
// field of a map or mask file that the readers refuse.
void refuse_line(std::string_view routine, std::string_view file, std::string_view record, std::string_view what);

// True when the file's cell equals the current one to 1e-10; otherwise both
// cells are printed and the file is refused.
bool cell_matches(const SectionMapHeader& h);

// The READ MAP sub-statement, its block up to END.
void xmread();

}  // namespace qvx
