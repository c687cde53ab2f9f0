// Feeds arbitrary bytes through the same cleaning and reading as a structure
// file and checks that what comes back is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "restraints/pdb_reader.hpp"

using namespace vorlane::restraints;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  LoadResult r = process_pdb_contents(text);
  if (r.ok()) {
    for_each_atom(r.structure, [](const Model&, const Chain&, const Residue& res, const Conformer&, const Atom& a) {
      if (res.conformers.empty() || !(a.x == a.x) || !(a.y == a.y) || !(a.z == a.z)) std::abort();
    });
  } else if (render_errors(r.errors).empty()) {
    std::abort();
  }
  is_valid_utf8(text);
  return 0;
}
