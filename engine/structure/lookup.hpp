#pragma once
// Atom look-ups over the structure store by identifiers and atom number.
#include "engine/core/types.hpp"

namespace qvx {

// First atom (in store order) with these identifiers, else dflt.
I8 getatn(const Name4& segid, const Name4& resid, const Name4& resname, const Name4& name, I8 dflt);
// Atom i exists and is lighter than 3.5 (the engine's hydrogen test).
bool hydrog(I8 i);
// Identifiers of atom i; "x??x" for each when i is not an atom.
void atomid(I8 i, Name4& segid, Name4& resid, Name4& resname, Name4& name);

}  // namespace qvx
