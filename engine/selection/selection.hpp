#pragma once
// The atom-selection parser and the atom-property expression statements.
#include "engine/core/types.hpp"

namespace qvx {

namespace sel {
// A selection expression read from the command stream, evaluated over x, y, z
// (x[i-1] is atom i); flags[i-1] becomes 1 for a selected atom. Other modules
// reach it through the core's selcta.
void selcta(I8* flags, I8& count, const R8* x, const R8* y, const R8* z, bool qcoor);
}  // namespace sel

// The strict NCS operators, as the symmetric geometric words (SAROund,
// SFBOx) see them: the NCS module installs them; without it there is the
// identity alone. count() is the number of operators, the identity included
// (0 also means the identity alone); image() as for the NCS images: atom i at
// x[i], M_op r + T_op for known atoms, 9999.0 for the others.
struct NcsImages {
  I8 (*count)() = nullptr;
  void (*image)(I8 natom, const R8* x, const R8* y, const R8* z, I8 op, R8* xn, R8* yn, R8* zn) = nullptr;
};
void install_ncs_images(const NcsImages& images);
I8 ncs_image_count();
void ncs_image(I8 natom, const R8* x, const R8* y, const R8* z, I8 op, R8* xn, R8* yn, R8* zn);

// The expression tables back to their start-up state (an engine reset).
void reset_expressions();

void eval();    // EVALuate statement
void scdo();    // DO statement
void sciden();  // IDENtity statement
void scshow();  // SHOW statement

}  // namespace qvx
