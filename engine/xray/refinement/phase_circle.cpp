// The phase grid, the Hendrickson-Lattman normalisation and centroid, the
// centric two-point distribution and the lack-of-closure sums.
#include "engine/xray/refinement/phase_circle.hpp"

#include <algorithm>
#include <cmath>

namespace qvx {

namespace {

// Steps below this are no usable step: they mean the 1-degree default.
constexpr R8 SMALLEST_STEP = 1e-10;
// Keeps the gradient finite where the modulus vanishes (a zero vector
// divided by it stays zero).
constexpr R8 MODULUS_FLOOR = 1e-10;
constexpr R8 TRANSLATION_UNIT = 24.0;

// One phase's contribution before the probability weight: r^2, z r/|z| or r.
template <Closure K>
C8 term(C8 z, R8 r, R8 az) {
  if constexpr (K == Closure::target) return C8(r * r, 0.0);
  else if constexpr (K == Closure::gradient) return z * (r / std::max(az, MODULUS_FLOOR));
  else return C8(r, 0.0);
}

// f instantiated for kind: the kind is fixed per call, so it stays out of the grid loops.
template <class F>
C8 by_kind(Closure kind, F f) {
  switch (kind) {
    case Closure::target: return f.template operator()<Closure::target>();
    case Closure::gradient: return f.template operator()<Closure::gradient>();
    case Closure::amplitude: break;
  }
  return f.template operator()<Closure::amplitude>();
}

// One phase of value z with probability weight u.
template <Closure K>
C8 point(const ClosureArgs& a, C8 z, R8 u) {
  const R8 az = std::abs(z);
  return term<K>(z, az - a.f, az) * u;
}

// The target carries w, the two derivatives 2w.
R8 weight(Closure kind, R8 w) { return kind == Closure::target ? w : 2.0 * w; }

template <Closure K>
C8 grid_sum(const PhaseTables& t, const ClosureArgs& a) {
  C8 s;
  for (I8 k = 0; k < t.n; ++k) {
    s += point<K>(a, a.q + a.p * C8(t.cos[k], t.sin[k]), std::exp(a.g + a.hl.exponent(t, k)));
  }
  return s;
}

template <Closure K>
C8 pair_sum(const PhaseTables& t, const ClosureArgs& a, R8 pm, C8 qm, R8 fm) {
  const R8 df = fm - a.f;
  C8 s;
  for (I8 k = 0; k < t.n; ++k) {
    const C8 z = a.q + a.p * C8(t.cos[k], t.sin[k]);
    const C8 y = qm + pm * C8(t.cos[k], -t.sin[k]);
    const R8 az = std::abs(z);
    s += term<K>(z, az + df - std::abs(y), az) * std::exp(a.g + a.hl.exponent(t, k));
  }
  return s;
}

// Translation of operator op (from 0) dotted with the indices of reflection r (from 1).
I8 translation_dot(const FriedelFrame& fr, I8 op, I8 r) {
  const I8(*m)[4] = fr.op[op];
  return m[0][3] * fr.h[r - 1] + m[1][3] * fr.k[r - 1] + m[2][3] * fr.l[r - 1];
}

}  // namespace

PhaseStep phase_step(C8 option) {
  const R8 step = option.real();
  if (!(step >= SMALLEST_STEP)) return {1.0, 360};
  return {step, static_cast<I8>(std::llround(360.0 / step))};
}

PhaseTables::PhaseTables(PhaseStep s)
    : sin_(s.n), cos_(s.n), sin2_(s.n), cos2_(s.n), step(s.step), n(s.n), sin(sin_.data()), cos(cos_.data()),
      sin2(sin2_.data()), cos2(cos2_.data()) {
  // The first point is exact so that phase 0 carries no rounding.
  if (n < 1) return;
  sin[0] = 0.0, cos[0] = 1.0, sin2[0] = 0.0, cos2[0] = 1.0;
  for (I8 k = 1; k < n; ++k) {
    const R8 phi = static_cast<R8>(k) * step;
    sin[k] = std::sin(phi * PHASE_DEGREE), cos[k] = std::cos(phi * PHASE_DEGREE);
    sin2[k] = std::sin(phi * PHASE_TWO_DEGREES), cos2[k] = std::cos(phi * PHASE_TWO_DEGREES);
  }
}

R8 log_normalisation(const PhaseTables& t, const HlCoefficients& hl) {
  R8 top = 0.0;
  for (I8 k = 0; k < t.n; ++k) top = std::max(top, hl.exponent(t, k));
  R8 s = 0.0;
  for (I8 k = 0; k < t.n; ++k) s += std::exp(hl.exponent(t, k) - top);
  return top + std::log(t.step * s);
}

C8 phase_centroid(const PhaseTables& t, const HlCoefficients& hl) {
  if (t.n < 1) return C8();
  const R8 norm = log_normalisation(t, hl);
  R8 c = 0.0, s = 0.0;
  for (I8 k = 0; k < t.n; ++k) {
    const R8 p = std::exp(hl.exponent(t, k) - norm);
    c += t.cos[k] * p, s += t.sin[k] * p;
  }
  return C8(t.step * c, t.step * s);
}

CentricPhase centric_phase(const FriedelFrame& fr, I8 r, const HlCoefficients& hl) {
  R8 phic = 0.0;
  if (fr.nsym >= 1) {
    const I8 op = (-fr.type[r - 1] - 1) % fr.nsym;
    phic = static_cast<R8>(translation_dot(fr, op, r)) * (PHASE_PI / TRANSLATION_UNIT);
  }
  return {phic, hl.a * std::cos(phic) + hl.b * std::sin(phic)};
}

R8 two_point_log_norm(R8 x) {
  const R8 m = std::abs(x);
  return m + std::log(std::exp(x - m) + std::exp(-x - m));
}

C8 two_point_centroid(const CentricPhase& c) {
  const R8 norm = two_point_log_norm(c.x);
  const R8 fom = std::exp(c.x - norm) - std::exp(-(c.x + norm));
  return C8(fom * std::cos(c.phic), fom * std::sin(c.phic));
}

C8 closure_sum(const PhaseTables& t, Closure kind, const ClosureArgs& a) {
  return weight(kind, a.w) * t.step * by_kind(kind, [&]<Closure K>() { return grid_sum<K>(t, a); });
}

C8 closure_centric(Closure kind, const ClosureArgs& a, const CentricPhase& c) {
  const C8 e(std::cos(c.phic), std::sin(c.phic));
  return weight(kind, a.w) * by_kind(kind, [&]<Closure K>() {
           return point<K>(a, a.q + a.p * e, std::exp(a.g + c.x)) + point<K>(a, a.q - a.p * e, std::exp(a.g - c.x));
         });
}

C8 friedel_sum(const PhaseTables& t, Closure kind, const ClosureArgs& a, R8 pm, C8 qm, R8 fm) {
  return weight(kind, a.w) * t.step * by_kind(kind, [&]<Closure K>() { return pair_sum<K>(t, a, pm, qm, fm); });
}

C8 mate_value(const FriedelFrame& fr, I8 mate, I8 op, C8 q) {
  const R8 phi = static_cast<R8>(translation_dot(fr, op, mate)) * (1.0 / TRANSLATION_UNIT) * (2.0 * PHASE_PI);
  const R8 c = std::cos(phi), s = std::sin(phi), d = c * c + s * s;
  return C8((c * q.real() + s * q.imag()) / d, (c * q.imag() - s * q.real()) / d);
}

}  // namespace qvx
