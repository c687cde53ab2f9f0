#pragma once
// The SURFace statement: the solvent-accessible or contact area of every
// selected atom, from a stack of planes normal to z that cut the atoms'
// probe-enlarged spheres into circles; in each plane the arcs of a circle
// that no other circle covers are measured. The areas go to the RMSD atom
// property; unselected atoms get 0 and shield nothing.
#include "engine/core/types.hpp"

namespace qvx {

void surfac();
// The block, the radii and the copy into RMSD; the arrays hold NATOM entries
// (flags[i-1], radii[i-1], x[i-1] for atom i) and are the statement's work.
void surfa1(I8* flags, R8* radii, R8* x, R8* y, R8* z);

// What one section run reports besides the areas.
struct SectionCounts {
  I8 planes = 0;      // number of planes taken
  R8 spacing = 0;     // distance between planes
  I8 dropped = 0;     // circles set aside as covered while compressing
  I8 compressed = 0;  // arc lists merged into disjoint arcs
};
// Areas of n spheres (centres x, y, z, radii r; index 0 is sphere 1) into
// area; contact scales each onto the atom's own sphere. Prints nothing.
// accuracy must be above 0.
SectionCounts surfa2(I8 n, const R8* x, const R8* y, const R8* z, const R8* r, R8 accuracy, R8 rh2o, R8* area,
                     bool contact);
// The same over every pair of circles in each plane, without partner lists,
// and through every plane, the empty ones too: the plain reference that
// surfa2 must equal bit for bit.
SectionCounts surfa2_all_pairs(I8 n, const R8* x, const R8* y, const R8* z, const R8* r, R8 accuracy, R8 rh2o,
                               R8* area, bool contact);

// Plane k + 1 lies at h + dz from plane k, a sum rounded at every plane.
// Steps over the planes after plane k (at height h) whose heights stay below
// `below`, up to plane `last`: the same h and k as
//   while (k < last && h + dz < below) h += dz, ++k;
// but in a time that grows with the number of binades passed, not of planes
// (add_repeated_below).
void skip_planes(R8& h, I8& k, I8 last, R8 dz, R8 below);

// Sorts v[0..n) ascending in place (median-of-three quicksort, not stable);
// tag[k] receives the index that the value now at k held before (0-based).
void sortag(R8* v, I8 n, I8* tag);

}  // namespace qvx
