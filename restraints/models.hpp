#pragma once
#include <cstddef>
#include <iosfwd>
#include <string>

#include "restraints/structure.hpp"

namespace vorlane::restraints {

// Every model of a file is read into one structure, and the commands that
// pair chains pair them all: the copies of a chain in two models of an
// ensemble pair with each other as two chains would.

// Models that hold at least one residue.
std::size_t models_with_residues(const Structure& s);

// One line on err giving that count and the file, when it is above one.
void note_models(const Structure& s, const std::string& file, std::ostream& err);

}  // namespace vorlane::restraints
