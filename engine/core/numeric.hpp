#pragma once
// Numeric helpers shared by the atom-property expressions and the dynamics:
// random deviates from the engine's uniform generator and angle conversions;
// and sums of equal terms: the targets whose elements share one value, and
// the planes of the surface sections.
#include "engine/core/types.hpp"

namespace qvx {

inline constexpr R8 PI = 3.1415926535898;

// mode > 0: mean + sigma * (u1 + ... + u12 - 6), twelve uniform deviates in
// drawing order. mode <= 0: a random sign, +sigma or -sigma (u <= 0.5 gives
// -sigma), one deviate; the mean is not used.
void gauss(R8 mean, R8 sigma, R8& result, I8 mode);
R8 gauss(R8 mean, R8 sigma, I8 mode);

inline constexpr R8 DG2RAD = 0.017453292519943334;
inline constexpr R8 RD2DEG = 57.295779513082195;
inline void dg2rad(R8 deg, R8& rad) { rad = deg * DG2RAD; }
inline void rd2deg(R8 rad, R8& deg) { deg = rad * RD2DEG; }

// sum + x + x + ... (n terms x, each addition rounded), bit for bit the value
// of the loop that adds them one after the other, which it is for a negative
// or non-finite operand and near the ends of the range; otherwise a few
// additions in each binade of the sum: there every addition after the first
// two adds the same amount.
R8 add_repeated(R8 sum, R8 x, I8 n);
// The loop itself, the reference add_repeated must equal.
R8 add_repeated_loop(R8 sum, R8 x, I8 n);
// The same with a bound, bit for bit the sum and the count n of terms left of
//   while (n > 0 && sum + x < below) sum += x, --n;
// (a step that reaches `below`, or a NaN bound, ends it).
R8 add_repeated_below(R8 sum, R8 x, I8& n, R8 below);

}  // namespace qvx
