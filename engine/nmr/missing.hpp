#pragma once
// The marker of a tabulated value that was never given, shared by the
// database terms and the shift tables. Both numbers are single-precision
// constants widened to double, so that tables written and compared by those
// terms agree bit for bit: the marker is 100000002004087734272 and every value
// above 99999998430674944 counts as missing.
#include "engine/core/types.hpp"

namespace qvx {

inline constexpr R8 MISSING_VALUE = static_cast<R8>(1.0e20f);
inline constexpr R8 MISSING_ABOVE = static_cast<R8>(1.0e17f);

inline bool is_missing(R8 v) { return v > MISSING_ABOVE; }

}  // namespace qvx
