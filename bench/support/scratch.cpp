/*
 * Gives each process a temporary folder named by its process id, created at the first request for
 * a path, so that benchmarks running side by side don't overwrite each other's files.
 */
#include "scratch.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace qvx_bench {

namespace {
// Owns the scratch folder; its destructor runs at normal exit.
struct ScratchDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("qvx_bench_" + std::to_string(::getpid()));
  ScratchDir() { std::filesystem::create_directories(path); }
  ~ScratchDir() {
    // With an error code, a failed removal doesn't throw a filesystem error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};
}  // namespace

std::string scratch_file(const std::string& name) {
  static const ScratchDir dir;
  return (dir.path / name).string();
}

}  // namespace qvx_bench
