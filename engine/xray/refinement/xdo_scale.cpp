// SCALE and SHAPE: binned fits of the scaling engine inside DO expressions.
#include "engine/xray/refinement/xdo_scale.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "engine/xray/reflections/xdo_work.hpp"
#include "engine/xray/refinement/multiscale.hpp"
#include "engine/xray/refinement/scaling.hpp"

namespace qvx {

namespace {

constexpr R8 UNSET = -9999.0;
// Set 1 (X) is the target; the engine labels its sets in this order.
constexpr char LABELS[] = "Y     X     ";
constexpr I8 SET_NUMBERS[2] = {1, 2};

void dp(const std::string& name, R8 value) { declar(name, "DP", "", C8{}, value); }

void explain(bool shape) {
  if (timer.wrnlev < 10) return;
  const std::string f = shape ? "SHAPE" : "SCALE";
  outln(" XDOSCALE: result of scaling operation minimizes [X - " + f + "(X,Y)*Y]");
  outln(shape ? " XDOSCALE: where SHAPE(X,Y) = $K*EXP(-$B*S^2/4)" : " XDOSCALE: where SCALE(X,Y) = $K is a constant");
}

// The engine reads X and Y from levels top-1 and top of the value stack,
// row map[q-1] for reflection q.
ScaleSets stack_sets(I8 top, const C8* v, I8 n, const I8* map, C8* vals) {
  ScaleSets s;
  s.nsets = 2;
  s.target = 1;
  s.set_number = SET_NUMBERS;
  s.labels = LABELS;
  s.stack = true;
  s.top = top;
  s.stk = v;
  s.ld = n;
  s.map = map;
  s.h = hp<I8>(ixcryst.refl_h_heap);
  s.k = hp<I8>(ixcryst.refl_k_heap);
  s.l = hp<I8>(ixcryst.refl_l_heap);
  s.metric = dxcryst.xrtr;
  s.vals = vals;
  return s;
}

// K = sum |x||y| / sum |y|^2 per bin, with X at level top-1 and Y at level
// top: the sums of every bin in one pass over the elements, each bin's in
// element order, as the fixed-scale routine adds up the bin's positions; then
// its fit bin after bin, so that on zero sums it reports and the bin keeps
// the K of the last bin fitted (1 when none was).
void fit_scales(I8 top, const C8* v, I8 n, const I8* bins, I8 nbin, R8* kb) {
  constexpr I8 SLICE = 256;
  const C8 *x = v + (top - 2) * n, *y = v + (top - 1) * n;
  std::vector<ScaleFit> fits(static_cast<std::size_t>(nbin + 1));
  std::vector<I8> count(static_cast<std::size_t>(nbin + 1), 0);
  R8 ax[SLICE], ay[SLICE];
  for (I8 off = 0; off < n; off += SLICE) {
    const I8 m = std::min(SLICE, n - off);
    xdo_moduli(x + off, m, ax);
    xdo_moduli(y + off, m, ay);
    for (I8 i = 0; i < m; ++i) {
      const I8 b = bins[off + i];
      if (b < 1 || b > nbin) continue;
      fits[b].add({ax[i], ay[i], 0.0}, false, 0.0);
      ++count[b];
    }
  }
  ScaleFactors f;
  for (I8 b = 1; b <= nbin; ++b) {
    if (count[b] == 0) continue;
    ScaleSums sums;
    I8 err = 0;
    xscffko_end(fits[b], f, sums, err);
    kb[b - 1] = f.ffk;
  }
}

// K and an isotropic B of Y against the target X; overall receives the
// driver's overall scale.
void fit_shape(ScaleSets& s, I8 m, const I8* pos, R8& k, R8& b, R8& overall) {
  R8 kval[2] = {-1.0, UNSET}, bval[2] = {0.0, UNSET};
  ScaleRun r;
  r.kval = kval;
  r.bval = bval;
  r.nsel = m;
  r.sel = pos;
  r.unset = UNSET;
  r.mode = "TARG";
  // One fit per bin: its cycles are reported only at the highest message level.
  r.ctl = LsqControl{.ncyc = 30, .diag = 0, .eps = 0.001, .ksmin = 0, .bmin = -500, .bmax = 500, .report = 10};
  r.bini = 0.0;
  xscalit(s, r);
  k = kval[1];
  b = bval[1];
  overall = r.f.ffk;
}

void report(bool shape, I8 nbin) {
  if (timer.wrnlev < 5) return;
  const std::string nb = std::to_string(nbin);
  std::string tail;
  if (shape)
    tail = " scale and B factors are stored in $K_BIN1, $B_BIN1" +
           (nbin >= 2 ? ", ..., $K_BIN" + nb + ", $B_BIN" + nb : std::string("."));
  else
    tail = " scale factors are stored in symbols $K_BIN1" + (nbin >= 2 ? ", ..., $K_BIN" + nb : std::string("."));
  outln(" XDOSCALE: " + tail);
}

}  // namespace

void xdoscale2(std::string_view word, I8& sp, I8 depth, C8* v, I8 n, const I8* list, R8* kb, R8* bb, I8* bins,
               I8* pos, I8* map) {
  const bool shape = word == "SHAPE";
  explain(shape);
  if (n < 1) wrndie(-5, "XDOSCALE", "number of selected elements is zero");
  const I8 nelem = std::max<I8>(n, 0);
  // SHAPE's fits read the stack through the position map.
  if (shape) {
    std::fill(map, map + ixcryst.refl_count, I8{0});
    for (I8 i = 0; i < nelem; ++i) map[list[i] - 1] = i + 1;
  }
  const BinFrame fr = xdo_bin_frame();
  xdobinpp(nelem, list, fr, bins);
  const I8 nbin = std::max<I8>(fr.nbin, 0);
  std::fill(kb, kb + nbin, 1.0);
  std::fill(bb, bb + nbin, 0.0);
  // Without both arguments on the stack every bin stays empty.
  const bool fit = sp >= 2 && sp <= depth;
  C8 vals[2];
  ScaleSets s = stack_sets(sp, v, nelem, map, vals);
  R8 overall = 1.0;
  if (fit && !shape) fit_scales(sp, v, nelem, bins, nbin, kb);
  for (I8 b = 1; fit && shape && b <= nbin; ++b) {
    I8 m = 0;
    for (I8 i = 0; i < nelem; ++i)
      if (bins[i] == b) pos[m++] = list[i];
    if (m > 0) fit_shape(s, m, pos, kb[b - 1], bb[b - 1], overall);
  }
  for (I8 b = 1; b <= nbin; ++b) {
    dp("K_BIN" + std::to_string(b), kb[b - 1]);
    dp("B_BIN" + std::to_string(b), bb[b - 1]);
  }
  report(shape, nbin);
  if (nbin == 1) {
    dp("XSCFFK", shape ? overall : kb[0]);
    if (timer.wrnlev >= 5) outln(" XDOSCALE: the overall scale is stored in $XSCFFK");
  }
  xdosclup(sp, depth, v, nelem, list, fr.f, fr.h, fr.k, fr.l, kb, bb, bins);
}

// The positions and the map are taken for SCALE too, which does not read
// them, so that the largest use of the heap is the same for both functions.
void xdoscale(std::string_view word, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  const I8 nelem = std::max<I8>(n, 0);
  XdoWork<R8> kb(ixcryst.bin_count), bb(ixcryst.bin_count);
  XdoWork<I8> bins(nelem, XdoWork<I8>::unfilled), pos(nelem, XdoWork<I8>::unfilled),
      map(ixcryst.refl_count, XdoWork<I8>::unfilled);
  xdoscale2(word, sp, depth, v, n, list, kb.data(), bb.data(), bins.data(), pos.data(), map.data());
}

void xdosclup(I8& sp, I8 depth, C8* v, I8 n, const I8* list, const R8* f, const I8* h, const I8* k, const I8* l,
              const R8* kb, const R8* bb, const I8* bins) {
  sp = std::max<I8>(sp - 1, 0);
  if (sp < 1 || sp > depth) return;
  C8* a = v + (sp - 1) * n;
  for (I8 i = 0; i < n; ++i) {
    const I8 b = bins[i];
    if (b <= 0) {
      a[i] = C8();
      continue;
    }
    // An element of a bin has its s2 between the bin's limits, which are
    // finite (BINResolution keeps d at 0.01 or above), so with B = 0 the
    // factor is exp(-0) = 1: K itself, without the exponential.
    if (bb[b - 1] == 0.0) {
      a[i] = C8(kb[b - 1], 0.0);
      continue;
    }
    const R8 s2 = s_squared(list[i], h, k, l, f);
    a[i] = C8(kb[b - 1] * std::exp(-bb[b - 1] * s2 / 4.0), 0.0);
  }
}

}  // namespace qvx
