#pragma once
// cos and sin of many angles at once (radians), for the phases of structure
// factors, in a loop the compiler vectorises. Plain double arithmetic in a
// fixed order, so every processor and build gives the same bits. About one
// unit in the last place of the true values (1.1 at most) for |x| <= 2^19;
// larger and non-finite angles are left to std::cos and std::sin.
#include "engine/core/types.hpp"

namespace qvx {

// c[e] = cos(x[e]), s[e] = sin(x[e]) for e = 0..n-1; the arrays do not overlap.
void cos_sin(const R8* x, R8* c, R8* s, I8 n);

}  // namespace qvx
