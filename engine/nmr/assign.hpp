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
// more atoms is the input error `more` under prompt word `prompt` (none when
// `more` is empty).
I8 one_atom(I8* work, std::string_view prompt, std::string_view more);

// Segment id, residue id, residue name and atom name of atom i, 4 characters each.
void atom_words(I8 i, std::string_view (&words)[4]);

// The input error `text` of a listing whose next word was not the one
// expected; that word is given back when it is END, so it still closes the block.
void not_expected(std::string_view prompt, std::string_view text);

// PRINt's THREshold and its value, made positive (with the input error
// "cutoff must be positive." when it was not). False, after the input error,
// when the word read is not THREshold.
bool read_threshold(std::string_view prompt, R8& threshold);

}  // namespace qvx
