#pragma once
// Remapping keys of keyed masks and the grid transformations built on them.
// A keyed mask stores at each inside point the symmetry operator s and the
// lattice translation (ta, tb, tc) that carry the molecule's own copy of the
// point onto it, as the single-precision whole number
// -(100000 (ta+4) + 10000 (tb+4) + 1000 (tc+4) + s + 1); 0 and -1 stand for
// operator 1 without translation (masks made without keys).
#include "engine/core/types.hpp"

namespace qvx {

// The lattice translation a key holds without report, in cells along each
// axis either way.
inline constexpr I8 KEY_CELLS = 4;

// Encodes (s from 1). Reports s outside 1..mxsym and a translation beyond
// four cells; the key is computed from the values given in every case.
void mskm2a(I8 s, I8 ta, I8 tb, I8 tc, R8& key, I8 mxsym);
// Decodes; a key that is no remapping key is reported and leaves s and the
// translation as they were.
void mska2m(R8 key, I8& s, I8& ta, I8& tb, I8& tc, I8 mxsym);

// A non-crystallographic operator on orthogonal coordinates: r' = rot r + t
// (rot[row][col], t in A).
struct NcsOperator {
  R8 rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  R8 t[3] = {};
};

// Per crystallographic operator i, the map m[i] from a grid point y to the
// grid position m[i].rot y + m[i].v of the point that undoing operator i,
// then applying the NCS operator (its inverse when inverse is set), gives.
// a is the orthogonalisation and b the fractionalisation matrix (column-major
// 3x3, as the crystal database keeps them).
struct GridTransform {
  R8 rot[3][3] = {};
  R8 v[3] = {};
};
void premat(const I8 n[3], I8 nsym, const R8* a, const NcsOperator& ncs, const R8* b, GridTransform* m,
            bool inverse, const I8 (*ops)[3][4], const I8 (*inverse_rot)[3][3]);

// The grid box that holds the molecule reassembled from a keyed mask over the
// brick lo..hi (mask value not above 0 at a unit point: inside), after NCS
// operator ncs applied about centre (A), widened by margin (A). A mask without
// an inside point is reported; the box is then the widened start bounds.
// Along an axis where a point's image lies beyond 2^53 grid points (or is not
// a number) the box spans -2^53..2^53, more than any heap holds.
void mskdim(const I8 n[3], const I8 lo[3], const I8 hi[3], I8 nsym, const I8 (*ops)[3][4],
            const I8 (*inverse_rot)[3][3], const R8* frac, const R8* orth, const I8* rhomask, const R4* mask,
            const NcsOperator& ncs, const R8 centre[3], R8 margin, I8 box_lo[3], I8 box_hi[3]);

}  // namespace qvx
