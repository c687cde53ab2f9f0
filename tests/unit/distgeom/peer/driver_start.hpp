#pragma once
// What the distance-geometry peer drivers share: a started engine that has
// run a command file, and a raw little-endian array written to a file.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"

namespace dg_peer {

// False when the command file cannot be opened.
inline bool run_commands(const char* path) {
  using namespace qvx;
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  engine_reset();
  vopen(30, path, "FORMATTED", "READ", err);
  if (err != 0) return false;
  comand.istrm[1] = 30;
  lcomnd.interactive = false;
  run_statements();
  return true;
}

template <class T>
bool save(const std::string& path, const std::vector<T>& v) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(v.data(), sizeof(T), v.size(), f) == v.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace dg_peer
