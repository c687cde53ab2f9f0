#pragma once
// The series of the intensity targets: the Rice-type intensity distribution
// integrated against a Gaussian measurement error, as a sum over the orders
// of the parabolic cylinder functions, for acentric (S_A) and centric (S_C)
// reflections, with its derivative Q in the squared amplitude b. Each form
// stays finite for its sign of x:
//   anarg (x <= 0): P = exp(-x^2/2) S_A(x, a, b)   aparg (x > 0): P = S_A, a passed as a/sqrt 2
//   cnarg (x <= 0): P = exp(-x^2/2) S_C(x, a, b)   cparg (x > 0): P = S_C, a passed as a/sqrt 2
// A series that does not converge gives P <= 0, which callers treat as failure.
#include "engine/core/types.hpp"

namespace qvx {

// U((a + 1/2)/2, 1/2, x^2/2) for large a (about 250) and |x| <= 4; b is not read.
R8 chu(R8 a, R8 b, R8 x);

void anarg(R8 x, R8 a, R8 b, R8& P, R8& Q);
void aparg(R8 x, R8 a, R8 b, R8& P, R8& Q);
void cnarg(R8 x, R8 a, R8 b, R8& P, R8& Q);
void cparg(R8 x, R8 a, R8 b, R8& P, R8& Q);

// anarg and cnarg for two arguments at once, for callers with many: lane l
// gets the bits of the one-argument routine on x[l], a[l], b[l]. Neither
// coupling may be 0 (the one-argument routines take that case).
void anarg_pair(const R8 x[2], const R8 a[2], const R8 b[2], R8 P[2], R8 Q[2]);
void cnarg_pair(const R8 x[2], const R8 a[2], const R8 b[2], R8 P[2], R8 Q[2]);
// aparg and cparg the same way, for x above 4 in both lanes or at most 4 in both.
void aparg_pair(const R8 x[2], const R8 a[2], const R8 b[2], R8 P[2], R8 Q[2]);
void cparg_pair(const R8 x[2], const R8 a[2], const R8 b[2], R8 P[2], R8 Q[2]);

}  // namespace qvx
