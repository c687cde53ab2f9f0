#pragma once
// Patching: a patch residue of the topology store adds, deletes and modifies
// atoms and bonded entries of the structure. The atoms a patch may touch come
// as a reference list: (reference name, atom number) pairs, 1-based arrays
// with room for the atoms the patch adds.
#include "engine/core/types.hpp"
#include "engine/structure/rtf.hpp"

namespace qvx {

// Applies patch pname; maxa bounds NATOM during the application; nref,
// refname and refatom are updated for added, deleted and re-ordered atoms;
// with sort the bonded lists are ordered afterwards.
void patch(const Name4& pname, I8 maxa, I8& nref, Name4* refname, I8* refatom, bool sort);
// The atom that a patch atom name designates (prefix, then atom name; a
// reference named NIL takes the whole name), or dflt.
I8 patom(const Name5& name, I8 nref, const Name4* refname, const I8* refatom, I8 dflt);

// PATCh statement.
void patset();

}  // namespace qvx
