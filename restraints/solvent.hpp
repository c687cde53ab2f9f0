#pragma once
#include <cstddef>
#include <iosfwd>
#include <string>

#include "restraints/structure.hpp"

namespace vorlane::restraints {

// Water residues: every crystal structure carries them and none is ever a
// docking partner, so the interface commands and the structure options of tbl
// look at the structure without them. A residue goes by the name of its first
// conformer; TIP3 and the like by columns 18-21, which they fill.
bool is_water(const Residue& r);

// Removes every water residue; chains stay in place, even when emptied, so that
// the chain indices of the structure do not move. Returns how many went.
std::size_t remove_waters(Structure& s);

// remove_waters, with one line on err giving the count and the file.
void leave_out_waters(Structure& s, const std::string& file, std::ostream& err);

}  // namespace vorlane::restraints
