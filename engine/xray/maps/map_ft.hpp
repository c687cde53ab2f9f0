#pragma once
// Fourier transforms between the reflection list and a map over the map
// asymmetric unit, on the grid, brick, RHOMASK, sublattices, symmetry
// operators, HERMitian flag and cell volume of the crystal database:
//
//   rho(x) = (1/V) sum over h of F(h) exp(-2 pi i h.x)
//   F(h)   = (V / (NA NB NC)) sum over the cell of rho(x) exp(+2 pi i h.x)
//
// The first sums the reflections of the list, expanded by the operators and,
// for Hermitian data, by their Friedel mates; the second covers the cell from
// the asymmetric unit, each point weighted by 1 / (operators that keep it).
// A grid split into sublattices runs one transform per class of residues, so
// the transform box never exceeds one sublattice.
#include "engine/core/types.hpp"

namespace qvx {

// Reflections to map: values (one per reflection) into the map parts at every
// asymmetric-unit point (imag is not touched for Hermitian data). First
// reports a grid too coarse for the reflections with |F|^2 > 1e-20.
void xdoft(R4* real, R4* imag, const C8* values);

// Map to reflections: values (one per reflection) become the transform of
// the map parts (imag is not read for Hermitian data).
void xdoift(const R4* real, const R4* imag, C8* values);
// The same, forming every phase of every class in full: the plain reference
// that xdoift must equal bit for bit.
void xdoift_plain(const R4* real, const R4* imag, C8* values);

}  // namespace qvx
