#pragma once
// The dihedral angle of four atoms with its gradient, as every NMR term
// builds it: from the normalised cross products of consecutive bond vectors,
// lengths squared raised to at least 0.0001, the cosine clamped to [-1, 1]
// and the sign taken from a triple product. Near 0 and 180 degrees the
// gradient comes from the sine instead of the cosine, so that it never
// divides by a vanishing sine.
#include "engine/core/types.hpp"

namespace qvx {

// The coupling terms measure the angle against the IUPAC direction; the other
// terms keep the IUPAC sign.
enum class DihedralSign { opposite, iupac };

struct Dihedral {
  R8 angle = 0.0;   // radians, in [-pi, pi]
  R8 grad[4][3]{};  // d(angle)/d(x, y, z) of atoms a, b, c, d
};

// Atoms a-b-c-d of the coordinate arrays x, y, z (indexed by atom number).
Dihedral dihedral(const R8* x, const R8* y, const R8* z, I8 a, I8 b, I8 c, I8 d, DihedralSign sign);

// Adds scale * d(angle)/dr of the four atoms into dx, dy, dz.
void add_dihedral_gradient(const Dihedral& t, R8 scale, I8 a, I8 b, I8 c, I8 d, R8* dx, R8* dy, R8* dz);

}  // namespace qvx
