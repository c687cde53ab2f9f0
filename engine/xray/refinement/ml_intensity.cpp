// The maximum-likelihood intensity target: case selection between the
// convolution series, the error-free distribution and the Gaussian.
#include <cmath>
#include <optional>

#include "engine/xray/refinement/bessel.hpp"
#include "engine/xray/refinement/likelihood.hpp"
#include "engine/xray/refinement/ml_targets.hpp"
#include "engine/xray/refinement/rice_series.hpp"
#include "engine/xray/refinement/special.hpp"

namespace qvx {

namespace {

constexpr R8 ROOT_HALF = 0.7071067811865475;
// 1/sqrt(2 pi) to 15 digits, as the target has always been computed.
constexpr R8 INV_ROOT_TWO_PI = 0.3989422804014322;
// Beyond these the series would need hundreds of terms or overflow.
constexpr R8 FAR_X = 250.0, FAR_X_COUPLING = 10.0, FAR_COUPLING = 250.0, FAR_K = 250.0;

// One reflection after the case selection. t is the width of the intensity
// distribution (Sigma acentric, 2 Sigma centric); p and q the series' value
// and its derivative in K when the form is the series. While pending, the
// series is still to be summed, with coupling w.
struct Case {
  MliForm form;
  bool acentric;
  R8 io, si, d, k, nu2, sig, t, x, p, q;
  R8 e;  // sqrt(eps) sd
  bool pending = false;
  R8 w = 0.0;
};

MliForm fallback(const Case& c) { return c.x < 0.0 && c.e > 0.0 ? MliForm::exact : MliForm::gauss; }

// The case selection up to the series, which it leaves pending.
Case prepare(bool acentric, R8 eps, const MliArgs& a) {
  const R8 e = std::sqrt(eps) * a.sd, sig = e * e, k = std::norm(a.fc);
  Case c{MliForm::gauss, acentric, a.io, a.si, a.d, k, a.d * a.d * k, sig, acentric ? sig : 2.0 * sig, 0.0, 0.0, 0.0, e};
  const auto series = [&](R8 w) { c.pending = true, c.w = w; };
  if ((acentric ? sig > 0.0 : e > 0.0) && a.si > 0.0) {
    c.x = a.si / c.t - a.io / a.si;
    const R8 w = a.si * a.d * a.d / ((acentric ? 1.0 : 2.0) * sig * sig), coupling = w * k;
    if ((std::fabs(c.x) > FAR_X && coupling > FAR_X_COUPLING) || coupling > FAR_COUPLING) c.form = fallback(c);
    else series(w);
  } else if (a.si == 0.0) {
    c.form = MliForm::exact;
  } else if (k > FAR_K || e == 0.0) {
    c.form = MliForm::gauss;
  } else {
    series(1.0);
  }
  return c;
}

// The form once the series is summed: a series that does not converge falls back.
void conclude(Case& c) {
  c.pending = false;
  c.form = c.p > 0.0 ? MliForm::series : fallback(c);
}

void sum_series(Case& c) {
  if (c.x <= 0.0) {
    (c.acentric ? anarg : cnarg)(c.x, c.w, c.k, c.p, c.q);
  } else {
    (c.acentric ? aparg : cparg)(c.x, c.w * ROOT_HALF, c.k, c.p, c.q);
  }
  conclude(c);
}

// Pending cases whose series take anarg or cnarg (x <= 0), or aparg or
// cparg (above x = 4, or from 0 to 4), with couplings other than 0 run two of
// a kind side by side, each with the bits it has alone: the kind's number
// (side of x times two, plus 1 for centric), or -1.
int pair_kind(const Case& c) {
  const bool negative = c.x <= 0.0, positive = c.x > 0.0 && c.w * ROOT_HALF != 0.0;
  if (!c.pending || c.w == 0.0 || c.k == 0.0 || !(negative || positive)) return -1;
  return (negative ? 0 : c.x > 4.0 ? 2 : 4) + (c.acentric ? 0 : 1);
}
void sum_series_pair(int kind, Case& c1, Case& c2) {
  using Routine = void (*)(const R8*, const R8*, const R8*, R8*, R8*);
  static constexpr Routine routines[2][2] = {{anarg_pair, cnarg_pair}, {aparg_pair, cparg_pair}};
  const bool positive = kind >= 2;
  const R8 x[2] = {c1.x, c2.x}, k[2] = {c1.k, c2.k};
  const R8 w[2] = {positive ? c1.w * ROOT_HALF : c1.w, positive ? c2.w * ROOT_HALF : c2.w};
  R8 p[2], q[2];
  routines[positive][kind % 2](x, w, k, p, q);
  c1.p = p[0], c1.q = q[0], c2.p = p[1], c2.q = q[1];
  conclude(c1);
  conclude(c2);
}

Case select(bool acentric, R8 eps, const MliArgs& a) {
  Case c = prepare(acentric, eps, a);
  if (c.pending) sum_series(c);
  return c;
}

// The Gaussian of mean t + nu^2 and variance t^2 + 2 nu^2 t, widened by si^2.
struct Gauss {
  R8 pg, r;
};
Gauss gauss_of(const Case& c) { return {c.si * c.si + (2.0 * c.nu2 + c.t) * c.t, c.io - c.t - c.nu2}; }

R8 value(const Case& c) {
  switch (c.form) {
    case MliForm::series: {
      // anarg and cnarg carry exp(-x^2/2), aparg and cparg do not.
      const R8 unscale = c.x <= 0.0 ? c.x * c.x / 2.0 : 0.0;
      const R8 norm = c.acentric ? c.sig : std::sqrt(c.si * c.t);
      return c.io * c.io / (2.0 * c.si * c.si) + c.nu2 / c.t - std::log(c.p / norm) - unscale;
    }
    case MliForm::exact: {
      if (c.acentric) {
        const R8 x = 2.0 * c.d * std::sqrt(c.k * c.io) / c.sig;
        return (c.io + c.nu2) / c.sig + std::log(INV_ROOT_TWO_PI * c.sig) - logi0(x);
      }
      const R8 y = c.d * std::sqrt(c.k) * std::sqrt(c.io) / c.sig;
      return (c.io + c.nu2) / c.t - y + 0.5 * std::log(c.io * c.sig) - std::log((1.0 + std::exp(-2.0 * y)) / 2.0);
    }
    case MliForm::gauss: break;
  }
  const Gauss g = gauss_of(c);
  return 0.5 * (std::log(g.pg) + g.r * g.r / g.pg);
}

// The derivative of the value in K = |Fc|^2.
R8 slope(const Case& c) {
  switch (c.form) {
    case MliForm::series: return c.d * c.d / c.t - c.q / c.p;
    case MliForm::exact: {
      if (c.k == 0.0) return c.d * c.d / c.t;
      const R8 root = std::sqrt(c.io * c.k), ratio = std::sqrt(c.io / c.k);
      const R8 s = c.acentric ? similar(2.0 * c.d * root / c.sig) : std::tanh(c.d * root / c.sig);
      return (c.d / c.t) * (c.d - s * ratio);
    }
    case MliForm::gauss: break;
  }
  // The width t enters the variance linearly, so it multiplies here too.
  const Gauss g = gauss_of(c);
  return c.d * c.d * (c.t - g.r - c.t * g.r * g.r / g.pg) / g.pg;
}

}  // namespace

MliForm mli_form(bool acentric, R8 eps, const MliArgs& a) { return select(acentric, eps, a).form; }
R8 mli_target(bool acentric, R8 eps, const MliArgs& a) { return value(select(acentric, eps, a)); }
C8 mli_gradient(bool acentric, R8 eps, const MliArgs& a) { return 2.0 * slope(select(acentric, eps, a)) * a.fc; }

namespace {

// A block's reflections through the target, result(case, arguments) the
// value stored. The series are summed two cases at a time, one pair for
// each kind (x below 0, from 0 to 4 or above; acentric or centric); a case
// waits for its partner, and the last of each kind goes alone.
template <class Result>
void mli_block(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx, Result result) {
  struct Held {
    C8* out;
    Case c;
    MliArgs a;
  };
  std::optional<Held> waiting[6];
  const auto store = [&](const Held& h) { *h.out = result(h.c, h.a); };
  five_argument_each(sp, depth, v, n, ctx, [&](C8* out, bool ac, R8 eps, R8 io, R8 si, C8 fc, R8 d, R8 sd) {
    Held h{out, prepare(ac, eps, {io, si, fc, d, sd}), {io, si, fc, d, sd}};
    if (const int kind = pair_kind(h.c); kind >= 0) {
      std::optional<Held>& partner = waiting[kind];
      if (!partner) {
        partner = h;
        return;
      }
      sum_series_pair(kind, partner->c, h.c);
      store(*partner);
      partner.reset();
    } else if (h.c.pending) {
      sum_series(h.c);
    }
    store(h);
  });
  for (std::optional<Held>& h : waiting)
    if (h) {
      sum_series(h->c);
      store(*h);
    }
}

}  // namespace

void xdomli(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  mli_block(sp, depth, v, n, ctx, [](const Case& c, const MliArgs&) { return C8(value(c), 0.0); });
}

void xdodmli(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  mli_block(sp, depth, v, n, ctx, [](const Case& c, const MliArgs& a) { return 2.0 * slope(c) * a.fc; });
}

}  // namespace qvx
