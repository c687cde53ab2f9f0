// Arbitrary bytes as the text of a NOE restraint list (see restraint_list_fuzz.hpp).
#include "fuzz/restraint_lists/restraint_list_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qvx_fuzz::read_restraint_list(data, size, "NOE");
}
