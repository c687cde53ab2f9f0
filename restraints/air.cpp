/*
 * Turns a set of interactors into assign statements and a PyMOL script. For each interactor, the
 * others that target it are gathered as partners, flattened into entries of one residue or one
 * whole chain, sorted, and set against each of its active residues. Entries only point into the
 * interactors, so the set must stay alive and unchanged while they are in use. Both outputs check
 * the text fields of the whole set before building anything, but only the restraint text also
 * tests each interactor's validity.
 */
#include "restraints/air.hpp"

#include <algorithm>
#include <iostream>
#include <set>

#include "restraints/errors.hpp"
#include "restraints/text_util.hpp"

namespace vorlane::restraints {

namespace {

// At namespace scope, so that an entry can keep pointing to it when its partner has no wildcard.
const std::string kEmpty;

// The direction matters: y is a partner when y targets x, and x's own target set is not consulted.
// If 1 targets 2 and 2 targets nothing, 2 has the partner 1 and 1 has none.
std::vector<const Interactor*> partners_of(const std::vector<Interactor>& list, const Interactor& x) {
  std::vector<const Interactor*> partners;
  for (const Interactor& y : list)
    if (y.id != x.id && y.target.count(x.id)) partners.push_back(&y);
  return partners;
}

void sort_entries(std::vector<PartnerResidue>& entries) {
  // Whole-chain entries (no number) first, then ascending numbers; stable.
  std::stable_sort(entries.begin(), entries.end(), [](const PartnerResidue& a, const PartnerResidue& b) {
    // An empty optional orders before any value, even a negative number.
    return a.residue < b.residue;
  });
}

// Closes the parenthesis that create_block opens, and starts with a space so that it can follow
// "and" directly.
std::string selection_tail(const std::string& chain, const std::optional<std::vector<std::string>>* atoms,
                           const std::string& wildcard) {
  return " segid " + chain + format_atom_string(atoms) + " " + wildcard + ")";
}

}  // namespace

// A partner without any residue still gives one whole-chain entry, so a non-empty partner list
// never ends in an empty result.
std::vector<PartnerResidue> collect_residues(const std::vector<const Interactor*>& partners) {
  std::vector<PartnerResidue> entries;
  for (const Interactor* p : partners) {
    const std::string* wildcard = p->wildcard ? &*p->wildcard : &kEmpty;
    for (std::int16_t r : p->active) entries.push_back({&p->chain, wildcard, &p->active_atoms, r});
    for (std::int16_t r : p->passive) entries.push_back({&p->chain, wildcard, &p->passive_atoms, r});
    if (p->active.empty() && p->passive.empty()) entries.push_back({&p->chain, wildcard, nullptr, std::nullopt});
  }
  return entries;
}

// A null pointer, an unset list and an empty list all add no condition. CA alone gives " and name
// CA"; CA and CB give " and (name CA or name CB)", the parentheses keeping the "or" from reaching
// the rest of the selection.
std::string format_atom_string(const std::optional<std::vector<std::string>>* atoms) {
  if (!atoms || !*atoms || (*atoms)->empty()) return {};
  const std::vector<std::string>& names = **atoms;
  if (names.size() == 1) return " and name " + names[0];
  std::string items;
  for (const std::string& n : names) items += (items.empty() ? "name " : " or name ") + n;
  return " and (" + items + ")";
}

// Writes one assign statement per active residue, each against all entries, so an interactor with
// only passive residues gives no text. At least one entry is needed, or the statement would lack
// its second selection; gen_tbl sees to that by skipping interactors without partners.
std::string create_block(const Interactor& x, std::vector<PartnerResidue> entries) {
  std::string out;
  if (x.active.empty()) return out;
  sort_entries(entries);
  const bool several = entries.size() >= 2;
  // Target distance, lower and upper margin, in that order; with none of them set this reads "2.0
  // 2.0 0.0".
  const std::string numbers = format_one_decimal(x.target_distance.value_or(2.0)) + " " +
                              format_one_decimal(x.lower_margin.value_or(2.0)) + " " +
                              format_one_decimal(x.upper_margin.value_or(0.0));
  const std::string& own_wildcard = x.wildcard ? *x.wildcard : kEmpty;
  for (std::int16_t r : x.active) {
    out += "assign ( resid " + std::to_string(r) + " and segid " + x.chain + format_atom_string(&x.active_atoms) +
           " " + own_wildcard + ")";
    if (several) out += "\n       (\n";
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const PartnerResidue& e = entries[k];
      // Residue 5 of chain B, without atoms or wildcard, becomes "( resid 5 and segid B )"; a
      // whole-chain entry drops the resid part together with its "and".
      std::string rp = e.residue ? "resid " + std::to_string(*e.residue) + " and" : "";
      std::string alt = "( " + rp + selection_tail(*e.chain, e.atoms, *e.wildcard);
      out += several ? "        " + alt + "\n" : " " + alt;
      if (k + 1 < entries.size()) out += "     or\n";
    }
    out += several ? "       ) " + numbers + "\n\n" : " " + numbers + "\n\n";
  }
  return out;
}

std::string Air::gen_tbl() const {
  for (const Interactor& x : interactors) check_output_fields(x);
  std::string out;
  for (const Interactor& x : interactors) {
    // Tested before the partners are looked up, so an invalid interactor fails the run even if it
    // would print nothing.
    std::string reason = x.is_valid();
    if (!reason.empty()) {
      std::cerr << "## Interactor " << x.id << " is not valid ##\n";
      fail_unrecoverable(reason);
    }
    std::vector<const Interactor*> partners = partners_of(interactors, x);
    if (partners.empty()) continue;
    out += create_block(x, collect_residues(partners));
  }
  return out;
}

// All distances from one active residue share an object name, such as 5-A for residue 5 of chain
// A.
std::string make_pml_string(const Interactor& x, std::vector<PartnerResidue> entries) {
  sort_entries(entries);
  std::string out;
  for (std::int16_t r : x.active) {
    std::string name = std::to_string(r) + "-" + x.chain;
    std::string first = "resi " + std::to_string(r) + " and name CA and chain " + x.chain;
    for (const PartnerResidue& e : entries) {
      // A whole-chain partner has no residue whose CA a distance could join.
      if (!e.residue) continue;
      std::string second = "resi " + std::to_string(*e.residue) + " and name CA and chain " + *e.chain;
      out += "distance " + name + ", (" + first + "), (" + second + ")\n";
    }
  }
  return out;
}

std::string Air::pml_text() const {
  for (const Interactor& x : interactors) check_output_fields(x);
  std::string out = "set label_size, 0\nset dash_gap, 0\nset dash_color, yellow\n";
  std::set<std::pair<std::string, int>> partner_set, active_set;
  for (const Interactor& x : interactors) {
    std::vector<const Interactor*> partners = partners_of(interactors, x);
    if (partners.empty()) continue;
    for (std::int16_t r : x.active) active_set.insert({x.chain, r});
    std::vector<PartnerResidue> entries = collect_residues(partners);
    // Copies chain and number out before the entries are moved away below; the set drops residues
    // reached through several interactors.
    for (const PartnerResidue& e : entries) partner_set.insert({*e.chain, e.residue.value_or(0)});
    out += make_pml_string(x, std::move(entries));
  }
  out += "color white\n";
  for (const auto& [chain, n] : partner_set)
    out += "color green, (resi " + std::to_string(n) + " and chain " + chain + ")\n";
  // Red follows green, so a residue that is both active and a partner ends up red.
  for (const auto& [chain, n] : active_set)
    out += "color red, (resi " + std::to_string(n) + " and chain " + chain + ")\n";
  return out;
}

void Air::gen_pml(const std::string& path) const { write_string_to_file(pml_text(), path); }

// Only the first interactor is active, so the pair gives a single assign statement: the second has
// the first as partner, but no active residue to print. With id 4, interactor 4 targets 5 and 5
// targets 4. The id must be below 65535, or id + 1 wraps to 0.
void add_atom_pair(Air& air, std::uint16_t id, const AtomPair& p, std::optional<double> lower,
                   std::optional<double> upper) {
  Interactor first = Interactor::make(id);
  first.chain = p.chain_i;
  first.active = {checked_residue_number(p.residue_i)};
  first.active_atoms = std::vector<std::string>{p.atom_i};
  first.target = {static_cast<std::uint16_t>(id + 1)};
  first.target_distance = p.distance;
  first.lower_margin = lower;
  first.upper_margin = upper;
  Interactor second = Interactor::make(static_cast<std::uint16_t>(id + 1));
  second.chain = p.chain_j;
  second.passive = {checked_residue_number(p.residue_j)};
  second.passive_atoms = std::vector<std::string>{p.atom_j};
  second.target = {id};
  air.interactors.push_back(std::move(first));
  air.interactors.push_back(std::move(second));
}

// The text is built in full before the first write, so an invalid interactor leaves out untouched.
// The script comes last, after the text has been written.
std::string write_restraints(const Air& air, const std::optional<std::string>& pml, std::ostream& out) {
  std::string text = air.gen_tbl();
  out << text << '\n';
  if (pml) air.gen_pml(*pml);
  return text;
}

}  // namespace vorlane::restraints
