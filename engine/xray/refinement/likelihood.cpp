/*
 * Turns a model amplitude with its error into the mean and variance of the expected amplitude,
 * then into a likelihood value and gradient. The width e, the scaled amplitude nu and x2 =
 * (nu/e)^2 are formed first; small x2 goes to Chebyshev tables, large x2 to a limiting form. Value
 * and gradient share ml_amplitude, so both rest on the same moments. The tables sit in the shared
 * chebyshev object, which must be filled before the first call.
 */
#include "engine/xray/refinement/likelihood.hpp"

#include <cmath>

#include "engine/xray/refinement/special.hpp"

namespace qvx {

namespace {

// sqrt(pi)/2 and sqrt(2/pi) to 15 digits, as the targets have always used them.
constexpr R8 RICE = 0.886226925452759;
constexpr R8 FOLDED = 0.7978845608028645;

R8 table(I8 j, R8 x) { return cheval(chebyshev.iche[j - 1], chebyshev.rche[j - 1], che_table(j), x); }
R8 table_end(I8 j) { return -chebyshev.rche[j - 1]; }

// <F> for E > 0; x2 = (nu/E)^2.
R8 mean_of(bool acentric, R8 e, R8 nu, R8 x2) {
  if (acentric) {
    if (x2 < table_end(1)) return RICE * e * table(1, -x2);
    // Nested series in y = (e/nu)^2, tending to nu as the error vanishes; y = 0.01 gives about
    // 1.0025 nu.
    const R8 y = 1.0 / x2;
    const R8 p = 1.0 + (y / 8.0) * (1.0 + (3.0 * y / 4.0) * (1.0 + (25.0 * y / 16.0) *
                                                                  (1.0 + (49.0 * y / 20.0) * (1.0 + 27.0 * y / 8.0))));
    return nu * (1.0 + (y / 4.0) * p);
  }
  if (x2 / 2.0 < table_end(3)) return FOLDED * e * table(3, -x2 / 2.0);
  return nu;
}

// rho = (d<F>/d|Fc|)/|Fc| for E > 0; far marks the centric tail, where
// <F> = nu and the gradient takes its closed form h = rho*d/V.
R8 slope_of(bool acentric, R8 e, R8 d, R8 afc, R8 x2, bool& far) {
  far = false;
  if (acentric) {
    if (x2 < table_end(1)) return RICE * d * d / e * table(2, -x2);
    const R8 y = 1.0 / x2;
    const R8 q = 1.0 + (3.0 * y / 8.0) * (1.0 + (5.0 * y / 4.0) * (1.0 + (35.0 * y / 16.0) *
                                                                       (1.0 + (63.0 * y / 20.0) * (1.0 + 33.0 * y / 8.0))));
    return (d / afc) * (1.0 - (y / 4.0) * q);
  }
  // The slope table reaches beyond the mean's threshold (35 against 30).
  if (x2 / 2.0 < table_end(4)) return FOLDED * d * d / e * table(4, -x2 / 2.0);
  far = true;
  return d / afc;
}

struct Inputs {
  R8 e, nu, afc, x2;
};
Inputs inputs(R8 eps, C8 fc, R8 d, R8 sd) {
  Inputs in{std::sqrt(eps) * sd, d * std::abs(fc), std::abs(fc), 0.0};
  if (in.e > 0.0) in.x2 = (in.nu / in.e) * (in.nu / in.e);
  return in;
}

}  // namespace

MlAmplitude ml_amplitude(bool acentric, R8 eps, R8 so, C8 fc, R8 d, R8 sd) {
  const Inputs in = inputs(eps, fc, d, sd);
  // Without model error the mean is nu itself and the variance reduces to so^2: nu = 3 and so = 2
  // give 3 and 4.
  const R8 mean = in.e > 0.0 ? mean_of(acentric, in.e, in.nu, in.x2) : in.nu;
  return {mean, in.e * in.e + so * so + in.nu * in.nu - mean * mean};
}

R8 ml_target(bool acentric, R8 eps, R8 fo, R8 so, C8 fc, R8 d, R8 sd) {
  const MlAmplitude m = ml_amplitude(acentric, eps, so, fc, d, sd);
  const R8 r = fo - m.mean;
  return 0.5 * (r * r / m.var + std::log(m.var));
}

C8 ml_gradient(bool acentric, R8 eps, R8 fo, R8 so, C8 fc, R8 d, R8 sd) {
  const Inputs in = inputs(eps, fc, d, sd);
  if (in.e <= 0.0) {
    // Here the mean is nu, so only the squared residual depends on fc. A zero fc has no direction
    // and gets a zero gradient.
    if (std::norm(fc) > 0.0) return (d / in.afc) * (in.nu - fo) / (in.e * in.e + so * so) * fc;
    return C8();
  }
  const MlAmplitude m = ml_amplitude(acentric, eps, so, fc, d, sd);
  const R8 dev = m.mean - fo;
  bool far = false;
  const R8 rho = slope_of(acentric, in.e, d, in.afc, in.x2, far);
  // The factor d*d - mean*rho is half the slope of the variance over |Fc|. In the far tail it
  // vanishes: d = 0.5 and |Fc| = 10 give mean 5, rho 0.05 and 0.25 - 0.25 = 0.
  const R8 h = far ? rho * dev / m.var : (dev * rho + (d * d - m.mean * rho) * (1.0 - dev * dev / m.var)) / m.var;
  return h * fc;
}

void xdomlf(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  five_argument(sp, depth, v, n, ctx, [](bool ac, R8 eps, R8 fo, R8 so, C8 fc, R8 d, R8 sd) {
    return C8(ml_target(ac, eps, fo, so, fc, d, sd), 0.0);
  });
}

void xdodmlf(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  five_argument(sp, depth, v, n, ctx, [](bool ac, R8 eps, R8 fo, R8 so, C8 fc, R8 d, R8 sd) {
    return ml_gradient(ac, eps, fo, so, fc, d, sd);
  });
}

void xdomlff(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  // Fo is unused, yet still occupies its stack level, so the argument order matches MLF.
  five_argument(sp, depth, v, n, ctx, [](bool ac, R8 eps, R8, R8 so, C8 fc, R8 d, R8 sd) {
    return C8(ml_amplitude(ac, eps, so, fc, d, sd).mean, 0.0);
  });
}

void xdomlvf(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  five_argument(sp, depth, v, n, ctx, [](bool ac, R8 eps, R8, R8 so, C8 fc, R8 d, R8 sd) {
    return C8(ml_amplitude(ac, eps, so, fc, d, sd).var, 0.0);
  });
}

}  // namespace qvx
