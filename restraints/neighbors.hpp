#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "restraints/structure.hpp"

namespace vorlane::restraints {

// Atom serial number to chain identifier.
struct Finder {
  std::unordered_map<std::uint64_t, std::string> chains;
  std::string find_chain_id(std::uint64_t serial) const;
};

// Every residue of any model whose number is in the list; of any chain, or
// only of the chains with the given identifier. Residue numbers repeat from
// chain to chain, so a number alone can name residues of several chains.
std::vector<const Residue*> get_residues(const Structure& s, const std::vector<std::int64_t>& numbers,
                                         std::optional<std::string_view> chain = std::nullopt);

// Numbers of the residues owning an atom strictly closer than the radius to an
// atom of a query residue, less the query numbers; ascending, each once. With
// a chain, only residues of the chains with that identifier are neighbours.
std::vector<std::int64_t> neighbor_search(const Structure& s, const std::vector<const Residue*>& queries,
                                          double radius, std::optional<std::string_view> chain = std::nullopt);

// Whether a chain of any model has the identifier.
bool has_chain(const Structure& s, std::string_view id);

}  // namespace vorlane::restraints
