#pragma once
// Conjugate-gradient minimisation with Powell's restarts.
//
// `zxcgr` minimises any smooth function of N reals through a callback; the
// POWEll minimiser runs the very same iteration (`cg_iterate`) with its own
// evaluation and prints. The iteration prints nothing and allocates nothing:
// all vectors live in the caller's 6N work storage
//   W[0,N) direction  W[N,2N) restart direction  W[2N,3N) restart gradient change
//   W[3N,4N) gradient at the iteration start  W[4N,5N) best point  W[5N,6N) its gradient.
//
// Return codes: 0 converged (G·G at a best or equally good point at most the
// accuracy), 129 line search abandoned, 130 direction uphill, 131 evaluation
// limit reached (the latest trial is returned, whatever its value), 132 two
// consecutive iterations failed to reduce F. After 129, 130 and 132, X, F and G
// are the best point.
//
// Values that are not numbers compare false everywhere, which the iteration
// takes as an increase of F: do not build this with -ffast-math.
#include <algorithm>
#include <cmath>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 CG_CONVERGED = 0, CG_LINE_SEARCH = 129, CG_UPHILL = 130, CG_LIMIT = 131, CG_NO_DECREASE = 132;

using CgCallback = void (*)(I8 n, R8* x, R8& f, R8* g, void* context);

// context is handed to every callback call untouched.
I8 zxcgr(CgCallback fcn, void* context, I8 n, R8 accuracy, I8 maxfn, R8 dfpred, R8* x, R8* g, R8& f, R8* w);

namespace cg_detail {
inline R8 dot(const R8* a, const R8* b, I8 n) {
  R8 s = 0.0;
  for (I8 i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}
inline void copy(R8* to, const R8* from, I8 n) { std::copy(from, from + n, to); }
}  // namespace cg_detail

// The iteration. Ev supplies the evaluation and the points where a caller may
// differ or report:
//   void evaluate(I8 n, R8 stepch, R8* x, R8& f, R8* g)   evaluation number n
//   bool at_limit(I8 n)                                   stop after evaluation n
//   R8   first_decrease(R8 g2)                            expected decrease of iteration 1
//   void assessed(R8 gnew, R8 f), best(), restored(), direction(R8 beta, R8 gama), restart(R8 beta)
template <class Ev>
I8 cg_iterate(Ev& ev, I8 N, R8 acc, R8* x, R8* g, R8& f, R8* w) {
  using namespace cg_detail;
  R8 *d = w, *drs = w + N, *grs = w + 2 * N, *g0 = w + 3 * N, *xb = w + 4 * N, *gb = w + 5 * N;
  I8 code = 0, n = 0, k = 0, kimp = 0, nb = 0, nbeg = 0, retry = -1, krs = 0;
  R8 fb = 0, g2b = 0, f0 = 0, s0 = 0, gnew = 0, g2 = 0, df = 0, lo = 0, glo = 0, stepch = 0, step = 0, bound = -1,
     curv = 0, dfpr = 0, den = 0, beta = 0;
  enum class S { Eval, Steep, Assess, Best, Converge, Limit, Update, Abandon, Begin, Trial, Move, EndSearch, Direct,
                 Restart };
  S s = S::Eval;
  for (;;) {
    switch (s) {
      case S::Eval:
        ++n;
        ev.evaluate(n, stepch, x, f, g);
        s = n == 1 ? S::Steep : S::Assess;
        break;
      case S::Steep:
        for (I8 i = 0; i < N; ++i) d[i] = -g[i];
        krs = 0;
        s = k > 0 ? S::Begin : S::Assess;
        break;
      case S::Assess:
        gnew = dot(d, g, N);
        g2 = dot(g, g, N);
        ev.assessed(gnew, f);
        if (n == 1) {
          s = S::Best;
          break;
        }
        df = f - fb;
        if (df < 0) s = S::Best;
        else if (df == 0) s = gnew / glo < -1 ? S::Converge : S::Best;
        else s = S::Limit;  // an increase, or F does not compare with Fb
        break;
      case S::Best:
        ev.best();
        fb = f, g2b = g2, nb = n;
        copy(xb, x, N);
        copy(gb, g, N);
        s = S::Converge;
        break;
      case S::Converge:
        if (g2 <= acc) return CG_CONVERGED;
        s = S::Limit;
        break;
      case S::Limit:
        if (ev.at_limit(n)) return CG_LIMIT;
        if (n == 1) {
          dfpr = ev.first_decrease(g2b);
          lo = dfpr / g2b;
          s = S::Begin;
        } else {
          s = S::Update;
        }
        break;
      case S::Update: {
        curv = (gnew - glo) / stepch;
        const R8 ww = 2 * df / stepch - gnew - glo;
        if (n > nb) {
          bound = step;
        } else {
          if (glo * gnew <= 0) bound = lo;
          lo = step, glo = gnew, stepch = -stepch;
        }
        if (df != 0) curv += 2 * ww / stepch;
        if (glo == 0) s = S::EndSearch;
        else if (n <= nbeg + 1) s = S::Trial;
        else if (std::fabs(glo / s0) <= 0.2) s = S::EndSearch;
        else s = S::Abandon;
        break;
      }
      case S::Abandon:
        if (n >= nb + 5) {
          code = CG_LINE_SEARCH;
          s = S::EndSearch;
        } else {
          s = S::Trial;
        }
        break;
      case S::Begin:
        ++k;
        f0 = f;
        copy(g0, g, N);
        s0 = dot(d, g, N);
        if (s0 >= 0) {
          code = CG_UPHILL;
          s = S::EndSearch;
          break;
        }
        glo = s0, bound = -1, nbeg = n, retry = -1;
        stepch = std::min(lo, std::fabs(dfpr / s0));
        lo = 0;
        s = S::Move;
        break;
      case S::Trial: {
        stepch = bound < -0.5 ? 9 * lo : 0.5 * (bound - lo);
        const R8 gs = glo + stepch * curv;
        if (glo * gs < 0) stepch = stepch * glo / (glo - gs);
        s = S::Move;
        break;
      }
      case S::Move: {
        step = lo + stepch;
        R8 wmax = 0;
        for (I8 i = 0; i < N; ++i) {
          x[i] = xb[i] + stepch * d[i];
          wmax = std::max(wmax, std::fabs(stepch * d[i]));
        }
        if (wmax > 0) {
          s = S::Eval;
          break;
        }
        // No trial can differ from the best point.
        if (n > nbeg + 1 || std::fabs(glo / s0) > 0.2) code = CG_LINE_SEARCH;
        s = S::EndSearch;
        break;
      }
      case S::EndSearch:
        if (n != nb) {
          ev.restored();
          f = fb;
          copy(x, xb, N);
          copy(g, gb, N);
        }
        if (code != 0) return code;
        s = S::Direct;
        break;
      case S::Direct: {
        const R8 t = dot(g, g0, N);
        beta = (g2b - t) / (glo - s0);
        if (std::fabs(beta * glo) > 0.2 * g2b && ++retry == 0) {
          s = S::Abandon;
          break;
        }
        if (f < f0) kimp = k;
        if (k >= kimp + 2) return CG_NO_DECREASE;
        dfpr = lo * s0;
        if (retry > 0) {
          s = S::Steep;
          break;
        }
        if (krs == 0 || k - krs >= N || std::fabs(t) >= 0.2 * g2b) {
          s = S::Restart;
          break;
        }
        const R8 gama = dot(g, grs, N) / den;
        const R8 u = dot(g, drs, N);
        if (std::fabs(beta * glo + gama * u) >= 0.2 * g2b) {
          s = S::Restart;
          break;
        }
        ev.direction(beta, gama);
        for (I8 i = 0; i < N; ++i) d[i] = -g[i] + beta * d[i] + gama * drs[i];
        s = S::Begin;
        break;
      }
      case S::Restart: {
        ev.restart(beta);
        den = glo - s0;
        for (I8 i = 0; i < N; ++i) {
          drs[i] = d[i];
          grs[i] = g[i] - g0[i];
          d[i] = -g[i] + beta * d[i];
        }
        krs = k;
        s = S::Begin;
        break;
      }
    }
  }
}

}  // namespace qvx
