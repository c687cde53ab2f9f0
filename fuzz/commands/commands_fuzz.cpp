// Feeds arbitrary bytes as a command stream to an engine reset to its start-up
// state, and runs the statement loop over it: whatever the script, the run
// must end in the engine's own errors or its fatal stop, never in a crash,
// undefined behaviour or a leak. Shell commands are not run, and a run ends
// after a budget of words so that a script's endless loop ends too. Files a
// script writes land in the working folder, which the fuzz runner gives each
// target of its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvx_fuzz::run_script(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
