/*
 * Reads a bin count and two resolution limits from the command words and turns them into shell
 * boundaries in the shared crystal records. Limits are held as 1/d, so the larger number is the
 * high resolution, and a negative low limit stands for infinite d. New limits, or a new count once
 * limits exist, end in xmakebin, which divides by the count and so needs it to be at least 1.
 */
#include "engine/xray/core/bins.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

constexpr R8 INFINITE_LIMIT = -1e-10;  // s of an infinite d

R8 read_resolution_limit(std::string_view prompt, std::string_view real_prompt) {
  nextwd(prompt);
  if (wdis("=")) nextwd(prompt);
  if (wdn("INFI", 4)) return INFINITE_LIMIT;
  // A word the (F20.0) read takes as +infinity (inf, 1e400) is an infinite d
  // as well, whose 1/d is 0; the checks of the two limits then apply to it.
  bool ok = false;
  if (decodf_with_infinities(curwd(), ok) == HUGE_VAL && ok) return 0.0;
  // nextf does its own reading, so the word taken above goes back first; otherwise the number
  // would be skipped.
  savewd();
  R8 d = 0.0;
  nextf(real_prompt, d);
  // The floor also catches zero and negative values, so the division below is never by zero.
  if (d < 0.01) {
    dsperr("XRAY", "resolution limit too small - set to 0.01. ");
    d = 0.01;
  }
  return 1.0 / d;
}

namespace {

constexpr R8 SPHERE = 4.1887902047864;             // 4 pi / 3
constexpr R8 INV_SPHERE = 0.23873241463784248;     // 3 / (4 pi)

// d = 1/sqrt(bin_shell(i)) for i = from down to 0, twelve to a line.
void list_limits(I8 from) {
  std::string line;
  int n = 0;
  for (I8 i = from; i >= 0; --i) {
    line += fF(1.0 / std::sqrt(dxcryst.bin_shell[i]), 6, 2);
    if (++n % 12 == 0) {
      outln(line);
      line.clear();
    }
  }
  if (!line.empty()) outln(line);
}

void show_setting() {
  const R8 low = dxcryst.binres_low, high = dxcryst.binres_high;
  const I8 n = ixcryst.bin_count;
  if (low == 0.0 && high == 0.0) return outln(" BINResolution is not set.");
  if (low > 0.0) {
    outln(" BINRESolution: " + fF(1.0 / low, 7, 2) + " to " + fF(1.0 / high, 7, 2));
    return list_limits(n);
  }
  outln(" BINRESolution range: INFInity to " + fF(1.0 / high, 7, 2));
  // The last boundary stands for infinite d and can fall below zero when xmakebin lowers it by
  // 1e-10, which would make its square root NaN, so the list stops at n - 1.
  list_limits(n - 1);
}

// One limit as s = 1/d: INFInity, or a resolution of at least 0.01 A.
R8 read_limit() { return read_resolution_limit("BINRESolution-limits=", "RESOlution-limits="); }

void print_shells() {
  const R8 low = dxcryst.binres_low, high = dxcryst.binres_high;
  const I8 n = ixcryst.bin_count;
  if (low > 1e-10) {
    outln(" XMAKEBIN: using " + fI(n, 8) + " equal-volume bins between");
    outln(fF(1.0 / high, 10, 4) + " and " + fF(1.0 / low, 10, 4) + " A resolution.");
    return list_limits(n);
  }
  outln(" XMAKEBIN: using " + fI(n, 8) + " equal-volume bins between" + fF(1.0 / high, 10, 4) +
        " and infinity A resolution.");
  list_limits(n - 1);
}

}  // namespace

void xmakebin() {
  const R8 low = dxcryst.binres_low, high = dxcryst.binres_high;
  if (low == 0.0 && high == 0.0) return wrndie(-1, "XMAKEBIN", " Fatal error -- BINResolution not specified. ");
  if (ixcryst.bin_mode != 1) return wrndie(-1, "XMAKEBIN", " Fatal error -- binmode unknown. ");
  const I8 n = ixcryst.bin_count;
  const R8 vhigh = SPHERE * high * high * high, vlow = SPHERE * low * low * low;
  const R8 step = (vlow - vhigh) / static_cast<R8>(n);
  // Equal steps in s cubed give equal volumes. With 8 bins from infinity to 2 A, boundary 0 has s
  // = 0.5; boundary 7 keeps an eighth of that volume, so s = 0.25, d = 4 A and bin_shell[7] =
  // 0.0625.
  for (I8 i = 0; i <= n; ++i) {
    const R8 s = std::cbrt(INV_SPHERE * (vhigh + static_cast<R8>(i) * step));
    dxcryst.bin_shell[i] = s * s;
  }
  dxcryst.bin_shell[n] -= 1e-10;
  dxcryst.bin_shell[0] += 1e-10;
  if (wrn_above(9)) print_shells();
}

void xray_bins() {
  I8 n = ixcryst.bin_count;
  // Cleared first, so that an error left from earlier input does not discard a good count.
  lcomnd.qerror = false;
  nexti("BINs=", n);
  if (lcomnd.qerror) return;  // reported; the partition stays as it was
  if (n < 1) {
    n = 1;
    wrndie(-1, "XRAY", " number of bins must be larger than 0.  Reset to 1. ");
  }
  // n bins need n + 1 boundaries, and bin_shell has room for MAXBIN + 1.
  if (n > MAXBIN) {
    wrndie(-1, "XRAY", " number of bins exceeds maximum.  Reset to maximum.  ");
    n = MAXBIN;
  }
  ixcryst.bin_count = n;
  declar_dp("BIN_NUMBER", static_cast<R8>(n));
  if (dxcryst.binres_low != 0.0 && dxcryst.binres_high != 0.0) xmakebin();
}

void xray_binresolution() {
  nextwd("BINRESolution-limits=");
  if (wdis("?")) return show_setting();
  lxcryst.binres_set = 1;
  // The word tested for "?" may already belong to the first limit, so read_limit must get it
  // again.
  savewd();
  const R8 s1 = read_limit(), s2 = read_limit();
  dxcryst.binres_low = std::min(s1, s2) - 1e-10;
  dxcryst.binres_high = std::max(s1, s2) + 1e-10;
  // Two INFI words give -1e-10 + 1e-10, exactly 0, so the equality test catches them before 1/d is
  // published below.
  if (dxcryst.binres_high == 0.0) {
    dsperr("XRAY", "high resolution limit cant be infinity - set to 10000. ");
    dxcryst.binres_high = 10000.0;
  }
  if (dxcryst.binres_low > 0.0) declar_dp("BIN_RESOLUTION_LOW", 1.0 / dxcryst.binres_low);
  else declar_st("BIN_RESOLUTION_LOW", "INFINITY");
  declar_dp("BIN_RESOLUTION_HIGH", 1.0 / dxcryst.binres_high);
  xmakebin();
}

}  // namespace qvx
