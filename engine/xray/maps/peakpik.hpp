#pragma once
// PEAKpik: the maxima of a map listed, published as symbols, optionally moved
// next to chosen atoms and appended to the model as atoms; and PROXimity: the
// distance and atom-property maps around chosen atoms.
#include <string>
#include <string_view>
#include <vector>

#include "engine/xray/maps/peak_search.hpp"

namespace qvx {

// The statements, run by the XRAY dispatcher on PEAK and PROX.
void xpeakpik();
void xprox();

// Map names for the two statements: the declared name of slot m (blanks for
// an undeclared slot), and the lookup of the current word, which reports an
// undeclared name under the routine and returns false.
std::string map_slot_name(I8 m);
bool find_map_word(std::string_view routine, I8& m);

// Appends one atom per peak (segment, residue name and atom name PEAK, the
// rank as residue number, B the height) and runs the structure-change erase.
// When the atom limit is reached the remaining peaks are not appended.
void xpeakat(const std::vector<Peak>& peaks);

}  // namespace qvx
