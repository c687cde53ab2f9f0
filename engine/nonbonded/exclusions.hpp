#pragma once
// Exclusion lists: which atom pairs of an interaction-group pair slot never
// interact through the nonbonded terms, and which interact only as 1-4 pairs,
// by the exclusion mode NBXMod (m = |NBXMod|; each row adds to those above):
//
//   NBXMod >= 1   the structure's explicit exclusions
//   m >= 2        bonded pairs
//   m >= 3        1-3 pairs (outer atoms of two bonds sharing an atom)
//   m >= 4        1-4 pairs (outer atoms of a chain of three bonds)
//   m == 5        1-4 pairs also kept in the slot's 1-4 list
//
// A pair reached as 1-4 and also as an explicit exclusion, bond or 1-3 pair
// (rings) is excluded only. Pairs are (lower, higher) atom numbers from 1; a
// pair belongs to the slot when the sum of its atoms' codes is -1, 0 or 1.
#include "engine/core/types.hpp"

namespace qvx {

// Builds the slot's exclusion pointer and partner arrays and its 1-4 count
// array and list (through renbnd), releasing its pair lists and the saved
// coordinates, and prints the MAKINB report. Interaction-group pair `slot`
// must exist.
void upinb(I8 slot);

}  // namespace qvx
