// SCALE and SHAPE: binned fits of the scaling engine inside DO expressions.
#include "engine/xray/refinement/xdo_scale.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"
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

// K = sum |x||y| / sum |y|^2; on zero sums the engine reports and f keeps
// the K of the last bin fitted.
void fit_scale(const ScaleSets& s, I8 m, const I8* pos, ScaleFactors& f) {
  const R8 p[4] = {-1.0, 0.0, 1.0, 0.0};
  ScaleSums sums;
  I8 err = 0;
  xscffko(s, p, m, pos, f, sums, err);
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
  std::fill(map, map + ixcryst.refl_count, I8{0});
  for (I8 i = 0; i < nelem; ++i) map[list[i] - 1] = i + 1;
  const BinFrame fr = xdo_bin_frame();
  xdobinpp(nelem, list, fr, bins);
  const I8 nbin = std::max<I8>(fr.nbin, 0);
  std::fill(kb, kb + nbin, 1.0);
  std::fill(bb, bb + nbin, 0.0);
  // Without both arguments on the stack every bin stays empty.
  const bool fit = sp >= 2 && sp <= depth;
  C8 vals[2];
  ScaleSets s = stack_sets(sp, v, nelem, map, vals);
  ScaleFactors f;
  R8 overall = 1.0;
  for (I8 b = 1; fit && b <= nbin; ++b) {
    I8 m = 0;
    for (I8 i = 0; i < nelem; ++i)
      if (bins[i] == b) pos[m++] = list[i];
    if (m == 0) continue;
    if (shape) {
      fit_shape(s, m, pos, kb[b - 1], bb[b - 1], overall);
    } else {
      fit_scale(s, m, pos, f);
      kb[b - 1] = f.ffk;
    }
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

void xdoscale(std::string_view word, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  const I8 nelem = std::max<I8>(n, 0);
  XdoWork<R8> kb(ixcryst.bin_count), bb(ixcryst.bin_count);
  XdoWork<I8> bins(nelem), pos(nelem), map(ixcryst.refl_count);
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
    const R8 s2 = s_squared(list[i], h, k, l, f);
    a[i] = C8(kb[b - 1] * std::exp(-bb[b - 1] * s2 / 4.0), 0.0);
  }
}

}  // namespace qvx
