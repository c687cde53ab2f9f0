#include "restraints/models.hpp"

#include <algorithm>

#include "restraints/notes.hpp"

namespace vorlane::restraints {

// The reader makes a residue only for an atom; a chain emptied of its waters
// stays, so a model counts by its residues.
std::size_t models_with_residues(const Structure& s) {
  return static_cast<std::size_t>(std::count_if(s.models.begin(), s.models.end(), [](const Model& m) {
    return std::any_of(m.chains.begin(), m.chains.end(), [](const Chain& c) { return !c.residues.empty(); });
  }));
}

void note_models(const Structure& s, const std::string& file, std::ostream& err) {
  if (std::size_t n = models_with_residues(s); n > 1)
    note(err, file + " holds " + std::to_string(n) +
              " models; the chains of every model are taken together, as one structure");
}

}  // namespace vorlane::restraints
