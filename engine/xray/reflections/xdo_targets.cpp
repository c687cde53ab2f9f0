// Residual, vector and correlation targets.
#include "engine/xray/reflections/xdo_targets.hpp"

#include <cmath>
#include <iterator>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"
#include "engine/xray/reflections/xdo_lanes.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "engine/xray/reflections/xdo_work.hpp"
#include "engine/xray/reflections/xdo_symmetry.hpp"

namespace qvx {

namespace {

// TINY is the floor for sums and options: a K below it, negative values included, counts as not
// given. TINY2 is its square, for comparison with squared moduli.
constexpr R8 TINY = 1e-10;
constexpr R8 TINY2 = 1e-20;

// Levels count from 1 and each holds n consecutive elements: with n = 100, level 3 starts at v +
// 200.
C8* level(C8* v, I8 n, I8 l) { return v + (l - 1) * n; }

// ---- RESI, DRESI, VECTOR, DVECTOR ------------------------------------------

struct Residual {
  bool vector, deriv;
  const char* routine;
};

void scale_error(const char* routine) {
  outln(std::string(" %") + routine + "-error: sum over denominator is zero");
  wrndie(-5, routine, "could not calculate scale factor XRFFK");
}

// DRESI: d_i = (-2 k q w_i (a_i - k |b_i|) / |b_i|) b_i, 0 where |b_i|^2 is
// at most TINY2, four elements at a time.
XDO_LANE_CLONES void residual_gradient(R8 k, R8 q, C8* a, const C8* b, const C8* w, I8 n) {
  const R8 f = -2.0 * k * q;
  // Complex values are read as alternating real and imaginary parts, so four elements take eight
  // reals.
  R8 *x = reinterpret_cast<R8*>(a);
  const R8 *y = reinterpret_cast<const R8*>(b), *z = reinterpret_cast<const R8*>(w);
  const I8 quads = n / 4;
  for (I8 i = 0; i < quads; ++i) {
    R8x4 ar, ai, br, bi, wr, wi;
    xdo_load4(x + 8 * i, ar, ai);
    xdo_load4(y + 8 * i, br, bi);
    xdo_load4(z + 8 * i, wr, wi);
    const R8x4 c2 = br * br + bi * bi;
    const R8x4 c = XdoSqrt4{}(c2);
    // A lane with b = 0 divides by zero here; the selection by none below replaces its result with
    // 0.
    const R8x4 s = f * wr * (ar - k * c) / c;
    const Maskx4 none = c2 <= TINY2;
    xdo_store4(x + 8 * i, none ? R8x4{} : s * br, none ? R8x4{} : s * bi);
  }
  // The last n mod 4 elements go one at a time by the same formula: n = 10 leaves elements 8 and
  // 9.
  for (I8 i = 4 * quads; i < n; ++i) {
    const R8 c2 = std::norm(b[i]);
    if (c2 <= TINY2) {
      a[i] = C8();
      continue;
    }
    const R8 c = std::sqrt(c2);
    a[i] = (f * w[i].real() * (a[i].real() - k * c) / c) * b[i];
  }
}

// The parts a streamed RESI keeps for its residual, outside the engine heap
// (whose largest use the end of the run reports).
std::vector<R8>& kept_parts() {
  // One buffer per thread serves every object that keeps its parts, so only one such object may be
  // in use on a thread at a time, and it must be filled and read on the thread that built it.
  static thread_local std::vector<R8> parts;
  return parts;
}

void residual(const Residual& r, R8 given, I8& sp, I8 depth, C8* v, I8 n) {
  const I8 l = sp;
  // The stack pointer drops by two before the checks, which leaves the level of a as the new top
  // for the result.
  sp = l >= 3 ? l - 2 : 0;
  if (l < 3 || l > depth) return;
  if (!r.vector && !r.deriv) {
    C8 *a = level(v, n, l - 2), *b = level(v, n, l - 1);
    const C8* w = level(v, n, l);
    XdoResidualValue value(given, n, false);
    value.add(a, b, w, n);
    // The fit comes before the empty test, so an empty set with a fitted scale still reports the
    // scale error.
    value.fit();
    if (n <= 0) return;
    // The value needs a once more for the residual, so it must be complete before the loop
    // overwrites a.
    const R8 t = value.element_value(a, w);
    for (I8 i = 0; i < n; ++i) a[i] = C8(t, 0.0);
    return;
  }
  const bool fixed = given >= TINY;
  R8 k = fixed ? given : 1.0;
  C8 *a = level(v, n, l - 2), *b = level(v, n, l - 1);
  const C8* w = level(v, n, l);
  // A: observed norm (RESI), B: calculated, X: cross term, Q: observed (VECTOR).
  // The moduli dominate the cost: |b| is taken once per element, and only
  // where a fitted scale or the value of RESI uses it.
  const bool fit = !fixed, keep_c = fit || (!r.vector && !r.deriv);
  XdoWork<R8> cb(keep_c ? n : 0, XdoWork<R8>::unfilled);
  if (keep_c) xdo_moduli(b, n, cb.data());
  R8 A = 0, B = 0, X = 0, Q = 0;
  for (I8 i = 0; i < n; ++i) {
    const R8 wi = w[i].real();
    if (r.vector) Q += wi * std::norm(a[i]);
    else A += wi * a[i].real() * a[i].real();
    if (!keep_c) continue;
    const R8 c = cb[i];
    if (!fit) continue;
    const R8 f = r.vector ? xdo_modulus(a[i]) : a[i].real();
    B += wi * c * c, X += wi * f * c;
  }
  if (!fixed) {
    // X / B is the k that minimises the weighted sum of (f - k c)^2. With unit weights, f = 2, 4
    // and c = 1, 2 give X = 10, B = 5 and k = 2. With B too small k stays 1.
    if (B > TINY) k = X / B;
    else scale_error(r.routine);
  }
  if (n <= 0) return;
  // A vanishing observed norm leaves the residual undivided.
  const R8 norm = r.vector ? Q : A, q = norm > TINY ? 1.0 / norm : 1.0;
  if (!r.deriv) {
    R8 t = 0;
    for (I8 i = 0; i < n; ++i) {
      const R8 wi = w[i].real();
      t += r.vector ? wi * std::norm(a[i] - k * b[i]) : wi * std::pow(a[i].real() - k * cb[i], 2);
    }
    for (I8 i = 0; i < n; ++i) a[i] = C8(t * q / static_cast<R8>(n), 0.0);
    return;
  }
  // DRESI needs no term for a fitted scale: k = X / B minimises this very residual, which
  // therefore does not change with k to first order. VECTOR fits k to the moduli but measures
  // complex differences, so its term remains.
  if (!r.vector) return residual_gradient(k, q, a, b, w, n);
  // The change of a fitted scale with the calculated factors (VECTOR only).
  R8 S = 0;
  // S is minus the derivative of the undivided residual with respect to k. It has to be summed
  // before the next loop overwrites a.
  if (r.vector && !fixed)
    for (I8 j = 0; j < n; ++j) S += 2.0 * w[j].real() * (std::conj(b[j]) * (a[j] - k * b[j])).real();
  for (I8 i = 0; i < n; ++i) {
    const R8 c2 = std::norm(b[i]), wi = w[i].real();
    if (c2 <= TINY2) {
      a[i] = C8();
      continue;
    }
    const R8 c = std::sqrt(c2);
    // This is the direct term at constant k. The line after it applies the chain rule through k,
    // whose change with c is w (|a| / B - 2 X c / B^2), and b / c turns a change of the modulus
    // into one of b.
    C8 d = -2.0 * k * q * wi * (a[i] - k * b[i]);
    // B = 0 leaves no scale to differentiate (the scale error was reported).
    if (!fixed && B > 0.0) d -= (q * wi * S * (xdo_modulus(a[i]) / B - 2.0 * X * c / (B * B)) / c) * b[i];
    a[i] = d;
  }
}

// ---- F1F1, F2F2, E1E1, E2E2 and their derivatives --------------------------

enum class Corr { f1, f2, e1, e2 };

struct Correlation {
  Corr kind;
  bool deriv;
  const char* routine;
};

bool normalised(Corr c) { return c == Corr::e1 || c == Corr::e2; }

// The bins of the E functions: per element its bin, the statistical and bin
// weights, and per bin the weight sum and the two means.
struct EBins {
  explicit EBins(I8 n) : of(n), eps(n), c(n) {}
  XdoWork<I8> of;
  XdoWork<R8> eps, c;
  std::vector<R8> C, ma, mb;
};

void e_bins(EBins& e, I8 n, const I8* list, const C8* a, const C8* b) {
  const BinFrame fr = xdo_bin_frame();
  xdobinpp(n, list, fr, e.of.data());
  const I8 nb = std::max<I8>(fr.nbin, 1);
  // Entry 0 belongs to the elements outside every shell and gathers nothing. The means start at 1,
  // so a bin skipped below leaves its amplitudes unscaled by a mean.
  e.C.assign(nb + 1, 0.0), e.ma.assign(nb + 1, 1.0), e.mb.assign(nb + 1, 1.0);
  std::vector<R8> pa(nb + 1), pb(nb + 1);
  const I8 *mult = hp<I8>(ixcryst.refl_mult_heap), *type = hp<I8>(ixcryst.refl_centric_heap);
  const bool herm = lxcryst.hermitian != 0;
  for (I8 i = 0; i < n; ++i) {
    const I8 r = list[i] - 1, bin = e.of[i];
    // Epsilon is a divisor below, hence the floor of 1.
    e.eps[i] = static_cast<R8>(std::max<I8>(xdo_epsilon(mult[r], type[r], herm, xdo_symmetry().count), 1));
    e.c[i] = type[r] > 0 && herm ? 2.0 : 1.0;
    if (bin == 0) continue;
    e.C[bin] += e.c[i];
    pa[bin] += e.c[i] * a[i].real() * a[i].real() / e.eps[i];
    pb[bin] += e.c[i] * std::norm(b[i]) / e.eps[i];
  }
  for (I8 j = 1; j <= nb; ++j) {
    if (e.C[j] <= TINY || std::abs(pa[j]) <= TINY || std::abs(pb[j]) <= TINY) continue;
    // Weighted means of the squared amplitudes over epsilon: weights 2 and 1 with values 4 and 10
    // give 18 / 3 = 6.
    e.ma[j] = pa[j] / e.C[j], e.mb[j] = pb[j] / e.C[j];
  }
}

struct Sums {
  R8 w = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
};

void zero_tests(const Correlation& c, I8 n, const Sums& s) {
  // This only reports; the variance test in the caller decides what is written. The E forms test
  // the plain sums, the F forms the sums of squares.
  const bool e = normalised(c.kind);
  const R8 first = e ? s.x : s.xx, second = e ? s.y : s.yy;
  const char* which = n <= 0 || std::abs(first) < TINY ? "first" : std::abs(second) < TINY ? "second" : nullptr;
  if (which != nullptr) outln(std::string(" %") + c.routine + "-error: sum over " + which + " argument is zero");
}

// dT/d(Eb_i^2) in g, turned into the derivative through the bin means.
void e_derivative(const EBins& e, I8 n, const C8* b, const R8* g, C8* out) {
  // The mean of a bin contains every |b|^2 in it, so a change of one b moves all normalised values
  // of that bin. Q collects this shared effect once per bin, which keeps the work linear in n.
  std::vector<R8> Q(e.C.size());
  for (I8 i = 0; i < n; ++i)
    if (e.of[i] > 0) Q[e.of[i]] += g[i] * std::norm(b[i]) / e.eps[i];
  for (std::size_t j = 1; j < Q.size(); ++j)
    if (e.C[j] * e.mb[j] > TINY) Q[j] /= e.mb[j] * e.mb[j] * e.C[j];
  for (I8 i = 0; i < n; ++i) {
    const I8 bin = e.of[i];
    // The first term is the element's direct effect, the second its effect through the bin mean.
    // The factor 2 b comes from differentiating |b|^2 by the real and imaginary parts of b.
    out[i] = bin == 0 ? C8() : 2.0 * b[i] * (g[i] / (e.eps[i] * e.mb[bin]) - e.c[i] * Q[bin] / e.eps[i]);
  }
}

// The first loop turns both arguments into x, y and weights with their sums; what follows
// overwrites a with the value or the derivative. The target is one minus the weighted correlation
// coefficient, so a perfect positive linear relation gives 0.
void correlation(const Correlation& c, bool by_mult, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  const I8 l = sp;
  sp = l >= 2 ? l - 1 : 0;
  if (l < 2 || l > depth) return;
  if (n <= 0) return zero_tests(c, n, Sums{});
  C8 *a = level(v, n, l - 1), *b = level(v, n, l);
  const bool e = normalised(c.kind), squared = c.kind == Corr::f2 || c.kind == Corr::e2;
  // The bin arrays are empty for the F forms and may be read only where e is set.
  EBins eb(e ? n : 0);
  if (e) e_bins(eb, n, list, a, b);
  const I8* mult = hp<I8>(ixcryst.refl_mult_heap);
  XdoWork<R8> x(n), y(n), wt(n);
  Sums s;
  I8 counted = 0;
  for (I8 i = 0; i < n; ++i) {
    const R8 re = a[i].real();
    R8 x2 = re * re, y2 = std::norm(b[i]), vi = 1.0;  // squared amplitudes, weight
    // Outside every shell an element has no bin mean: it takes no part.
    const bool part = !e || eb.of[i] > 0;
    if (e && part) x2 /= eb.eps[i] * eb.ma[eb.of[i]], y2 /= eb.eps[i] * eb.mb[eb.of[i]];
    if (!part) vi = 0.0;
    else if (by_mult) vi = static_cast<R8>(mult[list[i] - 1]);
    // F1F1 takes the real part of a with its sign, while E1E1 takes the root of its normalised
    // square and so loses the sign.
    const R8 xi = squared ? x2 : c.kind == Corr::f1 ? re : std::sqrt(x2), yi = squared ? y2 : std::sqrt(y2);
    x[i] = xi, y[i] = yi, wt[i] = vi;
    counted += part;
    s.w += vi, s.x += vi * xi, s.y += vi * yi, s.xx += vi * xi * xi, s.yy += vi * yi * yi, s.xy += vi * xi * yi;
  }
  zero_tests(c, n, s);
  // Sums about the weighted means. Unit weights with x = 1, 2, 3 and y = 2, 4, 6 give cov = 28 -
  // 24 = 4, vx = 2, vy = 8 and V = 16, hence a target of 1 - 4 / 4 = 0.
  const R8 cov = s.w > 0 ? s.xy - s.x * s.y / s.w : 0.0, vx = s.w > 0 ? s.xx - s.x * s.x / s.w : 0.0,
           vy = s.w > 0 ? s.yy - s.y * s.y / s.w : 0.0, V = vx * vy;
  // Without spread in one argument there is no correlation, and value and derivative are both 0.
  // The negated comparison also catches a V that is not a number.
  if (!(V > TINY)) {
    std::fill(a, a + n, C8());
    return;
  }
  if (!c.deriv) {
    const R8 t = 1.0 - cov / std::sqrt(V);
    // The target is shared among the elements inside a shell only, so that the sum is still T:
    // with 2 of 10 outside, eight take T/8 and two take 0.
    for (I8 i = 0; i < n; ++i) a[i] = e && eb.of[i] == 0 ? C8() : C8(t / static_cast<R8>(counted), 0.0);
    return;
  }
  const R8 xm = s.x / s.w, ym = s.y / s.w, rv = std::sqrt(V), v15 = V * rv;
  XdoWork<R8> g(n);
  for (I8 i = 0; i < n; ++i) {
    // G is the derivative of the correlation coefficient by y[i], per unit weight. The target is
    // one minus the coefficient, hence the minus signs below.
    const R8 G = (x[i] - xm) / rv - (y[i] - ym) * cov * vx / v15;
    const R8 b2 = std::norm(b[i]);
    switch (c.kind) {
      case Corr::f1: a[i] = b2 > TINY2 ? (-wt[i] * G / std::sqrt(b2)) * b[i] : C8(); break;
      case Corr::f2: a[i] = (-2.0 * wt[i] * G) * b[i]; break;
      // The E cases store only the derivative by the squared normalised amplitude; for E1E1, where
      // y is the amplitude itself, that divides by 2 y. The complex result follows from
      // e_derivative after the loop.
      case Corr::e1: g[i] = y[i] * y[i] > TINY2 ? -wt[i] * G / (2.0 * y[i]) : 0.0; break;
      case Corr::e2: g[i] = -wt[i] * G; break;
    }
  }
  if (e) e_derivative(eb, n, b, g.data(), a);
}

bool on(const RpnItem& it) { return it.rpndb[0].real() >= TINY; }

}  // namespace

XdoResidualValue::XdoResidualValue(R8 given, I8 n, bool keep)
    : fixed_(given >= TINY), keep_(keep), k_(fixed_ ? given : 1.0), n_(n), c_(n, XdoWork<R8>::unfilled) {
  if (keep_) kept_parts().resize(static_cast<std::size_t>(2 * std::max<I8>(n, 0)));
}

// The sums run in locals: held in the object, they would be stored at every
// element, since the kept parts might alias them.
void XdoResidualValue::add(const C8* a, const C8* b, const C8* w, I8 m) {
  // Each piece continues where the last one ended. The pieces together must make up exactly the n
  // elements of the constructor before the value is taken.
  R8* c = c_.data() + added_;
  xdo_moduli(b, m, c);
  R8* kept = keep_ ? kept_parts().data() + 2 * added_ : nullptr;
  R8 A = A_, B = B_, X = X_;
  const bool fit = !fixed_;
  for (I8 i = 0; i < m; ++i) {
    const R8 wi = w[i].real(), f = a[i].real();
    A += wi * f * f;
    if (fit) B += wi * c[i] * c[i], X += wi * f * c[i];
    if (kept != nullptr) kept[2 * i] = f, kept[2 * i + 1] = wi;
  }
  A_ = A, B_ = B, X_ = X;
  added_ += m;
}

// To be called after the last piece and before the value is taken. When the sum is too small, k_
// keeps its 1.
void XdoResidualValue::fit() {
  if (fixed_) return;
  if (B_ > TINY) k_ = X_ / B_;
  else scale_error("XDORESI");
}

template <class Operands>
R8 XdoResidualValue::residual(Operands at) const {
  // The moduli come from add(); at supplies the other two operands of an element, from the stack
  // levels or from the kept parts.
  const R8* c = c_.data();
  R8 t = 0;
  for (I8 i = 0; i < n_; ++i) {
    R8 f, wi;
    at(i, f, wi);
    t += wi * std::pow(f - k_ * c[i], 2);
  }
  return t;
}

// Null for a selects the kept parts, which exist only if the object was built with keep. With K =
// 1, unit weights, a = 2, 4 and |b| = 1, 2 the sum is 5, the norm 20 and T = 0.25, so each of the
// two elements takes 0.125.
R8 XdoResidualValue::element_value(const C8* a, const C8* w) const {
  const R8 q = A_ > TINY ? 1.0 / A_ : 1.0;
  const R8* kept = kept_parts().data();
  const R8 t = a != nullptr ? residual([&](I8 i, R8& f, R8& wi) { f = a[i].real(), wi = w[i].real(); })
                            : residual([&](I8 i, R8& f, R8& wi) { f = kept[2 * i], wi = kept[2 * i + 1]; });
  return t * q / static_cast<R8>(n_);
}

void xdo_target(XdoTarget t, const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  // In the order of XdoTarget.
  static constexpr Residual RESIDUALS[] = {
      {false, false, "XDORESI"}, {false, true, "XDODRESI"}, {true, false, "XDOVECT"}, {true, true, "XDODVECT"}};
  static constexpr Correlation CORRELATIONS[] = {
      {Corr::f1, false, "XDOF1F1"}, {Corr::f1, true, "XDODF1F1"}, {Corr::f2, false, "XDOF2F2"},
      {Corr::f2, true, "XDODF2F2"}, {Corr::e1, false, "XDOE1E1"}, {Corr::e1, true, "XDODE1E1"},
      {Corr::e2, false, "XDOE2E2"}, {Corr::e2, true, "XDODE2E2"},
  };
  // The first four targets are residuals and the others index the second table: e1e1 is 8 and
  // finds row 4.
  const auto k = static_cast<std::size_t>(t);
  if (k < std::size(RESIDUALS)) return residual(RESIDUALS[k], it.rpndb[0].real(), sp, depth, v, n);
  const Correlation& c = CORRELATIONS[k - std::size(RESIDUALS)];
  // The MULT option has no effect on the E forms, which get unit weights inside the shells.
  correlation(c, on(it) && !normalised(c.kind), sp, depth, v, n, list);
}

}  // namespace qvx
