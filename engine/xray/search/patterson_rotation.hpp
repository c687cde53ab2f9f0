#pragma once
// The Patterson rotation function: every orientation of a grid rotates the
// selected peak vectors of the first map and scores them against the second
// map by trilinear interpolation, as the mean product of height and map value
// (PRODuct) or as their correlation coefficient (CORRelation).
//
// The second map is held as a unit-cell array of (NA+1)(NB+1)(NC+1) reals,
// a fastest, whose planes NA, NB and NC repeat the planes 0, so that the
// interpolation never tests a boundary.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/maps/map_read.hpp"

namespace qvx {

// Scales a cell's matrices (column-major) to its grid in place: row i of tr
// times the grid count of axis i (angstrom to grid coordinates), column j of
// intr divided by that of axis j (grid coordinates to angstrom).
void conind(R8* tr, R8* intr, I8 na, I8 nb, I8 nc);

// Folds the box of a section map file (a fastest, then b, then c) into the
// unit-cell array: every box point lands on its cell point (the last one
// visited wins), unreached points hold 0, and the repeated planes are
// filled. aidx and bidx are work arrays of the box's a and b extents.
void mapshf(const SectionMapHeader& h, const R8* box, R8* ucell, I8* aidx, I8* bidx, bool debug);

// The peak vectors of the first map (heights, orthogonal angstrom).
struct PeakVectors {
  I8 n = 0;
  const R8* height = nullptr;
  const R8* x = nullptr;
  const R8* y = nullptr;
  const R8* z = nullptr;
};

// The second map as the function reads it: grid counts, unit-cell array and
// grid-scaled orthogonal-to-fractional matrix.
struct UnitCellMap {
  I8 na = 0, nb = 0, nc = 0;
  const R8* ucell = nullptr;
  const R8* tr = nullptr;
};

struct RotationStats {
  R8 mean = 0, sigma = 0, minimum = 1, maximum = -1;
};

// The function at orientation k of the grid's angle arrays (degrees, in
// mode's convention) into value[k], negated so that ascending is best first.
// With no peak vector or no orientation nothing is evaluated and the
// statistics read 0, 0, +1, -1 (mean, sigma, minimum, maximum).
void xpatr2(I8 nr, const R8* theta1, const R8* theta2, const R8* theta3, R8* value, const PeakVectors& p,
            const UnitCellMap& m, RotationStats& s, bool correlation, std::string_view mode);

}  // namespace qvx
