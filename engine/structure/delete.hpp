#pragma once
// Renumbering of the structure store after atoms were removed or re-ordered,
// and compaction of the bonded lists.
#include "engine/core/types.hpp"

namespace qvx {

// NATOM already holds the new count. old2new[i]: new number of old atom i or
// the marker; new2old[j]: old number of new atom j; key[i] (old numbering) a
// group key: a new group starts wherever it changes. exclwork has room for
// NNB entries, ptrwork for the atoms. Every per-atom array travels with its
// atom; bonded lists and exclusions are renumbered (deleted atoms become marker).
void mapic(const I8* old2new, const I8* new2old, I8* key, I8* exclwork, I8* ptrwork, I8 marker);
// Drops every bond, angle, dihedral and improper that holds the marker; with
// sort, each list is then ordered by its atom numbers, the entry's values and
// flags moving with it.
void cmpric(I8 marker, bool sort);

}  // namespace qvx
