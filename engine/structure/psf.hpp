#pragma once
// The PSF structure file: the structure store as fixed-column text (title
// block, atoms, bonds, angles, dihedrals, impropers, donors, acceptors,
// exclusions, groups). Reading appends to the store like the MTF reader.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Writes the store; ndon is written as the donor and the acceptor count
// (the lists themselves are never held, so callers pass 0).
void psfwrt(std::string_view fname, I8 ndon);
// Reads one PSF file from the current command stream, starting at the line
// after the one holding the word PSF. Sets lcomnd.qerror or lcomnd.qeof on failure.
void psfrdr();

}  // namespace qvx
