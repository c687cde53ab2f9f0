#pragma once
// The DELEte statement: removes the selected atoms and every bond, angle,
// dihedral, improper and exclusion that involves one of them, renumbering the
// rest in their old order.
#include "engine/core/types.hpp"

namespace qvx {

// The statement body on caller-owned work arrays, each indexed from 1 (one
// word per atom, exclwork one per exclusion entry).
void delti2(I8* flags, I8* old2new, I8* new2old, I8* group, I8* exclwork, I8* ptrwork);

// DELEte statement.
void deltic();

}  // namespace qvx
