#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "restraints/interactor.hpp"

namespace vorlane::restraints {

// One alternative of the second selection of a block.
struct PartnerResidue {
  const std::string* chain;
  const std::string* wildcard;
  const std::optional<std::vector<std::string>>* atoms;  // null for a whole-chain entry
  std::optional<std::int16_t> residue;
};

std::vector<PartnerResidue> collect_residues(const std::vector<const Interactor*>& partners);
std::string format_atom_string(const std::optional<std::vector<std::string>>* atoms);
std::string create_block(const Interactor& x, std::vector<PartnerResidue> entries);
std::string make_pml_string(const Interactor& x, std::vector<PartnerResidue> entries);

// The restraint set: an ordered list of interactors.
struct Air {
  std::vector<Interactor> interactors;

  // The restraint text; throws an unrecoverable error for an invalid interactor
  // (after writing its "not valid" line) or an unsafe text field.
  std::string gen_tbl() const;
  std::string pml_text() const;
  void gen_pml(const std::string& path) const;
};

// One atom of each side, restrained to each other: two interactors with ids id
// and id + 1 that target each other.
struct AtomPair {
  const std::string& chain_i;
  std::int64_t residue_i;
  const std::string& atom_i;
  const std::string& chain_j;
  std::int64_t residue_j;
  const std::string& atom_j;
  double distance;
};
void add_atom_pair(Air& air, std::uint16_t id, const AtomPair& p, std::optional<double> lower,
                   std::optional<double> upper);

// Writes the restraint text and a closing line feed to out, and the PyMOL
// script when a path is given; returns the text.
std::string write_restraints(const Air& air, const std::optional<std::string>& pml, std::ostream& out);

}  // namespace vorlane::restraints
