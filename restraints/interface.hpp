#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "restraints/structure.hpp"

namespace vorlane::restraints {

// Chain identifier to the numbers of its residues in the interface; the map
// is ordered by identifier, byte by byte.
using InterfaceMap = std::map<std::string, std::set<std::int64_t>>;
using ContactSet = std::set<std::pair<std::string, std::string>>;

struct Pair {
  std::string chain_i, atom_i;
  std::int64_t residue_i;
  std::string chain_j, atom_j;
  std::int64_t residue_j;
  double distance;
};

// Closest pairs left out because a residue of the pair has no CA atom to
// restrain (a nucleotide, a ligand): how many, and the names of those residues.
struct PairsWithoutCa {
  std::size_t count = 0;
  std::set<std::string> names;
};

std::vector<const Chain*> chain_sequence(const Structure& s);
// Position of the first chain with that identifier.
std::optional<std::uint16_t> chain_index(const std::vector<const Chain*>& sequence, const std::string& id);

InterfaceMap get_true_interface(const Structure& s, double cutoff);
ContactSet get_chains_in_contact(const Structure& s, double cutoff);
std::vector<Pair> get_closest_residue_pairs(const Structure& s, double cutoff, PairsWithoutCa* without_ca = nullptr);

void list_interface(const Structure& s, double cutoff, std::ostream& out);
std::string true_interface(const Structure& s, double cutoff, const std::optional<std::string>& pml, std::ostream& out);
// The pairs left out for want of a CA atom are told in one note on err, with
// file the structure's file.
std::string unambig_ti(const Structure& s, double cutoff, const std::optional<std::string>& pml, std::ostream& out,
                       const std::string& file, std::ostream& err);

}  // namespace vorlane::restraints
