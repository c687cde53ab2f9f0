#pragma once
// The XFFT block of the XRAY statement: sets and lists the FFT parameters.

namespace qvx {

// Reads the block up to its END. A malformed number leaves its setting as it
// was; GRID is clamped to 0..0.5 and always drops the maps; a PRIMe below 2
// (which admits no transform length) is refused.
void xfft();

}  // namespace qvx
