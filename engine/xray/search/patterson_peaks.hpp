#pragma once
// The vectors of a first Patterson map that a rotation search rotates: every
// grid point whose vector from the origin lies in a shell of lengths and
// whose value is strictly above a threshold (no search for local maxima),
// highest first, at most a given number of them. The report lines begin
// " XPATRT:".
#include "engine/core/types.hpp"
#include "engine/xray/maps/map_read.hpp"

namespace qvx {

// The inputs of one selection. box holds one real per point of the header's
// box, a fastest; cell holds the six constants and a*, b*, c* (elements 7 to
// 9); tr and intr are the map's grid-scaled matrices (column-major).
struct PattersonMap {
  const SectionMapHeader& h;
  const R8* cell;
  const R8* box;
  const R8* tr;
  const R8* intr;
};

// npeaks: in, the room of height, x, y, z; out, the number filled (0 when
// nothing qualifies or the room is 0 or less). Only the part of the box that
// can hold vectors up to rmax is visited.
void selpek(R8 rmin, R8 rmax, R8 thresh, I8& npeaks, const PattersonMap& m, R8* height, R8* x, R8* y, R8* z,
            bool debug);

}  // namespace qvx
