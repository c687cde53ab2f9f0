#pragma once
// Densities of a P1 map at arbitrary points, by trilinear interpolation
// between the eight grid points around each point: the LIDens statement (one
// site into $RESULT, selected atoms into an atom property) and the two
// interpolation routines the searches share.
#include "engine/core/types.hpp"

namespace qvx {

// Lower grid index of the cell around fractional point x (any value, taken
// modulo 1) along each axis of the grid n[0..2], and its weights: w[0..2] of
// the lower corner along a, b, c, w[3..5] of the upper one. An index outside
// the grid is a fatal coding error.
void licorner(const R8 x[3], const I8 n[3], I8 corner[3], R8 w[6]);

// The density at fractional point x of a map over the whole cell (grid n,
// a fastest), the upper corners wrapping around the cell; in 8-byte reals.
void get8plidens(const I8 n[3], const R4* map, const R8 x[3], R8& density);

// The LIDens sub-statement, its block up to END.
void lidens();

}  // namespace qvx
