#pragma once
// Unit-cell matrices: the fractionalisation matrix XRTR (f = XRTR r) and the
// orthogonalisation matrix XRINTR (r = XRINTR f) of a cell, with its volume
// and reciprocal axis lengths. The a axis lies along x, b in the x-y plane,
// and c completes a right-handed set. Matrices are column-major 3x3 like
// every matrix of the engine.
#include <string_view>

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

// What the structure and selection code read of the crystal: the number of
// symmetry operators, each operator's integer rotation and translation (in
// 1/24 of the cell edges) acting on fractional coordinates, f'_r = sum over
// c of op[r][c] f_c + op[r][3] / 24, and the cell matrices. The crystal
// database, a higher layer, owns them and installs this view of its records
// at start-up; until then the view shows P1 in the cell 1 1 1 90 90 90
// (identity matrices).
struct CrystalView {
  const I8* nsym;
  const I8 (*op)[3][4];  // op[k - 1] is operator k
  const R8* xrtr;        // fractionalisation matrix
  const R8* xrintr;      // orthogonalisation matrix
  // The crystal's operator parser, for one operator text: false when the
  // text gave none (an error, or the identity). Null without the crystal
  // database.
  bool (*parse_operator)(std::string_view text, I8 rot[3][3], I8 trans[3]) = nullptr;
};
void install_crystal_view(const CrystalView& v);
// Back to the P1 view of the unit cell.
void reset_crystal_view();
const CrystalView& crystal_view();

inline I8 xtal_nsym() { return *crystal_view().nsym; }
// Rotation element (r, c), 1-based, of operator k.
inline I8 xtal_rot(I8 k, int r, int c) { return crystal_view().op[k - 1][r - 1][c - 1]; }
inline const R8* xtal_xrtr() { return crystal_view().xrtr; }
inline const R8* xtal_xrintr() { return crystal_view().xrintr; }

// Cartesian rotation of operator i (1-based): XRINTR S_i XRTR.
void xtal_cartesian_rotation(I8 i, R8* c);

}  // namespace qvx
