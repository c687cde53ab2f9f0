// Feeds arbitrary bytes as a command stream to an engine reset to its start-up
// state, and runs the statement loop over it: whatever the script, the run
// must end in the engine's own errors or its fatal stop, never in a crash,
// undefined behaviour or a leak. Shell commands are not run, and a run ends
// after a budget of words so that a script's endless loop ends too.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/app/main_program.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

using namespace qvx;

namespace {

constexpr I8 STREAM_UNIT = 30;
constexpr I8 WORD_BUDGET = 20000;

std::string scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The stream lives in a folder of this process; files a script writes land
  // in the working folder, which the fuzz runner gives each target of its own.
  scratch = (std::filesystem::temp_directory_path() / ("qvx_commands_fuzz_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(scratch);
  // The engine's listing goes nowhere: it would drown the fuzzer's own report.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  stop_by_exception(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    engine_reset();
    allow_shell(false);
    {
      std::ofstream(scratch + "/stream.inp", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                      static_cast<std::streamsize>(size));
    }
    I8 err = 0;
    vopen(STREAM_UNIT, scratch + "/stream.inp", "FORMATTED", "READ", err);
    if (err != 0) return 0;
    comand.istrm[1] = STREAM_UNIT;
    lcomnd.interactive = false;
    limit_words(WORD_BUDGET);
    run_statements();
  } catch (const EngineStop&) {
    // The script's STOP, its fatal stop or the end of its budget.
  }
  limit_words(0);
  return 0;
}
