// The direct translation search: one structure-factor sum and one target
// evaluation per independent grid point of the flag map.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/reflections/xtarget.hpp"
#include "engine/xray/search/direct.hpp"

namespace qvx {

namespace {

[[noreturn]] void coding_error() {
  wrndie(-5, "TSMAP", "Fatal Coding Error.");
  die();
}

R8 seconds() {
  R8 t = 0;
  vcpu(t);
  return t;
}

// Progress of a long search, driven by processor time: first after a minute,
// then at most once an hour.
struct Progress {
  R8 start = 0, last = 0, interval = 60;
  I8 done = 0;
  // The estimate scales the time spent by the points still to be covered: 60 seconds for 500 of
  // 10000 points gives 1200 seconds. last moves only when a report is printed, so the interval
  // runs from report to report.
  void tick(I8 independent) {
    ++done;
    const R8 now = seconds();
    if (now - last < interval) return;
    const R8 spent = now - start;
    outln(ffmt("(1X, A, F10.4, A, I11)", {"TSMAP: CPU-time: ", spent, " seconds: Grid points done: ", done}));
    outln(ffmt("(1X, A, I11, A, F10.0, A)", {"TSMAP: Estimated CPU-time for all ", independent, " grid points: ",
                                            spent / static_cast<R8>(done) * static_cast<R8>(independent),
                                            " seconds"}));
    last = now, interval = 3600;
  }
};

}  // namespace

// Counts the operators whose image of t differs from t by what isutr accepts on all three axes.
// For an inversion at the origin and t = (0.5,0,0) the first difference is -0.5 - 0.5 = -1, a
// whole cell. The rotation acts on t as a column here, whereas hkl_image multiplies indices from
// the left.
I8 site_multiplicity(const DirOps& ops, const R8 t[3]) {
  I8 count = 0;
  for (I8 s = 0; s < ops.m; ++s) {
    bool fixed = true;
    for (I8 r = 0; r < 3 && fixed; ++r) {
      R8 x = static_cast<R8>(ops.at(s, r, 3)) / static_cast<R8>(ops.den) - t[r];
      for (I8 c = 0; c < 3; ++c) x += static_cast<R8>(ops.at(s, r, c)) * t[c];
      fixed = isutr(x);
    }
    if (fixed) ++count;
  }
  return count;
}

I8 xspfac(const R8 t[3], I8& nsite, const DirOps& ops) {
  nsite = site_multiplicity(ops, t);
  // The operators that fix a point form a subgroup, so their number must divide m: 8 operators and
  // nsite 2 leave 4 distinct images. Anything else means the operators are no group or the test
  // failed.
  if (nsite == 0 || ops.m % nsite != 0) coding_error();
  return ops.m / nsite;
}

// Sums, for each representative, the P1 factor at every image of its index, turned by the phase of
// the shift t and of the operator's own translation. p1fc must not overlap trfc, which is cleared
// before the first read. Unselected reflections end at zero.
void fcatx(I8 n, const I8* h, const I8* k, const I8* l, const I8* sel, const C8* p1fc, const I8* rep,
           const I8* mates, const DirOps& ops, const R8 t[3], I8 nsite, C8* trfc) {
  const R8 inv = 1.0 / static_cast<R8>(nsite);
  for (I8 i = 0; i < n; ++i) trfc[i] = C8(0, 0);
  for (I8 s = 0; s < ops.m; ++s)
    for (I8 i = 0; i < n; ++i) {
      if (sel[i] == 0 || rep[2 * i] != 0) continue;
      const I8 q = mates[s * n + i];
      const I8 j = (q > 0 ? q : -q) - 1;
      // When the mate is stored as its Friedel opposite, both the factor and the index have to be
      // reversed; h[j] is then minus the image, and sg turns it back.
      const R8 sg = q > 0 ? 1.0 : -1.0;
      const C8 f = q > 0 ? p1fc[j] : std::conj(p1fc[j]);
      const R8 ht = sg * (static_cast<R8>(h[j]) * t[0] + static_cast<R8>(k[j]) * t[1] + static_cast<R8>(l[j]) * t[2]);
      const R8 hT = static_cast<R8>(h[i] * ops.at(s, 0, 3) + k[i] * ops.at(s, 1, 3) + l[i] * ops.at(s, 2, 3)) /
                    static_cast<R8>(ops.den);
      const R8 phi = XTWOPI * (ht + hT);
      // On a special position nsite operators put the model at the same place, so the plain sum
      // would count each copy nsite times.
      trfc[i] += f * C8(std::cos(phi), std::sin(phi)) * inv;
    }
  // The copies need a pass of their own, because a representative can stand later in the list than
  // its mates and must have its full sum first.
  for (I8 i = 0; i < n; ++i) {
    const I8 r = rep[2 * i];
    if (sel[i] == 0 || r == 0) continue;
    const R8 a = XTWOPI * static_cast<R8>(rep[2 * i + 1]) / static_cast<R8>(ops.den);
    const C8 z = trfc[(r > 0 ? r : -r) - 1] * C8(std::cos(a), -std::sin(a));
    // The conjugate is taken after the phase, which is why hklasypt stores the shift with the sign
    // already in it.
    trfc[i] = r < 0 ? std::conj(z) : z;
  }
}

void convts(const ConvtsArgs& a) {
  const bool timing = a.verbose || timer.timer > 0;
  const R8 t0 = timing ? seconds() : 0;
  const I8 n = a.n;
  // The translated factors overwrite TRFCalc, so a shared object is read from a copy.
  const bool shared = a.trfcalc == a.p1fcalc;
  C8* trfc = hp<C8>(a.trfcalc);
  std::vector<C8> copy;
  if (shared) copy.assign(trfc, trfc + n);
  const C8* p1fc = shared ? copy.data() : hp<C8>(a.p1fcalc);
  std::vector<I8> rep(static_cast<std::size_t>(2 * n), 0);
  hklasypt(n, a.h, a.k, a.l, a.sel, rep.data(), a.herm, a.ops, timer.wrnlev);
  const R8 t1 = timing ? seconds() : 0;
  if (timing) outln(ffmt("(1X, A)", {"TSMAP: Preparing direct translation search..."}));
  std::vector<I8> mates(static_cast<std::size_t>(n * std::max<I8>(a.ops.m, 0)), 0);
  settjref(n, a.h, a.k, a.l, a.sel, a.herm, a.ops, mates.data(), a.lessmem);
  Progress progress;
  if (timing) {
    const R8 t2 = seconds();
    outln(ffmt("(1X, A, F10.4, A)", {"TSMAP: CPU-time: ", t2 - t1, " seconds Preparing direct translation search"}));
    // a.verbose implies timing, so the clock is set whenever tick is called.
    progress.start = progress.last = t2;
  }
  const I8 na = a.grid[0], nb = a.grid[1], nc = a.grid[2];
  for (I8 kk = 0; kk < nc; ++kk)
    for (I8 jj = 0; jj < nb; ++jj)
      for (I8 ii = 0; ii < na; ++ii) {
        const R8 t[3] = {static_cast<R8>(ii) / static_cast<R8>(na), static_cast<R8>(jj) / static_cast<R8>(nb),
                         static_cast<R8>(kk) / static_cast<R8>(nc)};
        const I8 p = ii + na * jj + na * nb * kk;
        I8 nsite = 1;
        if (a.special) {
          if (a.ops.m < 1) coding_error();
          // Only nsite is wanted; the returned number of distinct images is dropped. Without
          // a.special every point counts as general, with nsite 1.
          xspfac(t, nsite, a.ops);
        }
        // Points with a flag of 1 or more are filled after the loop. With a.fft the general points
        // keep the value the map already has, and only special positions are computed here.
        if (a.flags[p] >= 1 || (a.fft && nsite == 1)) continue;
        // The factors must be in place before xtargets, which is not handed them as an argument.
        fcatx(n, a.h, a.k, a.l, a.sel, p1fc, rep.data(), mates.data(), a.ops, t, nsite, trfc);
        R8 e = 0;
        xtargets(false, false, 1, e, nullptr, 0, a.target_sym);
        if (a.verbose) progress.tick(a.independent);
        // A target of a quarter of wa gives 0.75, so better agreement means a higher map value.
        a.map[p] = static_cast<R4>(1.0 - e / dxtarg.wa);
      }
  // The flag is the 1-based number of the point to copy, so flag 5 reads map[4]. Doing this after
  // the grid loop makes the order of the points irrelevant.
  for (I8 p = 0; p < na * nb * nc; ++p)
    if (a.flags[p] >= 1) a.map[p] = a.map[a.flags[p] - 1];
  // Gives the shared object back its untranslated factors, which each grid point had overwritten.
  if (shared) std::copy(copy.begin(), copy.end(), trfc);
  if (timing) outln(ffmt("(1X, A, F10.4, A)", {"TSMAP: CPU-time: ", seconds() - t0, " seconds Direct Translation Search"}));
}

}  // namespace qvx
