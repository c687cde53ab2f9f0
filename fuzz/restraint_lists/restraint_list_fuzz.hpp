#pragma once
// The body of the restraint-list targets: the input is the text of a
// restraint block (ASSIgn entries as a list file holds them, and whatever
// else the block takes), read on a small structure of two residues and a
// zinc ion; the block's violation listing follows, so that every stored
// entry is evaluated. An entry must be stored whole or left out with the
// reader's message, never crash the engine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.hpp"

namespace qvx_fuzz {

// block: the statement that opens the block, e.g. "NOE".
inline int read_restraint_list(const std::uint8_t* data, std::size_t size, std::string_view block) {
  run_script("SET ABORT=OFF END\n" + std::string(block) + "\n" +
                 std::string(reinterpret_cast<const char*>(data), size) + "\n PRINt THREshold=0.1\nEND\nSTOP\n",
             small_structure);
  return 0;
}

}  // namespace qvx_fuzz
