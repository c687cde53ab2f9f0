// The FFT translation search: the sums, the box of calculated structure
// factors, the grid multipliers and the three syntheses V, U1 and U2 combined
// into the correlation coefficient at every grid translation. Memory is the
// limit, so at most one coefficient workspace exists at a time.
#include <algorithm>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/search/tsmap.hpp"

namespace qvx {

namespace {

// A heap array owned by the search, freed when it goes out of scope.
struct Scratch {
  I8 p = 0, words = 0;
  // A word count of zero or less allocates nothing: p stays 0, at() then gives nullptr and the
  // destructor frees nothing.
  explicit Scratch(I8 w) : p(w > 0 ? allhp(w) : 0), words(w) {}
  // Copying is barred because two owners would each free the same heap pointer.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    // The heap is handed the word count of the allocation again, so words must not change while
    // the array lives.
    if (p != 0) frehp(p, words);
  }
  template <class T>
  T* at() const { return p != 0 ? hp<T>(p) : nullptr; }
};

void three(std::string_view label, const I8 v[3], std::string_view fmt) {
  outln(ffmt(fmt, {label, v[0], v[1], v[2]}));
}

void dimension_line(std::string_view which, const I8 g[3], const I8 m[3]) {
  outln(ffmt("(1X, 3A, 3(1X, I4, A, I4, A))",
             {"TSMAP: Dimensions of ", which, " = ", g[0], "(", m[0], ")", g[1], "(", m[1], ")", g[2], "(", m[2],
              ")"}));
}

void sums_lines(const TsSums& s) {
  outln("");
  outln(ffmt("(1X, A, I12)", {"TSMAP: SmH =     ", s.smh}));
  outln(ffmt("(1X, A, G12.6)", {"TSMAP: SmHdI2 =  ", s.smhdi2}));
  outln(ffmt("(1X, A, G12.6)", {"TSMAP: SmHFF =   ", s.smhff}));
  outln(ffmt("(1X, A, G12.6)", {"TSMAP: SmHdIFF = ", s.smhdiff}));
  outln(ffmt("(1X, A, G12.6)", {"TSMAP: SmHF2F2 = ", s.smhf2f2}));
}

// t holds four readings for each synthesis: start, after the summation, after the FFT and after
// the combination. V uses t[0..3], U1 t[4..7] and U2 t[8..11], so each entry of the table is a
// difference within one group of four.
void cpu_table(const R8 t[12]) {
  auto rule = [] { outln(" TSMAP: CPU-time: ---------------------------------------------|-----------"); };
  auto row = [](std::string_view label, R8 v, R8 u1, R8 u2) {
    outln(ffmt("(1X, 2A, 3(1X, F10.4), A, F10.4)", {"TSMAP: CPU-time: ", label, v, u1, u2, " | ", v + u1 + u2}));
  };
  outln(" TSMAP: CPU-time:                  V          U1         U2    |    V+U1+U2");
  rule();
  row("Summation  ", t[1] - t[0], t[5] - t[4], t[9] - t[8]);
  row("FFT        ", t[2] - t[1], t[6] - t[5], t[10] - t[9]);
  row("Combination", t[3] - t[2], t[7] - t[6], t[11] - t[10]);
  rule();
  row("Sum        ", t[3] - t[0], t[7] - t[4], t[11] - t[8]);
}

void clock(R8& t) {
  if (timer.timer >= 0) vcpu(t);
}

// One synthesis grid: multipliers, grid and storage dimensions.
struct Grid {
  I8 u[3], g[3], m[3];
  // Each map step covers u[i] synthesis steps, so map point j lies exactly on synthesis point
  // j*u[i] and no interpolation is needed. The dimensions g are those transformed; m, derived from
  // g and avoid, are those allocated, and reals() counts the latter.
  Grid(const I8 hfcg[3], const I8 n[3], I8 width, I8 prime, I8 avoid) {
    ftsgrid(hfcg, n, width, prime, u);
    for (int i = 0; i < 3; ++i) g[i] = u[i] * n[i];
    mfftcr(3, g, avoid, m);
  }
  I8 reals() const { return m[0] * m[1] * m[2]; }
};

// The dense path in one precision (Cell C8 or C4); r4per8 4-byte reals per 8-byte one.
template <class Cell>
void dense_path(const FasttsArgs& a, const Grid& gv, const Grid& gu, const TsSweep& s, const TsSums& sums,
                R8 t[12]) {
  constexpr bool single = std::is_same_v<Cell, C4>;
  constexpr I8 r4per8 = static_cast<I8>(sizeof(R8) / sizeof(R4));
  auto words = [](I8 reals) { return single ? ireal4(reals) : ireal8(reals); };
  auto sweep = [&](int term, const Grid& g, Cell* w) {
    const I8* m = g.m;
    // The branch is chosen at compile time because w is a C4* in one instance and a C8* in the
    // other, and each kernel family is given only its own cell type.
    if constexpr (single) {
      term == 1 ? sftssw1(m[0], m[1], m[2], g.g, w, s)
                : term == 2 ? sftssw2(m[0], m[1], m[2], g.g, w, s) : sftssw3(m[0], m[1], m[2], g.g, w, s);
    } else {
      term == 1 ? dftssw1(m[0], m[1], m[2], g.g, w, s)
                : term == 2 ? dftssw2(m[0], m[1], m[2], g.g, w, s) : dftssw3(m[0], m[1], m[2], g.g, w, s);
    }
  };
  const std::string prec = single ? " (single precision)" : " (double precision)";
  {
    if (a.verbose) outln(" TSMAP: Allocating scratch array V" + prec);
    // V lives in its own block so that its array is freed before the U array is allocated below;
    // widening its scope would hold both workspaces at once.
    Scratch v(words(gv.reals()));
    clock(t[0]);
    sweep(3, gv, v.at<Cell>());
    clock(t[1]);
    // V goes straight into a.map, which the two combination steps below then work on. It therefore
    // has to come first.
    shrfft(a.n, gv.m, gv.g, gv.u, single, r4per8, v.at<R4>(), a.map);
    clock(t[2]);
    // V has no combination step. The second reading directly after the first leaves its
    // Combination entry near zero.
    clock(t[3]);
  }
  if (a.verbose) outln(" TSMAP: Allocating scratch array U" + prec);
  // One array serves U1 and then U2, as both are built on the grid gu.
  Scratch u(words(gu.reals()));
  clock(t[4]);
  sweep(1, gu, u.at<Cell>());
  clock(t[5]);
  // Source and target are the same array: the map points of U1 take the place of its coefficients,
  // so no separate map-sized array is needed.
  shrfft(a.n, gu.m, gu.g, gu.u, single, r4per8, u.at<R4>(), u.at<R4>());
  clock(t[6]);
  // U1 must be combined before the next sweep, which reuses the array for U2. This step takes all
  // the sums, the one for U2 only smhdiff.
  ftscw1(a.n, u.at<R4>(), sums, a.map);
  clock(t[7]);
  clock(t[8]);
  sweep(2, gu, u.at<Cell>());
  clock(t[9]);
  shrfft(a.n, gu.m, gu.g, gu.u, single, r4per8, u.at<R4>(), u.at<R4>());
  clock(t[10]);
  ftscw2(a.n, u.at<R4>(), sums.smhdiff, a.map);
  clock(t[11]);
}

void less_memory_path(const FasttsArgs& a, const Grid& gv, const Grid& gu, const TsSweep& s, const TsSums& sums,
                      R8 t[12]) {
  // tslm fills t[0..2] itself; only the closing reading of each group is taken here. V has slot 2
  // to itself because its grid generally differs from that of U, and sharing a slot would rebuild
  // the rows at each change.
  tslm(a.verbose, t, 3, gv.m, gv.g, gv.u, a.avoid, s, a.n, a.map, tslm_slot(2));
  clock(t[3]);
  const I8 np = a.n[0] * a.n[1] * a.n[2];
  // a.map already holds V, so U1 and U2 need one map of their own. It is single precision and has
  // np reals, without the padding of a synthesis grid.
  Scratch work(ireal4(np));
  tslm(a.verbose, t + 4, 1, gu.m, gu.g, gu.u, a.avoid, s, a.n, work.at<R4>(), tslm_slot(1));
  ftscw1(a.n, work.at<R4>(), sums, a.map);
  clock(t[7]);
  // Same slot and same grid as for U1, so the row array is kept and its rows are pre-sized from
  // the counts U1 left.
  tslm(a.verbose, t + 8, 2, gu.m, gu.g, gu.u, a.avoid, s, a.n, work.at<R4>(), tslm_slot(1));
  ftscw2(a.n, work.at<R4>(), sums.smhdiff, a.map);
  clock(t[11]);
}

}  // namespace

void ftsgrid(const I8 hfcg[3], const I8 n[3], I8 width, I8 prime, I8 u[3]) {
  for (int i = 0; i < 3; ++i) {
    // For an even width, this many points keep the indices from -width/2*hfcg to +width/2*hfcg
    // apart on the periodic grid.
    const I8 need = width * hfcg[i] + 1;
    // Integer division rounded up. With hfcg 10 and n 24, width 4 needs 41 points and gives
    // (41+23)/24 = 2, a grid of 48; width 8 needs 81 and gives 104/24 = 4, a grid of 96.
    u[i] = std::max<I8>(1, (need + n[i] - 1) / n[i]);
    xprime(u[i], 1, 1, prime);
  }
}

void fastts(const FasttsArgs& a) {
  const bool loud = timer.wrnlev > 14 || a.verbose;
  const bool dims = timer.wrnlev > 4 || a.verbose;
  Scratch mult(integ4(a.nref));
  ftsmult(a.nref, a.h, a.k, a.l, mult.at<I8>(), a.sel, a.herm, a.cap, a.ops, a.nsym, a.verbose, timer.wrnlev);
  if (timer.wrnlev > 14)
    ftscheckmult(a.nref, a.h, a.k, a.l, a.sel, mult.at<I8>(), a.herm, a.cap, a.ops, a.nsym);
  Scratch di(ireal8(a.nref));
  TsSums sums;
  // Needs the multiplicities from above, and fills both the per-reflection array di used by the
  // sweeps and the sums used by the combination steps.
  ftssmh(mult.at<I8>(), a.fobs, a.fp, di.at<R8>(), a.nref, a.fpart, sums);
  if (loud) sums_lines(sums);
  I8 lo[3], hfcg[3], nfcg[3];
  // The extents found here size the box of calculated structure factors and, through hfcg, both
  // synthesis grids, so this precedes all of them.
  dimh3d(a.nref, a.h, a.k, a.l, a.sel, a.herm, lo, hfcg, nfcg);
  if (loud) {
    three("TSMAP: hfcg = ", hfcg, "(1X,A,3(1X,I5))");
    three("TSMAP: nfcg = ", nfcg, "(1X,A,3(1X,I5))");
  }
  Scratch fcg(icplx8(nfcg[0] * nfcg[1] * nfcg[2]));
  fcgset(a.h, a.k, a.l, a.fcalc, a.sel, a.nref, a.herm, nfcg, fcg.at<C8>());
  // The width is 4 for the grid shared by U1 and U2 and 8 for V, so V needs about twice as many
  // points on each axis.
  const Grid gu(hfcg, a.n, 4, a.prime, a.avoid), gv(hfcg, a.n, 8, a.prime, a.avoid);
  if (dims) {
    three("TSMAP: uFFTgrid set to ", gu.u, "(1X,A,3(1X,I3))");
    three("TSMAP: vFFTgrid set to ", gv.u, "(1X,A,3(1X,I3))");
    dimension_line("scratch array U", gu.g, gu.m);
    dimension_line("scratch array V", gv.g, gv.m);
  }
  // Work arrays with one entry for each symmetry operator, allocated once here and lent to the
  // sweeps through s.
  Scratch ih(integ4(a.nsym)), ik(integ4(a.nsym)), il(integ4(a.nsym)), ftil(icplx8(a.nsym));
  TsSweep s;
  // s only borrows these pointers. The Scratch arrays behind them are released when fastts
  // returns, so s must not outlive this call.
  s.fcg = fcg.at<C8>();
  s.nfcg = nfcg;
  s.h = a.h, s.k = a.k, s.l = a.l;
  s.mult = mult.at<I8>();
  s.di = di.at<R8>();
  s.fp = a.fp;
  s.nref = a.nref;
  s.herm = a.herm;
  s.fpart = a.fpart;
  s.ops = a.ops, s.cap = a.cap, s.nsym = a.nsym, s.t = a.t;
  s.ih = ih.at<I8>(), s.ik = ik.at<I8>(), s.il = il.at<I8>();
  s.ftil = ftil.at<C8>();
  R8 t[12] = {};
  // lessmem is tested first, so it wins over the precision choice: a.single has no effect on that
  // path.
  if (a.lessmem) less_memory_path(a, gv, gu, s, sums, t);
  else if (a.single) dense_path<C4>(a, gv, gu, s, sums, t);
  else dense_path<C8>(a, gv, gu, s, sums, t);
  // Readings are taken from timer 0 upwards, but the table is printed only from 1.
  if (timer.timer >= 1) cpu_table(t);
}

}  // namespace qvx
