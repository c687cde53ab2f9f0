#pragma once
// Where the values of a translation map's classes were computed. The FFT
// translation function is computed at every grid point, but it is invariant
// only under origin shifts: under a flag-map operator with a rotation part
// the points of one class score differently, and the class takes its largest
// value. PSEArch then lists each class at the point that holds that value, so
// that a listed density is the function at the listed position.
//
// A record belongs to one map (its heap pointer) and holds, for every
// independent point of the flag map in grid order, the 1-based grid index
// whose value its class holds. It counts only while the map's values, the
// grid and the flag map are those it was made with.
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

// For every independent point in grid order, the point of its class that
// holds the class's largest value of the map (the independent point when it
// does up to rounding, else the first in grid order), before the map is
// filled from its independent points.
std::vector<I8> class_maxima(const R4* map, const I8* flags, I8 points);

// Keeps the sources of the map at heap pointer `map_heap` (its final values),
// replacing an earlier record of that map; records of maps that are gone are
// dropped on the way.
void keep_class_sources(I8 map_heap, const std::vector<I8>& sources);
// Drops the record of one map, if any.
void forget_class_sources(I8 map_heap);

// The sources of the map at `map_heap` when its record still fits its values,
// the grid and the flag map; null otherwise.
const I8* class_sources(I8 map_heap);

// Frees every record (the XRAY free); the clear form only forgets them, for
// a heap that has just been reset.
void free_class_sources();
void clear_class_sources();

}  // namespace qvx
