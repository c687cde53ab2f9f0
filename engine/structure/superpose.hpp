#pragma once
// Least-squares superposition of atom sets: the best proper rotation from a
// correlation matrix (eigenvector method), the weighted pair fit that moves a
// whole coordinate set, pair weights from masses, and the atom-by-atom
// superposition used by non-crystallographic symmetry.
//
// Coordinate arrays are indexed by atom number, x[i] for atom i = 1..n
// (element 0 unused), as the store's coordinate sets. Matrices are 3x3
// column-major (rotations.hpp). Pair k is pairs[2k-2] (reference atom) and
// pairs[2k-1] (moving atom); weights w[k-1].
#include "engine/core/types.hpp"

namespace qvx {

// U: the proper rotation that maximises sum U(i,j) R(i,j), so that U (b - b0)
// approaches (a - a0) when R(i,j) = sum w (a - a0)_i (b - b0)_j. Mirror images
// give the best proper rotation; flat and linear sets are completed to one.
void frotu(const R8* r, R8* u);
// Divides the n-vector v by its length; a zero vector is reported and zeroed.
void normal(R8* v, I8 n);
// Pair weights: masses (geometric mean where the two differ, with a warning)
// or 1, optionally times weighta of the reference atom. massa, massb and
// weighta are indexed by atom number.
void pkmass(const R8* massa, const R8* massb, R8* w, const I8* pairs, I8 npairs, bool usemass,
            bool useweight, const R8* weighta);
// Fits set B (nb atoms, moved in place) onto set A through the pairs whose
// atoms are both known; every known atom of B moves. Publishes $RMSD and
// $RESULT, with report also $X, $Y, $Z and the rotation. Returns false, with
// a message and nothing moved, when the used pairs carry no weight.
bool rotls1(const R8* xa, const R8* ya, const R8* za, I8 na, R8* xb, R8* yb, R8* zb, I8 nb,
            const I8* pairs, I8 npairs, const R8* w, bool report, bool shiftonly);
// Superimposes E onto R atom by atom (n atoms each, E moved in place; every
// atom taken as known) and returns the rotation in u. With report it prints
// both directions and publishes them as ROT_<group> and ROTINV_<group> with
// index opindex. Returns the r.m.s. difference after the fit.
R8 rotate(const R8* xr, const R8* yr, const R8* zr, I8 n, R8* xe, R8* ye, R8* ze, R8* u, bool report,
          I8 ncsgroup, I8 opindex);

}  // namespace qvx
