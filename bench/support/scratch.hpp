#pragma once
// Scratch files of a benchmark process, apart from the engine helpers so that
// the programs that don't link the engine can use them too.
#include <string>

namespace qvx_bench {

// A file of this name in this process's scratch folder, which is removed with
// everything in it (the engine's numbered earlier versions too) when the
// process ends normally.
std::string scratch_file(const std::string& name);

}  // namespace qvx_bench
