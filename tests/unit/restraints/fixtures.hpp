#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "restraints/errors.hpp"
#include "restraints/pdb_reader.hpp"

namespace vorlane::restraints::testing {

// One fixed-column ATOM or HETATM record.
inline std::string atom_line(int serial, const char* name, const char* resname, const char* chain, int resseq,
                             double x, double y, double z, const char* element, bool hetero = false) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-6s%5d %-4s %3s %1s%4d    %8.3f%8.3f%8.3f  1.00  0.00          %2s\n",
                hetero ? "HETATM" : "ATOM", serial, name, resname, chain, resseq, x, y, z, element);
  return buf;
}

inline Structure parse(const std::string& text) {
  LoadResult r = process_pdb_contents(text);
  EXPECT_TRUE(r.ok()) << render_errors(r.errors);
  return r.structure;
}

// Runs f and returns the status of the ExitError it throws (-1 if none) and its message.
template <class F>
std::pair<int, std::string> exit_of(F&& f) {
  try {
    f();
  } catch (const ExitError& e) {
    return {e.status, e.what()};
  }
  return {-1, ""};
}

}  // namespace vorlane::restraints::testing
