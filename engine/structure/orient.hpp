#pragma once
// Principal-axis orientation and least-squares fit of the main coordinate set
// on the selected atoms (COORdinate ORIEnt and FIT).
#include "engine/core/types.hpp"

namespace qvx {

// x, y, z (main) and xc, yc, zc (comparison) indexed by atom number 1..natom;
// masses likewise; selflags[i-1] = 1 selects atom i; pairs: 2 natom integers
// of work space. fitmode false: centre the selected atoms at the origin and
// turn their largest, middle and smallest axes of second moment onto x, y
// and z. fitmode true: fit the main set onto the comparison set through the
// selected atoms. shiftonly: translation only. Every known atom moves.
// Returns false, with a message and nothing moved, when the selected atoms
// carry no weight.
bool orintc(I8 natom, R8* x, R8* y, R8* z, const R8* xc, const R8* yc, const R8* zc, const R8* masses,
            bool usemass, bool fitmode, I8* pairs, const I8* selflags, bool shiftonly);

}  // namespace qvx
