// Resolution bins and the binned whole-set functions.
#include "engine/xray/reflections/xdo_bins.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/numeric.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_lanes.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "engine/xray/reflections/xdo_work.hpp"
#include "engine/xray/reflections/xdo_symmetry.hpp"

namespace qvx {

namespace {

constexpr R8 TINY = 1e-10;

bool binres_given(const BinFrame& fr) { return fr.low != 0.0 || fr.high != 0.0; }

C8* top(C8* v, I8 n, I8 sp) { return v + (sp - 1) * n; }

// Both assignments write every element.
struct Bins {
  explicit Bins(I8 n) : of(n, XdoWork<I8>::unfilled) {}
  XdoWork<I8> of;  // per element, 0..count
  I8 count = 1;
};

// A single bin for the OVERALL option or one bin in all; else the shells.
void assign(Bins& b, bool overall, I8 n, const I8* list, const BinFrame& fr) {
  if (overall || fr.nbin < 2) return xdobinpo(n, list, fr, b.of.data());
  xdobinpp(n, list, fr, b.of.data());
  b.count = fr.nbin;
}

// Shells for the functions that are always binwise.
void shells(Bins& b, I8 n, const I8* list, const BinFrame& fr) {
  xdobinpp(n, list, fr, b.of.data());
  b.count = std::max<I8>(fr.nbin, 1);
}

// Every element takes the statistic of its bin; bin 0 gives 0.
void spread(C8* a, I8 n, const Bins& b, const std::vector<C8>& stat) {
  for (I8 i = 0; i < n; ++i) a[i] = b.of[i] > 0 ? stat[b.of[i]] : C8();
}

struct Crystal {
  const I8 *mult, *type;
  I8 nsym;
  bool hermitian;
};

Crystal crystal() {
  return {hp<I8>(ixcryst.refl_mult_heap), hp<I8>(ixcryst.refl_centric_heap), xdo_symmetry().count,
          lxcryst.hermitian != 0};
}

bool top_inside(I8 sp, I8 depth, I8 n) { return n >= 1 && sp >= 1 && sp <= depth; }

enum class Average { ave, save, sum };

void xdosave(Average mode, bool overall, I8 sp, I8 depth, C8* v, I8 n, const I8* list) {
  if (!top_inside(sp, depth, n)) return;
  Bins b(n);
  assign(b, overall, n, list, xdo_bin_frame());
  const Crystal c = crystal();
  std::vector<C8> s(b.count + 1);
  std::vector<R8> w(b.count + 1);
  C8* a = top(v, n, sp);
  for (I8 i = 0; i < n; ++i) {
    const I8 bin = b.of[i];
    if (bin == 0) continue;
    if (mode == Average::save) {
      const I8 r = list[i] - 1, t = c.type[r];
      const R8 wt = t > 0 && c.hermitian ? 2.0 : 1.0;
      const I8 e = std::max<I8>(xdo_epsilon(c.mult[r], t, c.hermitian, c.nsym), 1);
      s[bin] += a[i] * (wt / static_cast<R8>(e));
      w[bin] += wt;
    } else {
      s[bin] += a[i];
      w[bin] += 1.0;
    }
  }
  if (mode != Average::sum)
    for (I8 k = 1; k <= b.count; ++k) s[k] = w[k] > TINY ? s[k] / w[k] : C8();
  spread(a, n, b, s);
}

void xdonorm(I8 sp, I8 depth, C8* v, I8 n, const I8* list) {
  if (!top_inside(sp, depth, n)) return;
  Bins b(n);
  shells(b, n, list, xdo_bin_frame());
  const Crystal c = crystal();
  std::vector<R8> s(b.count + 1), w(b.count + 1);
  C8* a = top(v, n, sp);
  for (I8 i = 0; i < n; ++i) {
    const I8 bin = b.of[i];
    if (bin == 0) continue;
    const I8 r = list[i] - 1;
    const I8 wt = c.type[r] >= 1 ? 2 : 1;
    const I8 e = std::max<I8>(wt * c.nsym / std::max<I8>(c.mult[r], 1), 1);
    const R8 x = a[i].real();
    w[bin] += static_cast<R8>(wt);
    s[bin] += static_cast<R8>(wt) / static_cast<R8>(e) * x * x;
    a[i] = C8(x / std::sqrt(static_cast<R8>(e)), 0.0);
  }
  for (I8 k = 1; k <= b.count; ++k) s[k] = w[k] > TINY && std::abs(s[k]) > TINY ? s[k] / w[k] : 1.0;
  for (I8 i = 0; i < n; ++i) a[i] = b.of[i] > 0 ? C8(a[i].real() / std::sqrt(s[b.of[i]]), 0.0) : C8();
}

// The weight of an element of CORR and RVALUE.
R8 weight(bool by_mult, const Crystal& c, I8 r) { return by_mult ? static_cast<R8>(c.mult[r]) : 1.0; }

void xdocorr(bool by_mult, bool overall, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  const I8 l = sp;
  sp = std::max<I8>(sp - 1, 0);
  if (l < 2 || !top_inside(l, depth, n)) return;
  Bins b(n);
  assign(b, overall, n, list, xdo_bin_frame());
  const Crystal c = crystal();
  struct Sums {
    R8 n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
  };
  std::vector<Sums> s(b.count + 1);
  C8 *a = top(v, n, l - 1), *bb = top(v, n, l);
  for (I8 i = 0; i < n; ++i) {
    const I8 bin = b.of[i];
    if (bin == 0) continue;
    const R8 w = weight(by_mult, c, list[i] - 1), x = a[i].real(), y = bb[i].real();
    Sums& t = s[bin];
    t.n += w, t.x += w * x, t.y += w * y, t.xx += w * x * x, t.yy += w * y * y, t.xy += w * x * y;
  }
  std::vector<C8> r(b.count + 1);
  for (I8 k = 1; k <= b.count; ++k) {
    const Sums& t = s[k];
    if (t.n <= TINY) continue;
    const R8 p = (t.xx - t.x * t.x / t.n) * (t.yy - t.y * t.y / t.n);
    if (p > TINY) r[k] = C8((t.xy - t.x * t.y / t.n) / std::sqrt(p), 0.0);
  }
  spread(a, n, b, r);
}

constexpr I8 SLICE = 256;

// The moduli of both arguments into ma and mb, a slice of elements at a
// time, and with the fitted scale RVALUE's sums over the elements in order
// while the slice is at hand. Without the MULT option every weight is 1,
// whose products are the factors themselves and are left out.
// The sums run in locals, which the moduli cannot alias.
template <bool Fit, bool ByMult>
void rvalue_moduli(const Crystal& c, const C8* a, const C8* bb, R8* ma, R8* mb, I8 n, const I8* list, R8& sum_num,
                   R8& sum_den) {
  R8 num = sum_num, den = sum_den;
  for (I8 off = 0; off < n; off += SLICE) {
    const I8 end = std::min(n, off + SLICE);
    xdo_moduli(a + off, end - off, ma + off);
    xdo_moduli(bb + off, end - off, mb + off);
    for (I8 i = off; Fit && i < end; ++i) {
      if constexpr (ByMult) {
        const R8 w = weight(true, c, list[i] - 1);
        den += w * std::norm(bb[i]);
        num += w * ma[i] * mb[i];
      } else {
        den += std::norm(bb[i]);
        num += ma[i] * mb[i];
      }
    }
  }
  sum_num = num, sum_den = den;
}

// The residual and observed sums per bin; with one bin they are held in
// locals rather than in the arrays.
template <bool ByMult>
void rvalue_bins(const Crystal& c, const I8* of, I8 count, const R8* ma, const R8* mb, R8 k, I8 n, const I8* list,
                 std::vector<R8>& rn, std::vector<R8>& q) {
  const auto w = [&](I8 i) { return ByMult ? weight(true, c, list[i] - 1) : 1.0; };
  const auto term = [&](I8 i) { return ByMult ? w(i) * std::abs(ma[i] - k * mb[i]) : std::abs(ma[i] - k * mb[i]); };
  const auto obs = [&](I8 i) { return ByMult ? w(i) * ma[i] : ma[i]; };
  if (count == 1) {
    R8 rn1 = 0.0, q1 = 0.0;
    for (I8 i = 0; i < n; ++i) {
      if (of[i] == 0) continue;
      rn1 += term(i);
      q1 += obs(i);
    }
    rn[1] = rn1, q[1] = q1;
    return;
  }
  for (I8 i = 0; i < n; ++i) {
    const I8 bin = of[i];
    if (bin == 0) continue;
    rn[bin] += term(i);
    q[bin] += obs(i);
  }
}

// The moduli of both arguments, once per element, and with the MULT option
// the reflection numbers, kept outside the engine heap (whose largest use the
// end of the run reports).
std::vector<R8>& rvalue_moduli_of_set() {
  static thread_local std::vector<R8> moduli;
  return moduli;
}
std::vector<I8>& rvalue_list_of_set() {
  static thread_local std::vector<I8> list;
  return list;
}

void xdorval(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  const I8 l = sp;
  sp = std::max<I8>(sp - 1, 0);
  if (l < 2 || !top_inside(l, depth, n)) return;
  C8 *a = top(v, n, l - 1), *bb = top(v, n, l);
  XdoRvalue r(it, n);
  r.add(a, bb, n, list);
  r.finish();
  for (I8 i = 0; i < n; ++i) a[i] = r.value(i);
}

// Bins without data take values interpolated from the defined ones.
void fill_bins(std::vector<C8>& mean, const std::vector<bool>& defined, I8 count) {
  for (I8 j = 1; j <= count; ++j) {
    if (defined[j - 1]) continue;
    I8 n1 = 0, n2 = 0;
    naybrs(defined, count, j, n1, n2);
    if (n1 == 0 || n2 == 0) continue;
    const R8 p = static_cast<R8>(n2 - j) / static_cast<R8>(n2 - n1);
    mean[j] = p * mean[n1] + (1.0 - p) * mean[n2];
    if (j < std::min(n1, n2) && std::norm(mean[n1]) > std::norm(mean[n2])) mean[j] = mean[n1];
  }
}

void xdodist(I8 sp, I8 depth, C8* v, I8 n, const I8* list) {
  if (!top_inside(sp, depth, n)) return;
  const BinFrame fr = xdo_bin_frame();
  Bins b(n);
  if (fr.nbin >= 2) shells(b, n, list, fr);
  else assign(b, true, n, list, fr);
  std::vector<C8> sum(b.count + 1);
  std::vector<R8> count(b.count + 1);
  C8* a = top(v, n, sp);
  for (I8 i = 0; i < n; ++i) {
    if (b.of[i] == 0 || std::norm(a[i]) <= 0.0) continue;
    sum[b.of[i]] += a[i];
    count[b.of[i]] += 1.0;
  }
  std::vector<bool> defined(b.count);
  I8 ndef = 0;
  R8 last = 0.0;
  for (I8 k = 1; k <= b.count; ++k) {
    sum[k] = count[k] > TINY ? sum[k] / count[k] : C8();
    defined[k - 1] = std::norm(sum[k]) > 1e-20;
    if (!defined[k - 1]) continue;
    ++ndef;
    last = sum[k].real();
  }
  // The filled means go into a copy so that only measured bins are neighbours.
  std::vector<C8> mean = sum;
  if (ndef > 1) fill_bins(mean, defined, b.count);
  else std::fill(mean.begin() + 1, mean.end(), C8(last, 0.0));
  spread(a, n, b, mean);
}

bool overall(const RpnItem& it, int k) { return it.rpndb[k].real() <= 0.0; }
bool on(const RpnItem& it, int k) { return it.rpndb[k].real() >= 1e-10; }

}  // namespace

BinFrame xdo_bin_frame() {
  return {hp<I8>(ixcryst.refl_h_heap), hp<I8>(ixcryst.refl_k_heap), hp<I8>(ixcryst.refl_l_heap), dxcryst.xrtr,
          ixcryst.bin_count, dxcryst.binres_low, dxcryst.binres_high, dxcryst.bin_shell};
}

namespace {

// The first bin b whose limits hold s2 (limit[b] <= s2 <= limit[b-1]), 0 for
// none, of four elements at a time: every bin's test is taken for every
// element, so that no branch waits on the data; the tests are those of one
// element alone, failed comparisons included. True when an element is outside.
XDO_LANE_CLONES bool assign(I8 n, const I8* list, const BinFrame& fr, I8* bins) {
  Maskx4 outside = {};
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    const R8x4 s2 = xdo_s_squared4(list + 4 * i, fr.h, fr.k, fr.l, fr.f);
    Maskx4 bin = {}, found = {};
    for (I8 b = 1; b <= fr.nbin; ++b) {
      const Maskx4 hit = ~(fr.limit[b] > s2) & ~(s2 > fr.limit[b - 1]) & ~found;
      bin = hit ? Maskx4{} + b : bin;
      found |= hit;
    }
    outside |= ~found;
    std::memcpy(bins + 4 * i, &bin, sizeof bin);
  }
  bool out = xdo_any4(outside);
  for (I8 i = 4 * quads; i < n; ++i) {
    const R8 s2 = s_squared(list[i], fr.h, fr.k, fr.l, fr.f);
    bins[i] = 0;
    for (I8 b = 1; b <= fr.nbin; ++b) {
      if (fr.limit[b] > s2 || s2 > fr.limit[b - 1]) continue;
      bins[i] = b;
      break;
    }
    out = out || bins[i] == 0;
  }
  return out;
}

}  // namespace

void xdobinpp(I8 n, const I8* list, const BinFrame& fr, I8* bins) {
  std::fill(bins, bins + std::max<I8>(n, 0), I8{0});
  if (!binres_given(fr)) return wrndie(-1, "XDOBINPP", " Fatal error -- BINResolution not specified. ");
  if (assign(n, list, fr, bins))
    outln(" XDOBINPP-info: BINResolution range smaller than selection!  Elements outside range will be 0. ");
}

void xdobinpo(I8 n, const I8* list, const BinFrame& fr, I8* bins) {
  const bool all = !binres_given(fr) || fr.nbin < 1;
  for (I8 i = 0; i < n; ++i) {
    if (all) {
      bins[i] = 1;
      continue;
    }
    const R8 s2 = s_squared(list[i], fr.h, fr.k, fr.l, fr.f);
    bins[i] = fr.limit[fr.nbin] <= s2 && s2 <= fr.limit[0] ? 1 : 0;
  }
}

void naybrs(const std::vector<bool>& defined, I8 nbin, I8 j, I8& n1, I8& n2) {
  auto at = [&](I8 b) { return b >= 1 && b <= nbin && defined[b - 1]; };
  // The first and second usable bins going away from j in one direction.
  auto nearest = [&](I8 step, I8& first, I8& second) {
    first = second = 0;
    for (I8 b = j + step; b >= 1 && b <= nbin && second == 0; b += step) {
      if (!at(b)) continue;
      (first == 0 ? first : second) = b;
    }
  };
  I8 u1, u2, d1, d2;
  nearest(1, u1, u2);
  nearest(-1, d1, d2);
  n1 = u1 != 0 ? u1 : d1;
  n2 = u1 != 0 && d1 != 0 ? d1 : u1 != 0 ? u2 : d2;
  if (n1 != 0 && n2 != 0) return;
  outln(" Problems interpolating or extrapolating data.");
  outln(" Input data had the following distribution:");
  for (I8 b = 1; b <= nbin; ++b)
    outln("Data point " + fI(b, 5) + (at(b) ? " could be used" : " could not be used"));
  wrndie(-5, "NAYBRS", "Less than two data points for interpolation/extrapolation");
}

void xdo_ave(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  xdosave(Average::ave, overall(it, 1), sp, depth, v, n, list);
}
void xdo_save(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  xdosave(Average::save, overall(it, 1), sp, depth, v, n, list);
}
void xdo_sum(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  xdosave(Average::sum, overall(it, 1), sp, depth, v, n, list);
}
void xdo_norm(const RpnItem&, I8& sp, I8 depth, C8* v, I8 n, const I8* list) { xdonorm(sp, depth, v, n, list); }
void xdo_distribute(const RpnItem&, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  xdodist(sp, depth, v, n, list);
}
void xdo_corr(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  xdocorr(on(it, 0), overall(it, 1), sp, depth, v, n, list);
}
void xdo_rvalue(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list) { xdorval(it, sp, depth, v, n, list); }

XdoRvalue::XdoRvalue(const RpnItem& it, I8 n)
    : scale_(it.rpndb[0].real()), overall_(overall(it, 1)), by_mult_(on(it, 2)), n_(n), of_(n, XdoWork<I8>::unfilled) {
  const BinFrame fr = xdo_bin_frame();
  binned_ = !overall_ && fr.nbin >= 2;
  if (binned_) count_ = fr.nbin;
  rvalue_moduli_of_set().resize(static_cast<std::size_t>(2 * std::max<I8>(n, 0)));
  if (by_mult_) rvalue_list_of_set().resize(static_cast<std::size_t>(std::max<I8>(n, 0)));
}

// Each piece's bins as the assignment of the whole set gives them; its one
// report waits for the last piece.
void XdoRvalue::add(const C8* a, const C8* b, I8 m, const I8* list) {
  const Crystal c = crystal();
  R8* ma = rvalue_moduli_of_set().data() + added_;
  R8* mb = ma + n_;
  if (scale_ > 0.0) rvalue_moduli<false, false>(c, a, b, ma, mb, m, list, num_, den_);
  else if (by_mult_) rvalue_moduli<true, true>(c, a, b, ma, mb, m, list, num_, den_);
  else rvalue_moduli<true, false>(c, a, b, ma, mb, m, list, num_, den_);
  const BinFrame fr = xdo_bin_frame();
  if (by_mult_) std::copy_n(list, m, rvalue_list_of_set().data() + added_);
  I8* bins = of_.data() + added_;
  if (!binned_) {
    xdobinpo(m, list, fr, bins);
    for (I8 i = 0; i < m; ++i) in_bin_ += bins[i] > 0 ? 1 : 0;
  } else if (!binres_given(fr)) std::fill(bins, bins + m, I8{0});
  else outside_ = assign(m, list, fr, bins) || outside_;
  added_ += m;
}

void XdoRvalue::finish() {
  const BinFrame fr = xdo_bin_frame();
  if (binned_ && !binres_given(fr)) wrndie(-1, "XDOBINPP", " Fatal error -- BINResolution not specified. ");
  else if (binned_ && outside_)
    outln(" XDOBINPP-info: BINResolution range smaller than selection!  Elements outside range will be 0. ");
  const R8 k = scale_ > 0.0 ? scale_ : den_ > TINY ? num_ / den_ : 1.0;
  const Crystal c = crystal();
  const R8* ma = rvalue_moduli_of_set().data();
  std::vector<R8> rn(count_ + 1), q(count_ + 1);
  if (by_mult_) rvalue_bins<true>(c, of_.data(), count_, ma, ma + n_, k, n_, rvalue_list_of_set().data(), rn, q);
  else rvalue_bins<false>(c, of_.data(), count_, ma, ma + n_, k, n_, nullptr, rn, q);
  r_.assign(static_cast<std::size_t>(count_ + 1), C8());
  for (I8 j = 1; j <= count_; ++j) r_[j] = C8(q[j] > TINY ? rn[j] / q[j] : 1.0, 0.0);
}

// The parts of each bin's value added up once; bin 0's value is +0, which
// changes no sum but -0. Without shells the elements in the one bin add the
// same value. Out of line, so that the sum stays in a register.
__attribute__((noinline)) R8 XdoRvalue::add_values(R8 sum) const {
  std::vector<R8> parts(r_.size());
  for (std::size_t j = 0; j < r_.size(); ++j) {
    const C8 t = j > 0 ? r_[j] : C8();
    parts[j] = t.real() + t.imag();
  }
  const I8* of = of_.data();
  if (!binned_ && !(sum == 0.0 && std::signbit(sum))) return add_repeated(sum, parts[1], in_bin_);
  for (I8 i = 0; i < n_; ++i) sum += parts[static_cast<std::size_t>(of[i])];
  return sum;
}

}  // namespace qvx
