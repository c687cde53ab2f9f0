#pragma once
// The COORdinate statement: reads PDB records into one of the four per-atom
// vector sets and applies one operation to the selected atoms (swap, copy,
// initialise, rotate, translate, symmetry, orthogonal/fractional conversion,
// fit, orientation, RMS difference, radius of gyration).
#include "engine/core/types.hpp"

namespace qvx {

// The statement itself, on a work array of one selection flag per atom
// (flags[i - 1] is atom i). corman is its entry.
void corma2(I8* flags);

// COORdinate statement.
void corman();

}  // namespace qvx
