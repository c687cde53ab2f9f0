/*
 * Places positions on the map grid and reports them, for reference sites and for stored peaks.
 * getdensclosetosites finds each site's nearest grid point, reads the density there and at the
 * site itself, then sorts the sites so that a peak listing can merge them in by density. In the
 * other direction pl2frac turns a linear grid index back into a fractional position, which
 * querypstore uses to answer for a single stored peak.
 */
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/sort.hpp"
#include "engine/core/symbols.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/fmap_build.hpp"
#include "engine/xray/maps/lidens.hpp"
#include "engine/xray/search/psearch_peaks.hpp"

namespace qvx {

namespace {

// Takes 1-based positions and holds for equal entries too. Site numbers are stored negated, so >=
// puts site 1 (-1) ahead of site 2 (-2).
bool siteorderf(I8 i, I8 j, const PsSite* s) {
  const PsSite &a = s[i - 1], &b = s[j - 1];
  if (a[4] != b[4]) return a[4] > b[4];
  if (a[5] != b[5]) return a[5] > b[5];
  return a[3] >= b[3];
}

void siteexchf(I8 i, I8 j, PsSite* s) { std::swap(s[i - 1], s[j - 1]); }

}  // namespace

std::string psposition(const R8 p[3], bool fractional) {
  std::string t = " Pos = (";
  for (int k = 0; k < 3; ++k) t += (k ? "," : "") + (fractional ? fF(p[k], 8, 5) : fF(p[k], 8, 2));
  return t + ")";
}

// Folds x into the cell, then measures all eight corners of the enclosing grid box in Cartesian
// space, since in an oblique cell rounding each axis separately can miss the nearest one.
void getclosegridpt(const I8 n[3], const R8 x[3], const R8* ortho, I8 point[3], R8& distance) {
  I8 u[3];
  R8 d[3][2];
  for (int ax = 0; ax < 3; ++ax) {
    // Extended precision keeps a site given as 1.25 on the grid plane of 0.25.
    long double f = std::fmod(static_cast<long double>(x[ax]), 1.0L);
    // fmod keeps the sign of its argument: -0.1 becomes 0.9 here.
    if (f < 0) f += 1.0L;
    const long double nn = static_cast<long double>(n[ax]), t = f * nn;
    u[ax] = static_cast<I8>(t);
    // Fractional offsets from the lower and upper grid planes. For x = 0.27 and n = 10, t is 2.7,
    // u is 2 and the offsets are 0.07 and -0.03.
    d[ax][0] = static_cast<R8>((t - static_cast<long double>(u[ax])) / nn);
    d[ax][1] = static_cast<R8>((t - static_cast<long double>(u[ax] + 1)) / nn);
  }
  R8 best = 0.0;
  I8 k[3] = {};
  bool first = true;
  for (int kc = 0; kc < 2; ++kc)
    for (int kb = 0; kb < 2; ++kb)
      for (int ka = 0; ka < 2; ++ka) {
        R8 cx = 0, cy = 0, cz = 0;
        trcoor(ortho, d[0][ka], d[1][kb], d[2][kc], cx, cy, cz);
        const R8 q = cx * cx + cy * cy + cz * cz;
        if (!first && !(q < best)) continue;
        first = false;
        best = q;
        k[0] = ka, k[1] = kb, k[2] = kc;
      }
  // t may round up to n: the modulo keeps the point on the grid.
  for (int ax = 0; ax < 3; ++ax) point[ax] = (u[ax] + k[ax]) % n[ax];
  distance = std::sqrt(best);
}

void getdensclosetosites(const I8 n[3], const R4* map, I8 nsite, PsSite* sites, const R8* ortho) {
  for (I8 i = 0; i < nsite; ++i) {
    PsSite& s = sites[i];
    I8 g[3];
    getclosegridpt(n, s.data(), ortho, g, s[5]);
    s[4] = static_cast<R8>(map[g[0] + n[0] * g[1] + n[0] * n[1] * g[2]]);
    get8plidens(n, map, s.data(), s[6]);
  }
  // Sorting waits until every site has its density and distance, the first two keys.
  if (nsite > 1)
    sort(
        nsite, [sites](I8 i, I8 j) { siteexchf(i, j, sites); },
        [sites](I8 i, I8 j) { return siteorderf(i, j, sites); });
}

void psshowsite(const PsSite& s, bool fractional, const R8* ortho) {
  R8 p[3] = {s[0], s[1], s[2]};
  if (!fractional) trvec3(ortho, s.data(), p);
  outln(" PSEARCH: " + fI(static_cast<I8>(std::lround(s[3])), 5) + " Dens = " + fG(s[4], 14, 6) +
        psposition(p, fractional) + " " + fG(s[5], 14, 6) + " " + fG(s[6], 14, 6));
}

void pl2frac(I8 index, const I8 n[3], const I8 brick[6], R8 frac[3]) {
  I8 g[3], m[3];
  f3di(index, n, g);
  mapfm2rhomask(g, n, brick, m);
  for (int k = 0; k < 3; ++k) frac[k] = static_cast<R8>(m[k]) / static_cast<R8>(n[k]);
}

void querypstore(I8 count, const I8* list, I8 k, const I8 n[3], const I8 brick[6], bool fractional,
                 std::string_view symbol, const R8* ortho) {
  // Also catches an empty store, whose list may be null. RESULT is set to false whatever the
  // message level.
  if (k <= 0 || k > count) {
    if (wrn_above(4)) {
      std::string tail = symbol.empty() ? "." : " => NO SYMBOLS DECLARED.";
      tail.resize(132, ' ');
      outln(" PSEARCH-WRN: peak no." + fI(k, 5) + " does not exist" + tail);
    }
    declar_lo("RESULT", false);
    return;
  }
  R8 f[3], c[3];
  pl2frac(list[k - 1], n, brick, f);
  trvec3(ortho, f, c);
  if (wrn_above(4)) outln(" PSEARCH: " + fI(k, 5) + psposition(fractional ? f : c, fractional));
  if (!symbol.empty()) {
    const std::string s(symbol);
    // The symbols are Cartesian even when the printed position is fractional.
    declar_dp(s + "_X", c[0]);
    declar_dp(s + "_Y", c[1]);
    declar_dp(s + "_Z", c[2]);
  }
  declar_lo("RESULT", true);
}

}  // namespace qvx
