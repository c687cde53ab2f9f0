#pragma once
// Resolution shells of equal reciprocal volume between the BINResolution
// limits, and the XRAY sub-statements that set their number and limits.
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

}  // namespace qvx
