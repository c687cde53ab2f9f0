#pragma once
// The image-seeking map of a Patterson map and known atoms: at each grid
// point the smallest weighted, interpolated Patterson value at the vectors
// between the point and the flag map's symmetry mates of the atoms.
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

// One known atom: Cartesian position and Patterson weight.
struct ImfAtom {
  R8 x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};

// Per operator: 0 when its rotation differs from those of all earlier
// operators, else the (1-based) number of the first earlier one with it.
void setsymflags(I8 count, const I8 (*ops)[3][4], I8* flags);

// Lowers out (never cleared) to the IMF values at the points whose flag is
// below 1 (all with chkindep); ortho_to_frac takes the atoms to fractions.
void calcimfmap(const I8 n[3], const I8* flags, const R4* pat, R4* out, const std::vector<ImfAtom>& atoms,
                const R8* ortho_to_frac, I8 nops, const I8 (*ops)[3][4], const I8* symflags, bool unit,
                bool chkindep);

// The IMF sub-statement of XRAY, its block up to END.
void imf();

}  // namespace qvx
