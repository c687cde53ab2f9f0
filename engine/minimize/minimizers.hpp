#pragma once
// The MINImize statement and its minimisers over the free atoms.
//
// Free-atom contract shared by the minimisers: an atom is free when its fixed
// flag is 0; the free-atom vector holds x, y, z of each free atom in atom
// order; one evaluation writes the vector into the main coordinates, calls
// `energy` and reads ENER and DX, DY, DZ of the free atoms.
#include "engine/core/types.hpp"

namespace qvx {

void minimi();
void powell();
// ndof free coordinates; x, g: NDOF reals each; w: the 6·NDOF work storage of
// `cg_iterate`. Returns the core's code with the free atoms at the best point,
// DX, DY, DZ its gradient (0 on fixed atoms) and the term table of the last
// evaluation.
I8 powel2(I8 ndof, R8 accuracy, I8 nstep, R8 drop, bool debug, I8 nprint, R8* x, R8* g, R8* w);

// MINImize LBFGS and its callback of the L-BFGS core: with print, the cycle
// report of `cycle`; otherwise an evaluation of the free atoms, at cycle 0
// from their current coordinates (read into x), later at x.
void lbfgs();
void enfunc(I8 n, R8* x, R8& f, R8* g, I8 cycle, bool print, void* context);
// MINImize RIGId.
void mrigid();

// Number of free atoms.
I8 free_atoms();
// Free-atom vector from the main coordinates / into them.
void gather_free(R8* x);
void scatter_free(const R8* x);
// One evaluation at the current coordinates: `energy`, DX, DY, DZ of the fixed
// atoms set to 0, F = ENER and the free-atom gradient into g.
void evaluate_free(R8& f, R8* g);

}  // namespace qvx
