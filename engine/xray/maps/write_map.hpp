#pragma once
// WRITe MAP: writes one map of the crystal database over a chosen box of grid
// points (the unit cell, selected atoms with a cushion, a keyed mask, an
// orthogonal or fractional box, or the asymmetric-unit brick) as a section
// map file or an EZD file.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// The current word when it is one of XMIN .. ZMAX: reads its value into lim
// (XMIN, XMAX, YMIN, YMAX, ZMIN, ZMAX) and answers true.
bool read_box_limit(R8 lim[6]);
// The listing line " | XMIN= ... ZMAX=" of the six limits.
std::string box_limits_line(const R8 lim[6]);

// The statement: reads the block "WRITe MAP>" and writes at its END.
void xmapx();

// The fractional limits lim = XMIN, XMAX, YMIN, YMAX, ZMIN, ZMAX of the
// extents UNIT, MOLEcule (atoms flagged 1 with known coordinates, widened by
// the cushion), BOX and ORTH (the orthogonal box's corners); any other extent
// leaves them. frac is the fractionalisation matrix (column-major), cell the
// cell record.
void xmapmx(std::string_view extent, R8 cushion, R8 lim[6], const I8* flags, const R8* frac, const R8* cell);

}  // namespace qvx
