#pragma once
// What SIGA and SIGACV share: the per-bin sums of the squared arguments, the
// correlation that gives the start values, the figure of merit of one
// reflection, and the banner and table lines.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"

namespace qvx::sigmaa_detail {

inline constexpr R8 TINY = 1e-10;

// Sums over a bin (or over all binned reflections) of x = E1^2, y = E2^2.
struct Sums {
  R8 n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
  void add(R8 a, R8 b) { n += 1, x += a, y += b, xx += a * a, yy += b * b, xy += a * b; }
  // The variance product and the correlation (0 unless both are defined).
  R8 variance() const;
  R8 correlation() const;
};

// Both BINResolution limits 0: never given, and the bin assignment fails.
inline bool binres_missing(const BinFrame& fr) { return fr.low == 0.0 && fr.high == 0.0; }

// m of one reflection: I1/I0(X) acentric, tanh(X/2) centric.
R8 figure_of_merit(bool acentric, R8 x);
// X = 2 p s / (1 - s^2), the argument of the Bessel ratio for p = E1 E2;
// q = 1 - s^2 where the caller holds it already.
inline R8 bessel_argument(R8 p, R8 s, R8 q) { return 2.0 * p * s / q; }
inline R8 bessel_argument(R8 p, R8 s) { return bessel_argument(p, s, 1.0 - s * s); }

// " <prefix>: using N bins between d and d A resolution." (message level above 9).
void print_bins_banner(std::string_view prefix, const BinFrame& fr);
// The overall correlation line under its prefix (message level above 9).
void print_correlation(std::string_view prefix, R8 r);
// The title and one "mean s^2, ln sigmaA" line per bin with reflections.
void print_ln_table(std::string_view title, I8 nbin, const R8* count, const R8* s2, const R8* sigma);
// The value d of an s^2 boundary.
R8 d_of(R8 s2);

// The empty result of a function whose fatal report returned: (0, 0) for
// every element and $STATUS "INCOMPLETE".
void give_up(C8* result, I8 n);

// The entry of both functions: lowers sp by one and gives the two argument
// levels; false when there is nothing to compute.
bool take_arguments(I8& sp, I8 depth, C8* v, I8 n, C8*& e1, C8*& e2);
// The banner and the bin of every element; without BINResolution the
// function gives up (into result) and false comes back.
bool assign_bins(std::string_view prefix, I8 n, const I8* list, const BinFrame& fr, I8* bins, C8* result);

}  // namespace qvx::sigmaa_detail
