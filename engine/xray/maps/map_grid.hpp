#pragma once
// The map grid: the counts NA, NB, NC along the cell edges, fine enough for
// MAPResolution, holding every symmetry translation (after EXPAnd also those
// of the group it saved, while it can be undone) and the user's grid factors
// as whole steps, equal on edges of equal length and made of primes
// no larger than PRIMe; split into interleaved sub-grids when one transform
// would exceed MEMOry. Results go to the crystal database.
#include "engine/core/types.hpp"

namespace qvx {

// One grid choice for the current MEMOry; false (reported) when PRIMe admits
// no count at all, or the grid is more than can be held (grid_holds).
bool xfgrid2();

// The grid choice under AUTOmemory (MEMOry raised until at most six
// sub-transforms remain), its report and $NA, $NB, $NC; false as xfgrid2.
bool xmapgrd();

}  // namespace qvx
