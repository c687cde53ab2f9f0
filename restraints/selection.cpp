#include "restraints/selection.hpp"

#include <iostream>
#include <optional>
#include <string_view>

#include "restraints/neighbors.hpp"
#include "restraints/notes.hpp"
#include "restraints/text_util.hpp"

namespace vorlane::restraints {

// The restraint names its residues by number within the interactor's chain, so
// a neighbour counts only when it lies in that chain and around that chain's
// active residues. A structure without the chain (a blank chain column) can
// only be searched by number across all chains; the user is told so.
void Interactor::set_passive_from_active() {
  if (!pdb) return;
  std::optional<std::string_view> within;
  if (has_chain(*pdb, chain)) within = chain;
  else
    note(std::cerr, "no chain " + quote_text(chain) + " in " + structure.value_or("the structure") +
                        ": the passive residues of interactor " + std::to_string(id) +
                        " are the neighbours of its active numbers in every chain");
  std::vector<std::int64_t> numbers(active.begin(), active.end());
  std::vector<const Residue*> queries = get_residues(*pdb, numbers, within);
  for (std::int64_t n : neighbor_search(*pdb, queries, passive_from_active_radius.value_or(6.5), within))
    passive.insert(checked_residue_number(n));
}

void Interactor::set_surface_as_passive() {
  if (pdb) vorlane::restraints::set_surface_as_passive(*this, calculate_sasa(*pdb));
}

void Interactor::remove_buried_residues() {
  if (pdb) vorlane::restraints::remove_buried_residues(*this, calculate_sasa(*pdb));
}

void set_surface_as_passive(Interactor& x, const std::vector<ExtendedRes>& accessibility) {
  for (const ExtendedRes& r : accessibility)
    if (r.relative_total > 0.7 && r.chain == x.chain) x.passive.insert(checked_residue_number(r.number));
}

void remove_buried_residues(Interactor& x, const std::vector<ExtendedRes>& accessibility) {
  const double cutoff = x.filter_buried_cutoff.value_or(0.7);
  for (const ExtendedRes& r : accessibility)
    if (r.relative_total < cutoff && r.chain == x.chain) {
      // A number that does not fit 16 bits cannot be in either set.
      if (r.number < -32768 || r.number > 32767) continue;
      x.passive.erase(static_cast<std::int16_t>(r.number));
      x.active.erase(static_cast<std::int16_t>(r.number));
    }
}

}  // namespace vorlane::restraints
