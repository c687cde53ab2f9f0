#pragma once
// Unit-cell matrices: the fractionalisation matrix XRTR (f = XRTR r) and the
// orthogonalisation matrix XRINTR (r = XRINTR f) of a cell, with its volume
// and reciprocal axis lengths. The a axis lies along x, b in the x-y plane,
// and c completes a right-handed set. Matrices are column-major 3x3 like
// every matrix of the engine.
#include "engine/core/types.hpp"

namespace qvx {

// cellpar: a, b, c, alpha, beta, gamma (degrees) in 1..6; receives a*, b*, c*
// in 7..9. Returns false, writing nothing, for constants that form no cell
// (a length not positive, or angles that cannot meet), so that an impossible
// cell never turns into matrices of undefined numbers.
bool xrfrac_calc(R8* cellpar, R8* xrtr, R8* xrintr, R8& volume);

}  // namespace qvx
