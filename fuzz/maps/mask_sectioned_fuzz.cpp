// Arbitrary bytes as a sectioned mask file (see map_file_fuzz.hpp).
#include "fuzz/maps/map_file_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qvx_fuzz::read_map_file(data, size, "READ MASK TYPE=QVX");
}
