// The maximum-likelihood intensity target: case selection between the
// convolution series, the error-free distribution and the Gaussian.
#include <cmath>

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
// and its derivative in K when the form is the series.
struct Case {
  MliForm form;
  bool acentric;
  R8 io, si, d, k, nu2, sig, t, x, p, q;
};

// The series at x with coupling w; false when it does not converge.
bool sum_series(Case& c, R8 w) {
  if (c.x <= 0.0) {
    (c.acentric ? anarg : cnarg)(c.x, w, c.k, c.p, c.q);
  } else {
    (c.acentric ? aparg : cparg)(c.x, w * ROOT_HALF, c.k, c.p, c.q);
  }
  return c.p > 0.0;
}

Case select(bool acentric, R8 eps, const MliArgs& a) {
  const R8 e = std::sqrt(eps) * a.sd, sig = e * e, k = std::norm(a.fc);
  Case c{MliForm::gauss, acentric, a.io, a.si, a.d, k, a.d * a.d * k, sig, acentric ? sig : 2.0 * sig, 0.0, 0.0, 0.0};
  const auto fallback = [&] { return c.x < 0.0 && e > 0.0 ? MliForm::exact : MliForm::gauss; };
  if ((acentric ? sig > 0.0 : e > 0.0) && a.si > 0.0) {
    c.x = a.si / c.t - a.io / a.si;
    const R8 w = a.si * a.d * a.d / ((acentric ? 1.0 : 2.0) * sig * sig), coupling = w * k;
    if ((std::fabs(c.x) > FAR_X && coupling > FAR_X_COUPLING) || coupling > FAR_COUPLING) c.form = fallback();
    else c.form = sum_series(c, w) ? MliForm::series : fallback();
  } else if (a.si == 0.0) {
    c.form = MliForm::exact;
  } else if (k > FAR_K || e == 0.0) {
    c.form = MliForm::gauss;
  } else {
    c.form = sum_series(c, 1.0) ? MliForm::series : fallback();
  }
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

void xdomli(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  five_argument(sp, depth, v, n, ctx, [](bool ac, R8 eps, R8 io, R8 si, C8 fc, R8 d, R8 sd) {
    return C8(mli_target(ac, eps, {io, si, fc, d, sd}), 0.0);
  });
}

void xdodmli(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  five_argument(sp, depth, v, n, ctx, [](bool ac, R8 eps, R8 io, R8 si, C8 fc, R8 d, R8 sd) {
    return mli_gradient(ac, eps, {io, si, fc, d, sd});
  });
}

}  // namespace qvx
