#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::restraints {

// The loaded structure: models of chains of residues of conformers (alternative
// locations) of atoms, all in file order.
struct Atom {
  std::uint64_t serial = 0;
  std::string name;     // trimmed
  std::string element;  // upper case, trimmed; inferred from the name when the file has none
  double x = 0, y = 0, z = 0;
  bool hetero = false;  // read from a HETATM record
};

struct Conformer {
  std::string name;       // residue name, columns 18-20
  std::string wide_name;  // columns 18-21, for four-letter names such as TIP3 that run into column 21
  char altloc = ' ';
  std::vector<Atom> atoms;
};

struct Residue {
  std::int64_t number = 0;
  char icode = ' ';
  std::vector<Conformer> conformers;
  const std::string& name() const;  // name of the first conformer
};

struct Chain {
  std::string id;
  std::vector<Residue> residues;
};

struct Model {
  std::int64_t serial = 1;
  std::vector<Chain> chains;
};

struct Structure {
  std::vector<Model> models;
};

// Calls f(model, chain, residue, conformer, atom) for every atom in file order.
template <class F>
void for_each_atom(const Structure& s, F&& f) {
  for (const Model& m : s.models)
    for (const Chain& c : m.chains)
      for (const Residue& r : c.residues)
        for (const Conformer& k : r.conformers)
          for (const Atom& a : k.atoms) f(m, c, r, k, a);
}

template <class F>
void for_each_residue_atom(const Residue& r, F&& f) {
  for (const Conformer& k : r.conformers)
    for (const Atom& a : k.atoms) f(a);
}

// Calls f(chain) for every chain of every model, in file order.
template <class F>
void for_each_chain(const Structure& s, F&& f) {
  for (const Model& m : s.models)
    for (const Chain& c : m.chains) f(c);
}

std::size_t atom_count(const Structure& s);
bool is_hydrogen(const Atom& a);

}  // namespace vorlane::restraints
