#pragma once
// What the expansions, the Friedel routines and the completeness scan share.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/reflections/miller_table.hpp"

namespace qvx {

// The index box that holds every reflection with 1/d up to smax; false after
// a fatal report naming routine when a bound is below 1e-4, and after an input
// error with the box's count when that count leaves the integer range.
bool reflection_box(R8 smax, std::string_view routine, MillerBox& box);
// The same for the largest 1/d of the current set.
bool current_box(std::string_view routine, MillerBox& box);
// The box of half-widths trunc(n + 1e-4) + 1 that a statement visits point by
// point, as GENErate does: false after an input error with the box's count,
// naming routine, when the count leaves the integer range or its table of
// reflection numbers could not be held.
bool scanned_box(const R8 n[3], std::string_view routine, MillerBox& box);

// A copy of reflection i (from 0) appended at (h, k, l); its number from 0.
I8 append_copy(I8 i, I8 h, I8 k, I8 l);

}  // namespace qvx
