#include "restraints/solvent.hpp"

#include <algorithm>
#include <ostream>

namespace vorlane::restraints {

bool is_water(std::string_view residue_name) {
  static constexpr std::string_view names[] = {"HOH", "WAT", "H2O", "DOD", "D2O", "TIP3", "SOL"};
  return std::find(std::begin(names), std::end(names), residue_name) != std::end(names);
}

std::size_t remove_waters(Structure& s) {
  std::size_t removed = 0;
  for (Model& m : s.models)
    for (Chain& c : m.chains)
      removed += std::erase_if(c.residues, [](const Residue& r) { return is_water(r.name()); });
  return removed;
}

void leave_out_waters(Structure& s, const std::string& file, std::ostream& err) {
  if (std::size_t n = remove_waters(s))
    err << "Note: left out " << n << " water residue" << (n == 1 ? "" : "s") << " of " << file
        << " (names HOH, WAT, H2O, DOD, D2O, TIP3, SOL)\n";
}

}  // namespace vorlane::restraints
