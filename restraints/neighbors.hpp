#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "restraints/structure.hpp"

namespace vorlane::restraints {

// Atom serial number to chain identifier.
struct Finder {
  std::unordered_map<std::uint64_t, std::string> chains;
  std::string find_chain_id(std::uint64_t serial) const;
};

// Every residue of any model and chain whose number is in the list.
std::vector<const Residue*> get_residues(const Structure& s, const std::vector<std::int64_t>& numbers);

// Numbers of the residues owning an atom strictly closer than the radius to an
// atom of a query residue, less the query numbers; ascending, each once.
std::vector<std::int64_t> neighbor_search(const Structure& s, const std::vector<const Residue*>& queries,
                                          double radius);

}  // namespace vorlane::restraints
