#pragma once
// Residue generation: one residue definition of the topology store becomes
// atoms, a group, bonded lists and exclusions at the end of the structure store.
#include "engine/core/types.hpp"

namespace qvx {

// The new atoms are those after NATOM as it was before the call.
void genres(const Name4& resname, const Name4& resid, const Name4& segid);

}  // namespace qvx
