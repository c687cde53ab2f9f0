#pragma once
// PEAKpik: the maxima of a map listed, published as symbols, optionally moved
// next to chosen atoms and appended to the model as atoms; and PROXimity: the
// distance and atom-property maps around chosen atoms.
#include <vector>

#include "engine/xray/maps/peak_search.hpp"

namespace qvx {

// The statements, run by the XRAY dispatcher on PEAK and PROX.
void xpeakpik();
void xprox();

// Appends one atom per peak (segment, residue name and atom name PEAK, the
// rank as residue number, B the height) and runs the structure-change erase.
// When the atom limit is reached the remaining peaks are not appended.
void xpeakat(const std::vector<Peak>& peaks);

}  // namespace qvx
