#include "restraints/solvent.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "restraints/notes.hpp"

namespace vorlane::restraints {

namespace {

// Names of four letters run into column 21 and are matched on columns 18-21;
// the others on the residue name of columns 18-20.
constexpr std::string_view kWaterNames[] = {"HOH", "WAT", "H2O", "DOD", "D2O", "TIP3", "SOL"};

}  // namespace

bool is_water(const Residue& r) {
  if (r.conformers.empty()) return false;
  const Conformer& k = r.conformers.front();
  return std::any_of(std::begin(kWaterNames), std::end(kWaterNames),
                     [&](std::string_view w) { return (w.size() == 4 ? k.wide_name : k.name) == w; });
}

std::size_t remove_waters(Structure& s) {
  std::size_t removed = 0;
  for (Model& m : s.models)
    for (Chain& c : m.chains) removed += std::erase_if(c.residues, [](const Residue& r) { return is_water(r); });
  return removed;
}

void leave_out_waters(Structure& s, const std::string& file, std::ostream& err) {
  std::size_t n = remove_waters(s);
  const std::vector<std::string> names(std::begin(kWaterNames), std::end(kWaterNames));
  note_left_out(err, n, "water residue", file, "", names);
}

}  // namespace vorlane::restraints
