#pragma once
// What the command language needs of the molecule, which lives in higher
// layers: the atom-selection parser, the atom count, the centre of selected
// atoms and the EVALuate statement. The top layer installs them at start-up;
// the core and the structure statements call them through these functions.
#include "engine/core/types.hpp"

namespace qvx {

struct AtomServices {
  // Reads a selection from the command stream into flags (flags[i-1]: atom i).
  void (*select)(I8* flags, I8& count, const R8* x, const R8* y, const R8* z, bool qcoor) = nullptr;
  // Selection over the main coordinate set.
  void (*select_main)(I8* flags, I8& count) = nullptr;
  I8 (*natom)() = nullptr;
  // Adds sign times the mass-weighted centre of the flagged atoms to v.
  void (*add_centre)(R8 v[3], R8 sign, const I8* flags) = nullptr;
  void (*evaluate)() = nullptr;
};

void install_atom_services(const AtomServices& s);
const AtomServices& atom_services();

// The atom-selection language: a selection expression read from the command
// stream, evaluated over the coordinates x, y, z (x[i-1] is atom i).
void selcta(I8* flags, I8& count, const R8* x, const R8* y, const R8* z, bool qcoor);

}  // namespace qvx
