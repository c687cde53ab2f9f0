#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "restraints/structure.hpp"

namespace vorlane::restraints {

// Accessibility of one residue; relative values in percent of the reference.
struct ExtendedRes {
  std::int64_t number;
  std::string name;
  std::string chain;
  double main_chain_area = 0;
  double side_chain_area = 0;
  double relative_main_chain = 0;
  double relative_side_chain = 0;
  double relative_total = 0;
};

// Solvent-accessible area of every atom in file order (probe 1.4, 100 points).
// Throws an unrecoverable error for an atom whose element has no radius.
std::vector<double> atom_areas(const Structure& s);

// One record per residue in file order. A residue without reference values
// ends the run with status 1.
std::vector<ExtendedRes> calculate_sasa(const Structure& s);

bool is_main_chain_atom(const std::string& name);

}  // namespace vorlane::restraints
