#pragma once
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "restraints/structure.hpp"

namespace vorlane::restraints {

struct CaEntry {
  std::int64_t residue;
  const std::string* chain;
  const Atom* atom;
};

using Bodies = std::map<std::uint64_t, std::vector<CaEntry>>;

// One atom pair to hold at its present distance. Each atom keeps its own chain.
struct Gap {
  std::string chain_i, chain_j;
  std::string atom_i, atom_j;
  std::int64_t residue_i, residue_j;
  double distance;
};

Bodies find_bodies(const Structure& s);
std::vector<Gap> create_iter_body_gaps(const Bodies& bodies);
std::vector<Gap> gaps_around_ligand(const Structure& s);
std::vector<Gap> filter_unique_by_atom_j(std::vector<Gap> gaps);

std::string restraint_bodies(const Structure& s, const std::optional<std::string>& pml, std::ostream& out);

}  // namespace vorlane::restraints
