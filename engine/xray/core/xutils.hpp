#pragma once
// Small integer and index utilities shared by the crystallographic statements.
#include "engine/core/types.hpp"

namespace qvx {

// Least common multiple, never negative: a zero a counts as 1, a zero b gives
// |a| (or 1), so ilcm(0, 0) = 1.
I8 ilcm(I8 a, I8 b);

}  // namespace qvx
