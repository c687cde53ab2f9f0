#pragma once
// SEARch DIREct: the rotation search by direct calculation. The current
// coordinates of all atoms are turned through every orientation of a grid,
// the structure factors of the ASSOciate objects and the XRAY target are
// computed for each, and 1 - E/WA is the orientation's value; the values go
// to a rotation-function file and are clustered into the rotation peak list
// as SEARch ROTAtion's are. The coordinates are left as they were.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/search/patterson_rotation.hpp"

namespace qvx {

void drsear();  // the statement, after SEARch DIREct, up to END

// Scores orientation k of the angle arrays (degrees, convention of mode) into
// value[k], negated so that ascending is best first; x0, y0, z0 (one entry per
// atom) receive the coordinates, which are put back however the loop ends.
void rfdire(I8 nr, const R8* t1, const R8* t2, const R8* t3, R8* value, R8* x0, R8* y0, R8* z0, RotationStats& st,
            std::string_view mode);

}  // namespace qvx
