#pragma once
// Command streams and synthetic structures for the benchmark programs. Kept
// apart from the unit-test helpers so that no benchmark links GoogleTest.
#include <string>

#include "engine/core/types.hpp"
#include "scratch.hpp"

namespace qvx_bench {

// Makes the file at path stream level 1 (echo off, not interactive), with the
// parser reinitialised; the output unit is opened once per process.
void open_stream(const std::string& path);
// Writes text to this process's scratch command file and opens it as above.
void feed(const std::string& text);
// feed of copies lines, each the given text.
void feed_lines(const std::string& text, int copies);

// Atoms per residue of the synthetic chain below.
constexpr qvx::I8 RESIDUE_ATOMS = 10;
// Atom i (from 1) of a chain of ten-atom residues, 10,000 residues per
// segment "Snnn": segment, residue number, name and chemical type, mass, a
// bond to the atom before it in its residue, and a new group at the first
// atom of each residue. The caller closes the group list and sets NATOM.
void chain_atom(qvx::I8 i);

// Sends this process's standard output to /dev/null while it lives, so that
// the reports of the statements under test are not timed.
class Quiet {
 public:
  Quiet();
  ~Quiet();
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_;
};

}  // namespace qvx_bench
