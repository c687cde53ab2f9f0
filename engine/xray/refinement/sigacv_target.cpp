// The restrained minus log likelihood that SIGACV minimises, as the
// minimiser's callback.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"
#include "engine/xray/reflections/xdo_work.hpp"
#include "engine/xray/refinement/bessel.hpp"
#include "engine/xray/refinement/sigmaa.hpp"
#include "engine/xray/refinement/sigmaa_shared.hpp"

namespace qvx {

SigmaaIntRecord xsigi;
SigmaaRealRecord xsigr;

namespace {

using namespace sigmaa_detail;

// What the reflections of one bin share at its sigmaA s: s^2, q = 1 - s^2,
// ln q, q^2 and 1 + s^2, so that the logarithm is taken once per bin rather
// than once per reflection. Each is computed as the per-reflection formula
// would, so the sums keep their bits.
struct BinTerms {
  R8 s, s2, q, log_q, q2, p1;
};

std::vector<BinTerms> bin_terms(const R8* sigma, I8 nbin) {
  std::vector<BinTerms> t(static_cast<std::size_t>(nbin));
  for (I8 b = 0; b < nbin; ++b) {
    const R8 s = sigma[b], s2 = s * s, q = 1.0 - s2;
    t[static_cast<std::size_t>(b)] = {s, s2, q, std::log(q), q * q, 1.0 + s2};
  }
  return t;
}

// Reflections per pass of the likelihood. Within a block the Bessel terms of
// all reflections are taken before any is summed: their long polynomial
// chains do not depend on one another, so the processor overlaps them rather
// than waiting on each in turn (about 15 % of the evaluation). The sums still
// run in reflection order, so they keep their bits.
constexpr I8 BLOCK = 128;

// One block: its binned reflections, their Bessel arguments X, the
// exponentially scaled I0(X) of the acentric ones and the figures of merit.
struct Block {
  I8 n = 0;
  I8 at[BLOCK];
  R8 x[BLOCK], i0[BLOCK], m[BLOCK];
  bool acentric[BLOCK];
};

void fill_block(const SigmaaIntRecord& r, const std::vector<BinTerms>& terms, I8 j0, Block& k) {
  k.n = 0;
  for (I8 j = j0; j < std::min(r.nref, j0 + BLOCK); ++j) {
    const I8 b = r.bins[j] - 1;
    if (b < 0) continue;
    const BinTerms& t = terms[static_cast<std::size_t>(b)];
    k.at[k.n] = j;
    k.x[k.n] = bessel_argument(r.e1[j] * r.e2[j], t.s, t.q);
    k.acentric[k.n] = r.centric[r.refl[j] - 1] > 0;
    ++k.n;
  }
  for (I8 i = 0; i < k.n; ++i) k.i0[i] = k.acentric[i] ? besei0(k.x[i]) : 0.0;
  for (I8 i = 0; i < k.n; ++i) k.m[i] = figure_of_merit(k.acentric[i], k.x[i]);
}

// Minus log likelihood of the binned reflections and its gradient per bin
// (into gl); fom receives the sum of the figures of merit.
R8 likelihood(const SigmaaIntRecord& r, const R8* sigma, I8 nbin, R8* gl, R8& fom) {
  const std::vector<BinTerms> terms = bin_terms(sigma, nbin);
  R8 e = 0.0;
  fom = 0.0;
  Block k;
  for (I8 j0 = 0; j0 < r.nref; j0 += BLOCK) {
    fill_block(r, terms, j0, k);
    for (I8 i = 0; i < k.n; ++i) {
      const I8 j = k.at[i], b = r.bins[j] - 1;
      const BinTerms& t = terms[static_cast<std::size_t>(b)];
      const R8 a = r.e1[j], bb = r.e2[j], x = k.x[i], m = k.m[i];
      const R8 base = (a * a + t.s2 * bb * bb) / t.q + t.log_q;
      const R8 c2 = k.acentric[i] ? 2.0 : 1.0;
      // ln I0(X) acentric, ln cosh(X/2) centric.
      e += k.acentric[i] ? base - (std::fabs(x) + std::log(k.i0[i])) : 0.5 * base - logch(x / 2.0);
      fom += m;
      gl[b] += c2 * (t.s * (a * a + bb * bb + t.s2 - 1.0) - a * bb * m * t.p1) / t.q2;
    }
  }
  return e;
}

// The line restraint of every bin towards the value its usable neighbours
// give; bins without reflections take that value. False after a failed
// neighbour search that returned.
bool restraint(const SigmaaIntRecord& r, R8 weight, I8 nbin, R8* sigma, R8* gr, R8& e) {
  e = 0.0;
  for (I8 b = 1; b <= nbin; ++b) {
    I8 i1 = 0, i2 = 0;
    naybrs(*r.usable, nbin, b, i1, i2);
    if (i1 == 0 || i2 == 0) return false;
    const R8 s_b = r.s[b - 1], s1 = r.s[i1 - 1], s2 = r.s[i2 - 1];
    const R8 &v1 = sigma[i1 - 1], &v2 = sigma[i2 - 1];
    R8 t = (s2 - s_b) / (s2 - s1), est = 0.0;
    // No extrapolation of a value that rises towards higher resolution.
    if (b < std::min(i1, i2) && v1 > v2) {
      est = v1;
      t = 1.0;
    } else {
      est = t * v1 + (1.0 - t) * v2;
    }
    est = std::max(SIGMAA_LOW, std::min(est, SIGMAA_HIGH));
    R8 d = 0.0;
    if (r.count[b - 1] != 0.0) d = sigma[b - 1] - est;
    else sigma[b - 1] = est;
    // An extrapolated estimate is less sure than an interpolated one.
    const R8 w = (i1 - b) * (i2 - b) > 0 ? weight / 4.0 : weight;
    e += w * d * d;
    gr[b - 1] += 2.0 * w * d;
    gr[i1 - 1] -= 2.0 * w * t * d;
    gr[i2 - 1] -= 2.0 * w * (1.0 - t) * d;
  }
  return true;
}

// The best-point record and the cycle lines.
void record(SigmaaIntRecord& r, SigmaaRealRecord& q, I8 nbin, const R8* sigma, R8 f, R8 egrad, R8 mll, R8 line,
            R8 fom) {
  ++r.counter;
  if (f < q.best_target || std::isnan(f)) {
    q.best_target = f;
    r.best_cycle = r.counter;
    std::copy(sigma, sigma + nbin, r.best_sigma);
  }
  if (!wrn_above(9) || r.counter <= 0) return;
  outln(" Cycle=" + fI(r.counter, 4) + " Target=" + fF(f, 12, 4) + " E(grad)=" + fF(egrad, 12, 4) +
        " <FOM>=" + fF(r.nref > 0 ? fom / static_cast<R8>(r.nref) : 0.0, 8, 5));
  outln("            E(MLL)=" + fF(mll, 12, 4) + " E(Line)=" + fF(line, 12, 4));
}

void xsfunc2(SigmaaIntRecord& r, SigmaaRealRecord& q, I8 nbin, R8* sigma, R8& f, R8* g, R8* gl, R8* gr) {
  for (I8 b = 0; b < nbin; ++b) sigma[b] = std::min(std::max(sigma[b], SIGMAA_LOW), SIGMAA_HIGH);
  R8 fom = 0.0, line = 0.0;
  const R8 mll = likelihood(r, sigma, nbin, gl, fom);
  if (!restraint(r, q.weight, nbin, sigma, gr, line)) {
    r.failed = true;
    f = 0.0;
    std::fill(g, g + nbin, 0.0);
    return;
  }
  f = mll + line;
  R8 g2 = 0.0;
  for (I8 b = 0; b < nbin; ++b) {
    g[b] = gl[b] + gr[b];
    // At a bound only the step back inside counts.
    if ((sigma[b] >= SIGMAA_HIGH && g[b] < 0.0) || (sigma[b] <= SIGMAA_LOW && g[b] > 0.0)) g[b] = 0.0;
    g2 += g[b] * g[b];
  }
  record(r, q, nbin, sigma, f, std::sqrt(g2 / static_cast<R8>(nbin)), mll, line, fom);
}

}  // namespace

void xsfunc(I8 nbin, R8* sigma, R8& f, R8* g, void*) {
  if (xsigi.failed) {
    f = 0.0;
    std::fill(g, g + nbin, 0.0);
    return;
  }
  XdoWork<R8> gl(nbin), gr(nbin);
  xsfunc2(xsigi, xsigr, nbin, sigma, f, g, gl.data(), gr.data());
}

}  // namespace qvx
