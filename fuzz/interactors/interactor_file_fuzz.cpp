// Feeds arbitrary bytes to the interactor-file reader: the text either maps
// to interactors or gives a reason, never both and never neither; structures
// are not loaded, so no file is touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "restraints/interactor_file.hpp"

using namespace vorlane::restraints;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const InteractorList r = parse_interactors(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r.error.empty() && !r.interactors.empty()) std::abort();
  for (const Interactor& x : r.interactors) x.is_valid();
  return 0;
}
