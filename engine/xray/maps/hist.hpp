#pragma once
// Density histograms of the selected points of one map: statistics, slot
// counts, the printed table, the density cutoff, the expected histogram of a
// resolution, and histogram matching.
//
// Arrays over the brick hold brick_points entries; a point takes part when
// its flag is exactly 1. Slot i (1-based, stored at [i-1]) stands for the
// density rhomin + i*slot; count and percentage arrays hold mbins+1 entries.
#include <span>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// ---- statistics, counting, table and cutoff ----------------------------------------

struct MapStats {
  R8 sum = 0.0, sumsq = 0.0, min = 1e10, max = -1e10, average = 0.0, rms = 0.0;
};

void xmpstin(MapStats& s);
void xmpstat(std::span<const I8> flags, const R4* map, MapStats& s);
// Average and r.m.s. with their two XMPST lines; with no point selected a
// level -5 report and nothing printed.
void xmpstou(I8 nselect, MapStats& s);

void xmhisin(I8 mbins, std::span<I8> counts, std::span<R8> pct);
// Adds the selected values into the counts (not cleared first).
void xmhista(I8 mbins, std::span<const I8> flags, const R4* map, R8 rhomin, R8 slot, std::span<I8> counts);
// mode 1: counts to percentages of n; mode -1: percentages back to counts
// (truncating); other modes do nothing.
void xmhistc(int mode, I8 mbins, std::span<I8> counts, std::span<R8> pct, I8 n);
// The two count lines on standard output and the table on the print unit.
void xmhistp(I8 mbins, std::span<const I8> counts, std::span<const R8> pct, R8 rhomin, R8 slot, I8& nwithin,
             I8 nselect);
// The density below which lowf of the selected points lie, walking down from
// the top slot; printed and published as $CUTOFF, $RESULT and $NPROT.
void xmhicut(I8 mbins, std::span<const I8> counts, I8 nselect, R8 rhomin, R8 slot, R8 lowf, R8& cutoff,
             I8& nprot);

// ---- matching ------------------------------------------------------------------------

// v -> (v - average)*k + average at every selected point.
void xmhscal(std::span<const I8> flags, R4* map, R8 average, R8 k);
// Matching positions x[0..n1] and the lines a[j-1], b[j-1] of observed slot j.
void xmhmatc(I8 n1, I8 n2, std::span<const R8> h1, std::span<const R8> h2, std::span<R8> x, std::span<R8> a,
             std::span<R8> b, R8 slot, R8 rhomin);
// Every selected value through its slot's line; slots clamp to 1..mbins. The
// statement finds the slot with the reciprocal of the width (reciprocal).
void xmhtran(I8 mbins, std::span<const I8> flags, R4* map, std::span<const R8> a, std::span<const R8> b, R8 slot,
             R8 rhomin, bool reciprocal = false);

// ---- expected histograms ---------------------------------------------------------------

// Lagrange interpolation through n points; 0 when n <= 0.
R8 intrpolat(I8 n, const R8* nodes, const R8* values, R8 x);
// The expected histogram in percent at resolution d (0.9 to 4.5 A); false
// after the report for a resolution outside the tables (hist untouched).
bool xmhtheo(I8 mbins, std::span<R8> hist, R8 d, R8 slot, R8 rhomin);
// Mean and r.m.s. of the density a histogram describes; false after the
// zero-histogram report (mean and rms then the raw first and second sums).
bool xmhiste(I8 mbins, std::span<const R8> hist, R8 slot, R8 rhomin, R8& mean, R8& rms);

// ---- statement -------------------------------------------------------------------------

// The HISTogram sub-statement of XRAY; the asymmetric unit must be built.
void xmhisto();

}  // namespace qvx
