/*
 * Gathers statistics of the selected map points, counts the points into slots, and prints the
 * table and the density cutoff. The functions keep no state of their own, so the caller keeps the
 * order: xmpstin, xmpstat, xmpstou for the statistics, and xmhisin, xmhista, xmhistc before
 * xmhistp prints counts and percentages. xmhicut needs only the counts.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/xray/maps/hist.hpp"

namespace qvx {

void xmpstin(MapStats& s) { s = MapStats{}; }

void xmpstat(std::span<const I8> flags, const R4* map, MapStats& s) {
  for (std::size_t k = 0; k < flags.size(); ++k) {
    if (flags[k] != 1) continue;
    const R8 v = map[k];
    s.sum += v;
    s.sumsq += v * v;
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
  }
}

void xmpstou(I8 nselect, MapStats& s) {
  if (nselect == 0) return wrndie(-5, "XMPST", "Number of selected elements is zero.");
  const R8 n = static_cast<R8>(nselect);
  s.average = s.sum / n;
  outln(" XMPST: average = " + fF(s.average, 8, 4) + "  minimum = " + fF(s.min, 8, 4) + "  maximum = " +
        fF(s.max, 8, 4));
  // The r.m.s. is taken about the average, the norm about zero: values 1 and 3 give 1 and 2.2361.
  s.rms = std::sqrt(s.sumsq / n - s.average * s.average);
  outln(" XMPST: r.m.s.  = " + fF(s.rms, 8, 4) + "     norm = " + fF(std::sqrt(s.sumsq / n), 8, 4));
}

void xmhisin(I8 mbins, std::span<I8> counts, std::span<R8> pct) {
  const std::size_t n = static_cast<std::size_t>(std::max<I8>(mbins + 1, 0));
  std::fill_n(counts.begin(), std::min(n, counts.size()), 0);
  std::fill_n(pct.begin(), std::min(n, pct.size()), 0.0);
}

void xmhista(I8 mbins, std::span<const I8> flags, const R4* map, R8 rhomin, R8 slot, std::span<I8> counts) {
  for (std::size_t k = 0; k < flags.size(); ++k) {
    if (flags[k] != 1) continue;
    const R8 v = map[k];
    // Written as a negation so that a NaN is dropped along with the values below rhomin.
    if (!(v >= rhomin)) continue;
    // Rounded in double precision so that a value far beyond the slots
    // cannot overflow the integer slot number.
    const R8 q = std::max(1.0, std::round((v - rhomin) / slot));
    if (q <= static_cast<R8>(mbins)) ++counts[static_cast<std::size_t>(q) - 1];
  }
}

void xmhistc(int mode, I8 mbins, std::span<I8> counts, std::span<R8> pct, I8 n) {
  for (I8 i = 0; i < mbins; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (mode == 1) pct[k] = static_cast<R8>(counts[k]) * (100.0 / static_cast<R8>(n));
    if (mode == -1) counts[k] = static_cast<I8>(pct[k] * (static_cast<R8>(n) * 0.01));
  }
}

void xmhistp(I8 mbins, std::span<const I8> counts, std::span<const R8> pct, R8 rhomin, R8 slot, I8& nwithin,
             I8 nselect) {
  nwithin = 0;
  for (I8 i = 0; i < mbins; ++i) nwithin += counts[static_cast<std::size_t>(i)];
  outln(" XMHISTP: total grid-points within histogram slots" + fI(nwithin, 9));
  // Counts that xmhistc truncated from percentages can add up short too, so this difference need
  // not come from densities beyond the bounds.
  const I8 out = nselect - nwithin;
  if (out != 0) outln(" XMHISTP: grid-points outside the histogram" + fI(out, 6));
  const I8 unit = printunit();
  if (unit == 6 && timer.wrnlev == 0) return;
  unitln(unit, " {* ==================  Density Histogram  ================== *}");
  unitln(unit, " {* density-range     points   percent    acc. pts  acc. pcnt *}");
  I8 below = 0;
  for (I8 i = 1; i <= mbins; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    // The points in this slot and the slots above it: counts 5, 3, 2 give 10, 5, 2.
    const I8 acc = nselect - out - below;
    const R8 lo = rhomin + static_cast<R8>(i - 1) * slot;
    unitln(unit, "  " + fF(lo, 8, 3) + fF(lo + slot, 8, 3) + fI(counts[k], 10) + fF(pct[k], 10, 3) + fI(acc, 12) +
                     fF(static_cast<R8>(acc) * 100.0 / static_cast<R8>(nselect), 10, 3));
    below += counts[k];
  }
}

void xmhicut(I8 mbins, std::span<const I8> counts, I8 nselect, R8 rhomin, R8 slot, R8 lowf, R8& cutoff,
             I8& nprot) {
  // The number of points wanted above the cutoff. For 1000 points, lowf = 0.5 and counts 500, 250,
  // 200, 50 it is 500: the walk adds 50, 200 and 250, stops at slot 2 and gives rhomin + 2*slot.
  // When it is 0, i stays at mbins+1 and nprot at 0.
  const I8 ncut = static_cast<I8>((1.0 - lowf) * static_cast<R8>(nselect) + 0.5);
  I8 i = mbins + 1;
  nprot = 0;
  if (ncut > 0 && mbins >= 1) {
    i = mbins;
    nprot = counts[static_cast<std::size_t>(mbins - 1)];
    while (nprot < ncut && i > 1) {
      --i;
      nprot += counts[static_cast<std::size_t>(i - 1)];
    }
  }
  cutoff = static_cast<R8>(i) * slot + rhomin;
  outln(" XMHICUT: " + fF(100.0 * lowf, 8, 3) + "% of the selected density points are below cutoff=" +
        fF(cutoff, 10, 5));
  declar_dp("RESULT", cutoff);
  declar_dp("CUTOFF", cutoff);
  declar_dp("NPROT", static_cast<R8>(nprot));
}

}  // namespace qvx
