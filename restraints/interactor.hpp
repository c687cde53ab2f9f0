#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "restraints/structure.hpp"

namespace vorlane::restraints {

// One side of an interaction: a chain, its active and passive residues and the
// ids of the interactors it is held against.
struct Interactor {
  std::uint16_t id = 0;
  std::string chain;
  std::set<std::int16_t> active;
  std::optional<std::vector<std::string>> active_atoms;
  std::set<std::int16_t> passive;
  std::optional<std::vector<std::string>> passive_atoms;
  std::set<std::uint16_t> target;
  std::optional<double> target_distance;
  std::optional<double> lower_margin;
  std::optional<double> upper_margin;
  std::optional<std::string> structure;
  std::shared_ptr<const Structure> pdb;  // loaded structure; shared, never modified
  std::optional<bool> passive_from_active;
  std::optional<double> passive_from_active_radius;
  std::optional<bool> surface_as_passive;
  std::optional<bool> filter_buried;
  std::optional<double> filter_buried_cutoff;
  std::optional<std::string> wildcard;

  static Interactor make(std::uint16_t id);

  // Empty text when valid, else the reason.
  std::string is_valid() const;

  // Loads the structure file; the reader's errors on failure (empty on success).
  std::string load_structure(const std::string& path);

  void set_active(const std::vector<std::int16_t>& numbers);
  void set_passive(const std::vector<std::int16_t>& numbers);
  void set_passive_from_active();
  void set_surface_as_passive();
  void remove_buried_residues();
};

// Residue numbers from a structure or the command line enter the 16-bit sets
// only when they fit; keeping the low bits would silently name other residues.
std::int16_t checked_residue_number(std::int64_t number);

// Chains, atom names and wildcards are pasted into engine command text and
// PyMOL scripts, both of which can run shell commands. Throws an unrecoverable
// error naming the field when one could change what that text does.
void check_output_fields(const Interactor& interactor);
bool is_safe_chain(const std::string& chain);
bool is_safe_atom_name(const std::string& name);
bool is_safe_wildcard(const std::string& wildcard);

}  // namespace vorlane::restraints
