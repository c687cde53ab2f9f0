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

// xrfrac_calc, then publishes the real symbols $VOLUME, $XRCELL_1..6,
// $XRTR_i_j, $XRINTR_i_j, $ASTAR, $BSTAR, $CSTAR. An impossible cell is a
// fatal error; if the run goes on, the matrices and symbols are not changed.
// Returns whether the cell was accepted.
bool xrfrac(R8* cellpar, R8* xrtr, R8* xrintr, R8& volume);

// What ROTMan reads of the crystal: the symmetry operators (integer rotation
// parts acting on fractional coordinates, f'_r = sum over c of S(r, c) f_c)
// and the matrices of the current cell. Until the crystal database exists
// this holds its start-up state: the identity operator alone and the cell
// 1 1 1 90 90 90 (identity matrices).
inline constexpr I8 MAXSYM = 200;
struct CrystalSymmetry {
  I8 nsym = 1;
  I8 symrot[MAXSYM][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};  // [op][r][c]
  R8 xrtr[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  R8 xrintr[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};
extern CrystalSymmetry xtalsym;

// Cartesian rotation of operator i (1-based): XRINTR S_i XRTR.
void xtal_cartesian_rotation(I8 i, R8* c);

}  // namespace qvx
