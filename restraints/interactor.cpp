/*
 * Fills and checks one side of an interaction. Residue numbers are narrowed to 16 bits by
 * checked_residue_number, and load_structure attaches the parsed file. The character tests near
 * the end feed check_output_fields, which ends the run through fail_unrecoverable at the first
 * chain, atom name or wildcard that does not pass.
 */
#include "restraints/interactor.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "restraints/errors.hpp"
#include "restraints/pdb_reader.hpp"
#include "restraints/text_util.hpp"

namespace vorlane::restraints {

Interactor Interactor::make(std::uint16_t id) {
  Interactor i;
  i.id = id;
  return i;
}

std::string Interactor::is_valid() const {
  if (target.empty()) return "Target residues are empty";
  // Looks each active number up in passive; one shared residue is enough to refuse.
  for (std::int16_t r : active)
    if (passive.count(r)) return "Active/Passive selections overlap";
  return {};
}

std::string Interactor::load_structure(const std::string& path) {
  LoadResult loaded = load_pdb(path);
  // On failure both structure and pdb keep what they held before.
  if (!loaded.ok()) return render_errors(loaded.errors);
  structure = path;
  pdb = std::make_shared<const Structure>(std::move(loaded.structure));
  return {};
}

void Interactor::set_active(const std::vector<std::int16_t>& numbers) {
  // Replaces the earlier selection; duplicates collapse and the set sorts the numbers.
  active = std::set<std::int16_t>(numbers.begin(), numbers.end());
}

void Interactor::set_passive(const std::vector<std::int16_t>& numbers) {
  passive = std::set<std::int16_t>(numbers.begin(), numbers.end());
}

std::int16_t checked_residue_number(std::int64_t number) {
  if (number < std::numeric_limits<std::int16_t>::min() || number > std::numeric_limits<std::int16_t>::max())
    fail_unrecoverable("residue number " + std::to_string(number) + " lies outside -32768..32767");
  return static_cast<std::int16_t>(number);
}

namespace {
// isalnum is undefined for most negative values, which a plain char above 127 can have, hence the
// cast.
bool alnum(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; }
}  // namespace

bool is_safe_chain(const std::string& chain) {
  return !chain.empty() && chain.size() <= 4 && std::all_of(chain.begin(), chain.end(), alnum);
}

bool is_safe_atom_name(const std::string& name) {
  static const std::string extra = "'*+-_";
  return !name.empty() && name.size() <= 4 &&
         std::all_of(name.begin(), name.end(), [](char ch) { return alnum(ch) || extra.find(ch) != std::string::npos; });
}

bool is_safe_wildcard(const std::string& wildcard) {
  static const std::string forbidden = "\"@$&{}!;";
  // Running depth of open parentheses. It must not drop below zero on the way, so ")(" is refused
  // although its counts match.
  int depth = 0;
  for (char ch : wildcard) {
    auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7F || forbidden.find(ch) != std::string::npos) return false;
    if (ch == '(') ++depth;
    if (ch == ')' && --depth < 0) return false;
  }
  return depth == 0;
}

void check_output_fields(const Interactor& x) {
  std::string who = "interactor " + std::to_string(x.id) + ": ";
  if (!is_safe_chain(x.chain))
    fail_unrecoverable(who + "invalid chain " + quote_text(x.chain) + " (a chain is 1 to 4 letters or digits)");
  for (const auto* atoms : {&x.active_atoms, &x.passive_atoms}) {
    // An absent list is skipped; a present one is checked name by name, and an empty name fails
    // too.
    if (!*atoms) continue;
    const char* field = atoms == &x.active_atoms ? "active_atoms" : "passive_atoms";
    for (const std::string& name : **atoms)
      if (!is_safe_atom_name(name))
        fail_unrecoverable(who + "invalid atom name " + quote_text(name) + " in " + field +
                           " (an atom name is 1 to 4 letters, digits or ' * + - _)");
  }
  if (x.wildcard && !is_safe_wildcard(*x.wildcard))
    fail_unrecoverable(who + "invalid wildcard (line breaks, double quotes, unbalanced parentheses and the "
                             "characters @ $ & { } ! ; are not allowed)");
}

}  // namespace vorlane::restraints
