// The maximum-likelihood amplitude target with Hendrickson-Lattman phase
// probabilities, and the stack entries and hook of the ML targets.
#include <algorithm>
#include <cmath>

#include "engine/xray/refinement/bessel.hpp"
#include "engine/xray/refinement/ml_targets.hpp"
#include "engine/xray/refinement/special.hpp"

namespace qvx {

namespace {

// Below this a model error, a coefficient or a modulus counts as absent.
constexpr R8 ABSENT = 1e-10;
constexpr R8 ABSENT_SQUARED = 1e-20;
// A quarter turn with the engine's pi, and the tolerance of the centric
// phase test. The remainder of truncated division keeps the sign of the
// phase, so every negative phase passes the test as well.
constexpr R8 QUARTER_TURN = 1.5707963267949;
constexpr R8 CENTRIC_REMAINDER = 1e-8;

bool present(R8 c) { return std::fabs(c) >= ABSENT; }

struct Reflection {
  R8 phi, cphi, sphi, afc, var, x;
  R8 remainder;
};
Reflection reflection(R8 eps, const MlhlArgs& a) {
  Reflection r;
  r.phi = a.phase * PHASE_DEGREE;
  r.cphi = std::cos(r.phi), r.sphi = std::sin(r.phi);
  r.afc = std::abs(a.fc);
  r.var = eps * a.sd * a.sd + a.so * a.so;
  r.x = 2.0 * a.fo * a.d * r.afc / r.var;
  r.remainder = std::fmod(r.phi, QUARTER_TURN);
  return r;
}

// The model folded into the first two coefficients.
HlCoefficients folded(const MlhlArgs& a, const Reflection& r) {
  return {a.hl.a + r.x * r.cphi, a.hl.b + r.x * r.sphi, a.hl.c, a.hl.d};
}

// The signed argument of the centric two-point distribution.
R8 centric_argument(const MlhlArgs& a, const Reflection& r) {
  return a.hl.a * r.cphi + a.hl.b * r.sphi + a.fo * a.d * r.afc / r.var;
}

// (Re, Im) of the gradient from its amplitude and phase components.
C8 combined(C8 fc, R8 afc, R8 gf, R8 gphi) {
  return C8((fc.real() * gf - fc.imag() * gphi / afc) / afc, (fc.imag() * gf + fc.real() * gphi / afc) / afc);
}

}  // namespace

R8 ml_hl_epsilon(bool centric, I8 mult, bool hermitian, I8 nsym) {
  const I8 mu = std::max<I8>(mult, 1);
  if (!centric && hermitian) return static_cast<R8>(2 * nsym) / static_cast<R8>(mu);
  return static_cast<R8>(nsym / mu);
}

R8 mlhl_target(const PhaseTables& t, bool centric, R8 eps, const MlhlArgs& a) {
  if (a.sd < ABSENT) return 0.0;
  const Reflection r = reflection(eps, a);
  const R8 model = a.d * a.d * r.afc * r.afc + a.fo * a.fo;
  if (centric && r.remainder < CENTRIC_REMAINDER) {
    const R8 y = std::fabs(centric_argument(a, r));
    return model / (2.0 * r.var) - std::log((1.0 + std::exp(-2.0 * y)) / 2.0) - y;
  }
  if (present(a.hl.c) || present(a.hl.d)) return model / r.var - log_normalisation(t, folded(a, r));
  if (present(a.hl.a) || present(a.hl.b)) {
    const HlCoefficients f = folded(a, r);
    return model / r.var - logi0(std::sqrt(f.a * f.a + f.b * f.b));
  }
  // The scaled Bessel function keeps large X from overflowing.
  const R8 dev = a.fo - a.d * r.afc;
  return dev * dev / r.var - std::log(besei0(r.x));
}

C8 mlhl_gradient(const PhaseTables& t, bool centric, R8 eps, const MlhlArgs& a) {
  if (a.sd < ABSENT || std::norm(a.fc) < ABSENT_SQUARED) return C8();
  const Reflection r = reflection(eps, a);
  const R8 x2 = 2.0 * a.fo * a.d / r.var, pull = 2.0 * a.d * a.d * r.afc / r.var;
  const R8 across = a.hl.a * r.sphi - a.hl.b * r.cphi;
  if (centric && r.remainder <= CENTRIC_REMAINDER) {
    const R8 th = std::tanh(centric_argument(a, r));
    // -ln cosh y' changes with the phase by tanh y' times (A sin - B cos).
    return combined(a.fc, r.afc, (a.d * a.d * r.afc - a.fo * a.d * th) / r.var, th * across);
  }
  if (present(a.hl.c) || present(a.hl.d)) {
    const C8 m = phase_centroid(t, folded(a, r));
    return combined(a.fc, r.afc, pull - x2 * (r.cphi * m.real() + r.sphi * m.imag()),
                    x2 * r.afc * (r.sphi * m.real() - r.cphi * m.imag()));
  }
  if (present(a.hl.a) || present(a.hl.b)) {
    const HlCoefficients f = folded(a, r);
    const R8 rr = f.a * f.a + f.b * f.b;
    if (rr < ABSENT_SQUARED) return C8();
    const R8 rho = std::sqrt(rr), w = x2 * similar(rho) / rho;
    return combined(a.fc, r.afc, pull - (a.hl.a * r.cphi + a.hl.b * r.sphi + r.x) * w, across * r.afc * w);
  }
  return combined(a.fc, r.afc, 2.0 * a.d * (a.d * r.afc - similar(r.x) * a.fo) / r.var, 0.0);
}

namespace {

constexpr I8 HL_ARGS = 10;

// Runs f over the block with the grid of the item's phase step: argument j
// of position i at a[(j - 1) * n], the value into argument 1's level.
template <class F>
void ten_argument(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const XdoReflContext& ctx, F f) {
  const PhaseTables t(phase_step(option[0]));
  if (sp - HL_ARGS + 1 >= 1 && sp <= depth) {
    C8* base = v + (sp - HL_ARGS) * n;
    for (I8 i = 0; i < n; ++i) {
      const C8* a = base + i;
      const I8 r = ctx.list[i] - 1;
      const bool centric = ctx.type[r] < 1;
      const R8 eps = ml_hl_epsilon(centric, ctx.mult[r], ctx.hermitian, ctx.nsym);
      const HlCoefficients hl{a[4 * n].real(), a[5 * n].real(), a[6 * n].real(), a[7 * n].real()};
      const MlhlArgs args{a[0].real(), a[n].real(), a[2 * n].real(), a[3 * n], hl, a[8 * n].real(), a[9 * n].real()};
      base[i] = f(t, centric, eps, args);
    }
  }
  sp = sp > HL_ARGS - 1 ? sp - (HL_ARGS - 1) : 0;
}

}  // namespace

void xdomlhl(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const XdoReflContext& ctx) {
  ten_argument(sp, depth, v, n, option, ctx, [](const PhaseTables& t, bool centric, R8 eps, const MlhlArgs& a) {
    return C8(mlhl_target(t, centric, eps, a), 0.0);
  });
}

void xdodmlhl(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const XdoReflContext& ctx) {
  ten_argument(sp, depth, v, n, option, ctx, [](const PhaseTables& t, bool centric, R8 eps, const MlhlArgs& a) {
    return mlhl_gradient(t, centric, eps, a);
  });
}

}  // namespace qvx
