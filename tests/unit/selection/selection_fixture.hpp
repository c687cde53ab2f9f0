#pragma once
// A small structure written straight into the structure store, and a helper
// that runs one selection from command text.
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx_test {

struct AtomSpec {
  const char* segid;
  const char* resid;
  const char* resname;
  const char* name;
  const char* chem;
  double mass;
};

// Replaces the store's contents by these atoms (coordinates unset, no bonds or groups).
void build(std::initializer_list<AtomSpec> atoms);

// Two segments: A 1 ALA (N CA HA CB C, and O again after segment B), A 2 GLY
// (N CA C), B 1 ALA (N CA H); bonds along the chains, one group per residue
// run; coordinates known for atoms 1-8; alternate ids A on CB and B on O.
void build_peptide();

struct Selected {
  std::vector<qvx::I8> flags;  // flags[i-1] for atom i
  qvx::I8 count = -1;
  std::string out;             // standard output of the call
  std::string next;            // the word the caller reads after the selection
};

// Feeds text (followed by the word NEXT) and runs one selection with the
// given incoming flags (default all 0). Fatal errors return (ABORT=OFF).
Selected select(const std::string& text, std::vector<qvx::I8> incoming = {});

// Atom numbers whose flag is 1.
std::vector<qvx::I8> atoms(const std::vector<qvx::I8>& flags);


}  // namespace qvx_test
