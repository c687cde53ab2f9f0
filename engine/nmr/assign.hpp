#pragma once
// What the ASSIgn readers and listings of the NMR terms share.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Reads one atom selection over the main coordinates into work (one integer
// per atom) as the ascending list of its atoms; returns their number.
I8 select_atoms(I8* work);

// Reads one atom selection over the main coordinates (work: one integer per
// atom) and returns its first atom, 0 when it selects none. A selection of
// more atoms is the input error `more` under prompt word `prompt`.
I8 one_atom(I8* work, std::string_view prompt, std::string_view more);

// Segment id, residue id, residue name and atom name of atom i, 4 characters each.
void atom_words(I8 i, std::string_view (&words)[4]);

}  // namespace qvx
