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

// The SCATter classes of the crystal database (a higher layer), for the
// SCATTER_ attributes and properties: the entry list (atom and class of each
// entry, both from 1; the last entry naming an atom gives its class) and the
// coefficient tables, class first. The crystallographic core installs the
// view; without it, or with no entries, the classes are undefined.
struct ScatterClasses {
  I8 entries = 0;
  const I8* atoms = nullptr;
  const I8* classes = nullptr;
  I8 count = 0;  // classes in use
  R8 (*a)[4] = nullptr;
  R8 (*b)[4] = nullptr;
  R8* c = nullptr;
  R8* fp = nullptr;
  R8* fdp = nullptr;
};
void install_scatter_classes(ScatterClasses (*view)());
ScatterClasses scatter_classes();

// The expression tables back to their start-up state (an engine reset).
void reset_expressions();

void eval();    // EVALuate statement
void scdo();    // DO statement
void sciden();  // IDENtity statement
void scshow();  // SHOW statement

}  // namespace qvx
