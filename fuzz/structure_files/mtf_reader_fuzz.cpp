// Arbitrary bytes as a molecular topology file (see structure_file_fuzz.hpp).
#include "engine/structure/strfile.hpp"
#include "fuzz/structure_files/structure_file_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qvx_fuzz::read_structure_file<qvx::mtfrdr>(data, size);
}
