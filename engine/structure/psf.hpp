#pragma once
// The PSF structure file: the structure store as fixed-column text (title
// block, atoms, bonds, angles, dihedrals, impropers, donors, acceptors,
// exclusions, groups). Its reader, psfrdr, is one of the STRUcture
// statement's readers (strfile.hpp) and appends to the store like the MTF's.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Writes the store; ndon is written as the donor and the acceptor count
// (the lists themselves are never held, so callers pass 0).
void psfwrt(std::string_view fname, I8 ndon);

}  // namespace qvx
