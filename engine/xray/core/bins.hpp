#pragma once
// Resolution shells of equal reciprocal volume between the BINResolution
// limits, and the XRAY sub-statements that set their number and limits.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Fills bin_shell(0..N) (as 1/d^2, high resolution first) from bin_count and
// the two limits; without limits, or with an unknown bin mode, it reports
// (level -1) and changes nothing.
void xmakebin();

// BINs= N (clamped to 1..999 with a warning; $BIN_NUMBER), and the shells again
// when limits are set.
void xray_bins();
// BINResolution: two limits (d in A, or INFInity) in either order, or "?" for
// the current setting.
void xray_binresolution();

// One resolution limit as 1/d: a d in A (below 0.01 reported and taken as
// 0.01), INFInity as -1e-10, or a number the read gives as +infinity (inf,
// 1e400) as 0; an "=" before it is skipped.
R8 read_resolution_limit(std::string_view prompt, std::string_view real_prompt);

}  // namespace qvx
