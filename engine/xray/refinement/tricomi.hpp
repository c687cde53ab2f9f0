#pragma once
// Tricomi's confluent hypergeometric function U(a, b, x) for large x by
// Miller's backward recurrence in the first parameter.
#include "engine/core/types.hpp"

namespace qvx {

// U(a + j, b, x) for j = 0..n into Y[0..n], for x > 6.5. On return a holds
// the fractional part f of a (in (0, 1]) and n holds n + m, where a = f + m.
// Y holds at least n + 1 values; n + m must stay below 500.
void uabx(R8& a, R8 b, R8 x, I8& n, R8* Y);
// U(a, b, z) for a > 0 and z > 6.5; 0 where the recurrence gives no positive value.
R8 chus(R8 a, R8 b, R8 z);
// chus(a, b, z[l]) into u[l] for two arguments at once, each with the bits
// it has alone.
void chus_pair(R8 a, R8 b, const R8 z[2], R8 u[2]);

}  // namespace qvx
