#pragma once
#include <optional>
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

}  // namespace vorlane::restraints
