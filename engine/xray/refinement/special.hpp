#pragma once
// Special functions of the likelihood targets: Kummer's M(a, b, x) for
// negative x from eight Chebyshev tables filled at start-up (and its
// asymptotic series beyond them), Gamma at quarter-integers, erfc and the
// Bessel ratio I1/I0 to full double precision.
#include "engine/core/types.hpp"

namespace qvx {

// The Chebyshev tables. Table j (from 1) approximates M(a_j, b_j, x) on
// [rche[j-1], 0] with the first iche[j-1] of its 50 coefficients, which
// start at rche[8 + 50*(j-1)]. The interval ends double as the callers'
// thresholds for the asymptotic forms.
struct ChebyshevTables {
  I8 iche[8];
  R8 rche[408];
};
extern ChebyshevTables chebyshev;

constexpr I8 CHE_COEFFS = 50;
// The coefficient block of table j (from 1).
inline const R8* che_table(I8 j) { return chebyshev.rche + 8 + CHE_COEFFS * (j - 1); }

// Fills the tables; once per start-up.
void cheini();
// Zeros the tables (their state before start-up).
void chereset();
// The n (>= 2) Chebyshev coefficients of M(a, b, x) on [c, 0], the first
// halved, normalised so that the series gives M(a, b, 0) = 1. C holds n + 3.
void checof(R8 a, R8 b, R8 c, I8 n, R8* C);
// The series of the first n coefficients of C on [c, 0] at x; an x outside
// the interval is reported (level -5) and extrapolated.
R8 cheval(I8 n, R8 c, const R8* C, R8 x);
// M(a, b, z) for large negative z by its asymptotic series.
R8 mfunc(R8 a, R8 b, R8 z);
// Gamma(x) for a positive multiple of 1/4; anything else is reported.
R8 mdgamm(R8 x);
// erfc(x).
R8 derfc(R8 x);
// I1(x)/I0(x), odd in x.
R8 similar(R8 x);

}  // namespace qvx
