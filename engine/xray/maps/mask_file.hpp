#pragma once
// Mask files and the grid algorithms between a mask box and the map
// asymmetric unit. A mask lives on the covering brick (value > 0 outside,
// <= 0 inside, inside points carrying the remapping key of their symmetry
// copy); a file covers any box of grid points, possibly on another grid.
//
// Two text forms: the sectioned mask file (the layout of the section map
// file, the brick section by section) and the compressed mask file, a
// keyword header (ORIGIN, EXTENT, GRID, CELL, COMPRESSED) followed by runs
// "(2I10)" of 1-based box indices of consecutive inside points, and "END".
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "engine/xray/maps/map_read.hpp"

namespace qvx {

// A box of grid points lo..hi per axis; values a fastest, then b, then c.
// A box whose upper limit lies below its lower one along an axis (as an
// extent of 0 or less gives) holds no point.
struct MaskBox {
  I8 lo[3] = {};
  I8 hi[3] = {};
  I8 size(int ax) const { return hi[ax] - lo[ax] + 1; }
  bool empty() const { return size(0) <= 0 || size(1) <= 0 || size(2) <= 0; }
  I8 points() const { return empty() ? 0 : size(0) * size(1) * size(2); }
};

// The crystal symmetry the placement and expansion carry points with.
struct MaskSymmetry {
  const I8 (*ops)[3][4] = nullptr;
  I8 nsym = 0;
};

// ---- images -----------------------------------------------------------------------
// The image of grid point p under op, unfolded, folded into the brick's
// period: its fold and the lattice translation t (in cells) of the fold.
void mask_image(const GridBrick& g, const I8 op[3][4], const I8 p[3], I8 fold[3], I8 t[3]);
// mask_image at the points a0 .. a1 of the row (b, c), one entry per point,
// as the mask walks carry it from point to point.
void row_images(const GridBrick& g, const I8 op[3][4], I8 a0, I8 a1, I8 b, I8 c, I8 (*fold)[3], I8 (*t)[3]);

// ---- words of the compressed header -----------------------------------------------
// The leading word of a left-justified line (up to its first blank, or the
// whole line); false when longer than 20 characters (word unchanged).
bool nxtstr(std::string_view line, std::string& word);
// Shifts the line left past its leading word and the blanks after it; a line
// whose leading word reaches its end is unchanged.
void lshftstr(std::string& line);

// ---- compressed file ---------------------------------------------------------------
// Reads the header of the named compressed mask file, leaving the unit open
// for the runs. The first missing key is reported; a read error or an end of
// file before COMPRESSED or END sets error or eof. An EXTENT of 0 or less is
// a box that holds no point, as the writer gives an empty box.
void romskhdr(std::string_view file, I8& unit, bool& error, bool& eof, SectionMapHeader& h);
// Reads runs up to END into box (n values: 1 outside, -1 inside); runs
// outside 1..n are reported and never applied.
void mskocompr(R4* box, I8 n, I8 unit);
// Writes the maximal runs of values equal to 1.
void mskocompw(const R4* box, I8 n, I8 unit);

// ---- grid algorithms ---------------------------------------------------------------
// The box on grid m that strictly encloses box lo..hi of grid n, per axis.
void gridsz(const I8 n[3], const I8 lo[3], const I8 hi[3], const I8 m[3], I8 lo2[3], I8 hi2[3]);
// Trilinear regridding of src (box s on grid n1, +1/-1 values) into dst (box
// t on grid n2): below 0 inside (-1), otherwise outside (+1). pad is the
// source box widened by one point each side.
void regrid(const R4* src, const MaskBox& s, const MaskBox& pad, const MaskBox& t, R4* dst, const I8 n1[3],
            const I8 n2[3]);

// How a placement walks its box. point_by_point: every box point carried
// through the operators, the reference. by_periods: where the brick wraps in
// periods (P1 over one period, every point a unit point) and the box lies
// within the fold's reach and the keys' translations, every point lands on
// the brick point a whole number of cells away, so a row is placed in runs
// of consecutive brick points with one lattice translation each, in the same
// order, with the same counts, values and keys; any other box is walked point
// by point.
enum class BoxWalk { by_periods, point_by_point };
// Whether BoxWalk::by_periods walks this box by periods.
bool walks_by_periods(const GridBrick& g, const MaskSymmetry& sym, const MaskBox& box);

// Places a box of +1/-1 values into the mask over the brick, keys for the
// symmetry copies; prints the counts and the overlap warning.
void xmskord2(const GridBrick& g, const MaskSymmetry& sym, R4* mask, const MaskBox& box, const R4* values,
              BoxWalk walk = BoxWalk::by_periods);
// Places sectioned values (as stored, keys included) into the mask, which the
// caller set to 1; adds to the inside and outside counts.
void place_sections(const GridBrick& g, const MaskSymmetry& sym, R4* mask, const MaskBox& box, const R8* values,
                    I8& inside, I8& outside, BoxWalk walk = BoxWalk::by_periods);
// Expands the mask into box section c (slice of size(0)*size(1) values):
// 1 inside, 0 outside; with mole only the molecule's own copy. Adds the
// section's counts.
void expand_section(const GridBrick& g, const MaskSymmetry& sym, const R4* mask, const MaskBox& box, I8 c,
                    bool mole, R4* section, I8& inside, I8& outside);

// ---- whole files -------------------------------------------------------------------
// The sectioned mask file of the brick on the open unit.
void xmskwr2(const GridBrick& g, const R4* mask, const R8* cell, I8 unit);
// The compressed mask file of the box on the open unit.
void xmskowr(const GridBrick& g, const MaskSymmetry& sym, const R4* mask, const MaskBox& box, bool mole,
             const R8* cell, I8 unit);
// Reads the runs of an open compressed file with header h into the mask,
// regridding when the file's grid differs, and closes the unit.
void xmskord(const GridBrick& g, const MaskSymmetry& sym, R4* mask, const SectionMapHeader& h, I8 unit);
// Reads the sections of an open sectioned mask file into the mask and closes
// the unit.
void xmskrd2(const GridBrick& g, const MaskSymmetry& sym, R4* mask, const SectionMapHeader& h, I8 unit);

// The statements READ MASK and WRITe MASK, their blocks up to END.
void xmskrd();
void xmskwr();

}  // namespace qvx
