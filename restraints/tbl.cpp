/*
 * Turns an interactor file into restraint text, and optionally a second output through gen_pml.
 * Between reading and generating, apply_structure_options fills or trims the residue sets of
 * interactors that ask for it, working on structures without waters. Results are cached by
 * structure file name, so interactors naming the same file share one structure and one
 * accessibility table.
 */
#include "restraints/tbl.hpp"

#include <iostream>
#include <map>
#include <memory>
#include <ostream>

#include "restraints/air.hpp"
#include "restraints/errors.hpp"
#include "restraints/interactor_file.hpp"
#include "restraints/models.hpp"
#include "restraints/selection.hpp"
#include "restraints/solvent.hpp"

namespace vorlane::restraints {

namespace {

bool any_option(const Interactor& x) {
  return x.passive_from_active.value_or(false) || x.surface_as_passive.value_or(false) ||
         x.filter_buried.value_or(false);
}

void apply_structure_options(std::vector<Interactor>& list) {
  // By structure file, so that a file named by several interactors is cleared
  // of waters, noted for its models, and its accessibilities computed, once.
  std::map<std::string, std::shared_ptr<const Structure>> dry;
  std::map<std::string, std::vector<ExtendedRes>> accessibility;
  auto without_waters = [&](const Interactor& x) {
    auto it = dry.find(*x.structure);
    if (it == dry.end()) {
      // Works on a copy, so the structure x.pdb points to keeps its waters.
      Structure s = *x.pdb;
      leave_out_waters(s, *x.structure, std::cerr);
      note_models(s, *x.structure, std::cerr);
      it = dry.emplace(*x.structure, std::make_shared<const Structure>(std::move(s))).first;
    }
    return it->second;
  };
  // The returned reference stays valid while other files are added, because std::map does not move
  // its elements.
  auto surface_of = [&](const Interactor& x) -> const std::vector<ExtendedRes>& {
    auto it = accessibility.find(*x.structure);
    if (it == accessibility.end()) it = accessibility.emplace(*x.structure, calculate_sasa(*x.pdb)).first;
    return it->second;
  };
  for (Interactor& x : list) {
    if (!x.structure || x.structure->empty() || !x.pdb || !any_option(x)) continue;
    // Must come before the options below: surface_of computes from x.pdb and would otherwise count
    // waters as neighbours that bury residues.
    x.pdb = without_waters(x);
    if (x.passive_from_active.value_or(false)) x.set_passive_from_active();
    if (x.surface_as_passive.value_or(false)) set_surface_as_passive(x, surface_of(x));
    // Runs last so that it also removes buried residues the two options above have just added.
    if (x.filter_buried.value_or(false)) remove_buried_residues(x, surface_of(x));
  }
}

}  // namespace

void gen_tbl(const std::string& input, const std::optional<std::string>& pml, std::ostream& out) {
  InteractorList list = read_json_file(input);
  if (!list.error.empty()) fail_unrecoverable(list.error);
  apply_structure_options(list.interactors);
  Air air{std::move(list.interactors)};
  std::string text = air.gen_tbl();
  out << text << '\n';
  if (pml) air.gen_pml(*pml);
}

}  // namespace vorlane::restraints
