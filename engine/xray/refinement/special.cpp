/*
 * Computes special functions from tables and series, reporting arguments out of range through
 * wrndie. The tabled function needs cheini first: it runs checof once per parameter row and keeps
 * the results in the shared chebyshev record, from which a caller hands a coefficient block, its
 * length and its interval end to cheval. Beyond that interval mfunc takes over with an asymptotic
 * series scaled by two mdgamm values. derfc and similar depend on no table and can be called at
 * any time.
 */
#include "engine/xray/refinement/special.hpp"

#include <cmath>

#include "engine/core/errors.hpp"

namespace qvx {

ChebyshevTables chebyshev{};

namespace {

struct TableSpec {
  R8 a, b, c;
  I8 used;
};
constexpr TableSpec TABLES[8] = {
    {-0.5, 1.0, -45.0, 36},  {0.5, 2.0, -45.0, 37},   {-0.5, 0.5, -30.0, 33},  {0.5, 1.5, -35.0, 35},
    {0.25, 0.5, -35.0, 36},  {-0.25, 0.5, -35.0, 36}, {0.75, 1.5, -35.0, 36},  {0.25, 1.5, -35.0, 36},
};

}  // namespace

void cheini() {
  for (I8 j = 0; j < 8; ++j) {
    chebyshev.iche[j] = TABLES[j].used;
    chebyshev.rche[j] = TABLES[j].c;
  }
  // checof zeroes three entries past the last coefficient, hence 53 places here. Only 50 are
  // copied, so block j starts at 8 + 50 j and the spare entries never spill into the next block.
  R8 work[CHE_COEFFS + 3];
  for (I8 j = 0; j < 8; ++j) {
    checof(TABLES[j].a, TABLES[j].b, chebyshev.rche[j], CHE_COEFFS, work);
    for (I8 k = 0; k < CHE_COEFFS; ++k) chebyshev.rche[8 + CHE_COEFFS * j + k] = work[k];
  }
}

void chereset() { chebyshev = ChebyshevTables{}; }

// Backward recurrence for the coefficients (1-based C(k) is C[k-1]); the
// arbitrary start 1e-20 is removed by the normalisation at x = 0.
void checof(R8 a, R8 b, R8 c, I8 n, R8* C) {
  const R8 g = 4.0 / c;
  auto at = [C](I8 k) -> R8& { return C[k - 1]; };
  at(n) = 1e-20;
  at(n + 1) = at(n + 2) = at(n + 3) = 0.0;
  for (I8 k = n - 1; k >= 1; --k) {
    const R8 rk = static_cast<R8>(k);
    const R8 t = (rk + 2.0 - a) / (rk + 1.0);
    // The divisor a + k - 1 vanishes when a is zero or a negative integer within reach of k. The
    // tabled a are all fractional, so -0.5 gives -0.5 at k = 1 and 0.5 at k = 2.
    at(k) = rk / (a + rk - 1.0) *
            (((rk + 2.0 - b) * g + (a + rk - 1.0) / rk) * at(k + 2) + ((b + rk - 1.0) * g - t) * at(k + 1) +
             t * at(k + 3));
  }
  at(1) *= 0.5;
  R8 s = 0.0;
  // At x = 0 cheval has y = -1, where the Chebyshev polynomials alternate between 1 and -1, so s
  // is the series' value there. C(1) must be halved before this sum, since cheval adds it with
  // full weight.
  for (I8 k = 1; k <= n; ++k) s += (k % 2 == 1 ? 1.0 : -1.0) * at(k);
  for (I8 k = 1; k <= n; ++k) at(k) /= s;
}

R8 cheval(I8 n, R8 c, const R8* C, R8 x) {
  const R8 t = x / c;
  if (t > 1.0 || t < 0.0) wrndie(-5, "CHEVAL", "argument out of range");
  // Both x and c are negative, so t runs from 0 at x = 0 to 1 at x = c. For c = -45, x = -22.5
  // gives t = 0.5 and y = 0.
  const R8 y = 2.0 * t - 1.0;
  R8 b1 = 0.0, b2 = 0.0;
  for (I8 k = n; k >= 1; --k) {
    const R8 b0 = C[k - 1] + 2.0 * y * b1 - b2;
    b2 = b1;
    b1 = b0;
  }
  return b1 - y * b2;
}

R8 mfunc(R8 a, R8 b, R8 z) {
  const R8 w = std::fabs(z);
  R8 s = 1.0, tau = 1.0, last = 250000.0;
  for (int k = 1; k <= 100; ++k) {
    tau *= (a + k - 1.0) * (a + k - b) / (k * w);
    // An asymptotic series shrinks at first and then diverges, so the first growing term ends the
    // sum before it is added. For a = 0.5, b = 1, z = -50 the terms start 0.005, 0.0001125.
    if (std::fabs(tau) > last) break;
    s += tau;
    if (std::fabs(tau) < 1e-15) break;
    last = std::fabs(tau);
  }
  return std::pow(w, -a) * s * mdgamm(b) / mdgamm(b - a);
}

// The exact comparisons are sound: the callers pass quarter-integers, which
// the reductions x - 1, x - 2, ... keep exact.
R8 mdgamm(R8 x) {
  // Uses Gamma(x) = (x - 1) Gamma(x - 1) until y is at most 1: for 2.5, r becomes 1.5, then 0.75,
  // and y ends at 0.5, giving 1.3293. An x above 101 exhausts the 100 steps and is reported.
  R8 r = 1.0, y = x;
  for (int i = 0; y > 1.0; ++i) {
    if (i == 100) {
      wrndie(-5, "MDGAMM", "argument out of range");
      return r;
    }
    y -= 1.0;
    r *= y;
  }
  if (y == 0.25) return r * 3.625609908221908;
  if (y == 0.5) return r * 1.772453850905516;
  if (y == 0.75) return r * 1.225416702465177;
  if (y == 1.0) return r;
  wrndie(-5, "MDGAMM", "argument out of range");
  return r;
}

namespace {

// Cody's rational Chebyshev approximations of erf and erfc (the SPECFUN
// routine CALERF, W. J. Cody, Math. Comp. 23 (1969) 631-637).
constexpr R8 A[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                     3.20937758913846947e03, 1.85777706184603153e-1};
constexpr R8 B[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                     2.84423683343917062e03};
constexpr R8 C[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                     2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                     2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr R8 D[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                     1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                     3.43936767414372164e03, 1.23033935480374942e03};
constexpr R8 PE[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                      1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr R8 QE[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                      6.05183413124413191e-2, 2.33520497626869185e-3};
constexpr R8 THRESH = 0.46875, XSMALL = 1.11e-16, XBIG = 26.543, SQRPI = 0.5641895835477563;

// exp(-y^2) split so that the rounding of y^2 does not enter the exponent.
R8 exp_minus_square(R8 y) {
  // Cutting y to sixteenths leaves u so few bits that u * u is exact. For y = 1.3, u is 1.25 and
  // the exponents are 1.5625 and 0.05 * 2.55 = 0.1275, together 1.69.
  const R8 u = std::trunc(y * 16.0) / 16.0;
  return std::exp(-u * u) * std::exp(-(y - u) * (y + u));
}

}  // namespace

R8 derfc(R8 x) {
  const R8 y = std::fabs(x);
  if (y <= THRESH) {
    const R8 ysq = y > XSMALL ? y * y : 0.0;
    R8 num = A[4] * ysq, den = ysq;
    for (int i = 0; i < 3; ++i) {
      num = (num + A[i]) * ysq;
      den = (den + B[i]) * ysq;
    }
    return 1.0 - x * (num + A[3]) / (den + B[3]);
  }
  R8 r = 0.0;
  if (y <= 4.0) {
    R8 num = C[8] * y, den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + C[i]) * y;
      den = (den + D[i]) * y;
    }
    r = (num + C[7]) / (den + D[7]) * exp_minus_square(y);
  } else if (y < XBIG) {
    const R8 ysq = 1.0 / (y * y);
    R8 num = PE[5] * ysq, den = ysq;
    for (int i = 0; i < 4; ++i) {
      num = (num + PE[i]) * ysq;
      den = (den + QE[i]) * ysq;
    }
    r = ysq * (num + PE[4]) / (den + QE[4]);
    r = (SQRPI - r) / y * exp_minus_square(y);
  }
  // Uses erfc(-y) = 2 - erfc(y). Arguments down to -THRESH have already returned, because the
  // first branch works with the signed x.
  return x < -THRESH ? 2.0 - r : r;
}

R8 similar(R8 x) {
  const R8 ax = std::fabs(x);
  R8 r = 0.0;
  if (ax < 20.0) {
    // Power series of I0 and I1 without the factor x/2 of I1, which is applied at the end. All
    // terms are positive, so nothing cancels; x = 2 gives q = 1 and about 1.5906 / 2.2796 =
    // 0.6978.
    const R8 q = x * x / 4.0;
    R8 t0 = 1.0, t1 = 1.0, s0 = 1.0, s1 = 1.0;
    for (int i = 1; i <= 150 && t0 >= 1e-15; ++i) {
      t0 *= q / (static_cast<R8>(i) * i);
      t1 *= q / (static_cast<R8>(i) * (i + 1));
      s0 += t0;
      s1 += t1;
    }
    r = ax * s1 / (2.0 * s0);
  } else {
    // The common factor exp(x) / sqrt(2 pi x) cancels in the ratio and is left out, so large x
    // cannot overflow. At x = 20 the terms shrink up to k = 40, and the 1e-15 test stops the loop
    // before they grow.
    R8 mu = 1.0 / (8.0 * ax), a = 1.0 + mu, b = 1.0 - 3.0 * mu;
    for (int k = 2; k <= 150 && std::fabs(mu) >= 1e-15; ++k) {
      mu *= (2.0 * k - 1.0) * (2.0 * k - 1.0) / (8.0 * ax * k);
      a += mu;
      b -= (2.0 * k + 1.0) / (2.0 * k - 1.0) * mu;
    }
    r = b / a;
  }
  return x < 0.0 ? -r : r;
}

}  // namespace qvx
