// Damped least squares (Marquardt) of the scaling engine.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/refinement/scaling.hpp"

namespace qvx {

// Refines the free scale and B parameters by damped least-squares cycles. xsclsq evaluates a trial
// point, accepts or rejects it, and moves the damping down or up. For each step xsclsq2 sums the
// normal equations into w.m, copies them to w.a and hands them to a full, diagonal or pairwise
// solver that writes the shifts into w.delta. These stages share LsqWork: xscfixc must fill
// w.freel before xsclsq2 runs, and w.m, w.scal and w.saved must survive a rejected step because
// the next cycle solves from them again.
void xscfixc(I8 np, const I8* fixed, I8* freel, I8& nfree, bool& all_fixed) {
  nfree = 0;
  for (I8 i = 1; i <= np; ++i)
    if (fixed[i - 1] == 0) freel[nfree++] = i;
  // With np = 4 and only parameters 1 and 3 free, freel becomes 1, 3, 5. The closing np + 1 points
  // at the residual that xscderi stores behind the derivatives, so build_normal gathers it like
  // one more column.
  freel[nfree] = np + 1;
  all_fixed = nfree == 0;
}

namespace {

// Element (k, j), both from 1, of a column-major np-row matrix.
inline R8& at(R8* a, I8 np, I8 k, I8 j) { return a[(k - 1) + (j - 1) * np]; }

// col[k] += d[k] * dj for k < rows. In pairs, which the compiler turns into
// one two-wide operation each: the same products and sums, element by element.
void add_products(R8* __restrict col, const R8* __restrict d, R8 dj, I8 rows) {
  I8 k = 0;
  for (; k + 1 < rows; k += 2) {
    col[k] += d[k] * dj;
    col[k + 1] += d[k + 1] * dj;
  }
  // An odd row count leaves one element over: rows = 5 takes 0 to 3 in pairs and 4 here.
  if (k < rows) col[k] += d[k] * dj;
}

// Accumulates M over the selection and, for the full solution, normalises
// its upper triangle (right-hand side included).
void build_normal(const ScaleSets& s, const LsqControl& c, R8 tref, I8 n, const I8* sel, const R8* p,
                  const I8* fixed, I8 nfree, const ScaleFactors& f, LsqWork& w, I8& err, bool& zero) {
  // Columns stay np apart even when fewer parameters are free; only the leading nfree rows are
  // used.
  const I8 np = s.nps * s.nsets;
  for (I8 k = 1; k <= nfree; ++k)
    for (I8 j = 1; j <= nfree + 1; ++j) at(w.m, np, k, j) = 0.0;
  for (I8 i = 0; i <= np; ++i) w.delta[i] = 0.0;
  // The fit is already exact, and 1 / sqrt(tref) below would blow up. The zeroed shifts stand as
  // the step, with err still 0.
  zero = tref < 1e-12;
  if (zero) return;
  // The free derivatives of one reflection side by side, its residual last.
  std::vector<R8> d(static_cast<std::size_t>(nfree) + 1);
  for (I8 i = 0; i < n; ++i) {
    // w.delta serves as scratch here. xscderi zeroes its fixed entries, so after the solvers fill
    // the free ones no fixed parameter carries a shift.
    xscderi(sel[i], s, p, w.delta, fixed, c.fixm, f);
    for (I8 k = 0; k <= nfree; ++k) d[static_cast<std::size_t>(k)] = w.delta[w.freel[k] - 1];
    // The upper triangle and the right-hand side only: the lower triangle
    // would sum the same products.
    for (I8 j = 1; j <= nfree + 1; ++j) {
      const R8 dj = d[static_cast<std::size_t>(j - 1)];
      if (dj == 0.0) continue;
      // With nfree = 3 the columns take 1, 2, 3 and again 3 rows; the cap keeps the squared
      // residual out of the matrix.
      add_products(&at(w.m, np, 1, j), d.data(), dj, std::min(j, nfree));
    }
  }
  // Must precede the normalisation, which touches the upper triangle only. solve_pairs reads both
  // off-diagonal elements; solve_full reads the upper one alone.
  for (I8 j = 1; j <= nfree; ++j)
    for (I8 k = j + 1; k <= nfree; ++k) at(w.m, np, k, j) = at(w.m, np, j, k);
  if (c.diag == 1 || c.diag == 2) return;
  for (I8 k = 1; k <= nfree; ++k) {
    const R8 dk = at(w.m, np, k, k);
    // The diagonal is a sum of squares, so it is zero when no selected reflection depends on this
    // parameter.
    if (dk <= 0.0) {
      err = 1;
      w.scal[k - 1] = 0.0;
    } else {
      w.scal[k - 1] = 1.0 / std::sqrt(dk);
    }
  }
  w.scal[nfree] = 1.0 / std::sqrt(tref);
  // The diagonal is left as it was, since solve_full puts 1 + lambda there itself.
  for (I8 j = 2; j <= nfree + 1; ++j)
    for (I8 k = 1; k < j && k <= nfree; ++k) at(w.m, np, k, j) *= w.scal[k - 1] * w.scal[j - 1];
}

void solve_diag(I8 np, I8 nfree, R8 lambda, LsqWork& w, I8& err) {
  for (I8 k = 1; k <= nfree; ++k) {
    const R8 d = at(w.a, np, k, k) + lambda;
    // In this mode build_normal returns before setting w.scal, so it holds the damped pivots
    // instead of normalising factors.
    w.scal[k - 1] = d;
    if (d <= 1e-12) err = 1;
    else w.delta[w.freel[k - 1] - 1] = at(w.a, np, k, nfree + 1) / d;
  }
}

void solve_pairs(I8 np, I8 nfree, R8 lambda, LsqWork& w, I8& err) {
  const I8 rhs = nfree + 1;
  I8 k = 1;
  for (; k + 1 <= nfree; k += 2) {
    const R8 a11 = at(w.a, np, k, k), a22 = at(w.a, np, k + 1, k + 1);
    const R8 a12 = at(w.a, np, k, k + 1), a21 = at(w.a, np, k + 1, k);
    // Cramer's rule with lambda added to the determinant: damping shortens both shifts of the pair
    // by the same factor and keeps their ratio.
    const R8 d = a11 * a22 + lambda - a21 * a12;
    w.scal[k - 1] = d;
    if (d <= 1e-12) {
      err = 1;
      continue;
    }
    const R8 b1 = at(w.a, np, k, rhs), b2 = at(w.a, np, k + 1, rhs);
    w.delta[w.freel[k - 1] - 1] = (a22 * b1 - a12 * b2) / d;
    w.delta[w.freel[k] - 1] = (a11 * b2 - a21 * b1) / d;
  }
  // Pairs follow the free list, not the data sets. Free parameters 1, 2 and 4 give the pair (1, 2)
  // and leave 4 to be solved alone.
  if (k == nfree) w.delta[w.freel[k - 1] - 1] = at(w.a, np, k, rhs) / (at(w.a, np, k, k) + lambda);
}

// Gaussian elimination without pivoting of the normalised symmetric system
// held in the upper triangle; a pivot not above 1e-12 is an ill matrix.
void solve_full(I8 np, I8 nfree, R8 lambda, LsqWork& w, I8& err) {
  const I8 n = nfree, rhs = nfree + 1;
  std::vector<R8> g(static_cast<std::size_t>(n * (n + 1)));
  auto e = [&](I8 k, I8 j) -> R8& { return g[(k - 1) + (j - 1) * n]; };
  for (I8 k = 1; k <= n; ++k) {
    // The part below the diagonal is mirrored from above, because the stored lower triangle was
    // never normalised.
    for (I8 j = 1; j <= n; ++j) e(k, j) = k <= j ? at(w.a, np, k, j) : at(w.a, np, j, k);
    // The normalised diagonal is 1, so lambda acts relative to each parameter's own curvature,
    // whatever the units of K and B.
    e(k, k) = 1.0 + lambda;
    e(k, n + 1) = at(w.a, np, k, rhs);
  }
  std::vector<bool> bad(static_cast<std::size_t>(n) + 1, false);
  for (I8 k = 1; k <= n; ++k) {
    const R8 piv = e(k, k);
    // A bad pivot leaves its x at 0 and the elimination goes on; err then makes xsclsq drop the
    // whole step.
    if (piv <= 1e-12) {
      err = 1;
      bad[k] = true;
      continue;
    }
    for (I8 i = k + 1; i <= n; ++i) {
      const R8 r = e(i, k) / piv;
      if (r == 0.0) continue;
      for (I8 j = k; j <= n + 1; ++j) e(i, j) -= r * e(k, j);
    }
  }
  std::vector<R8> x(static_cast<std::size_t>(n) + 1, 0.0);
  for (I8 k = n; k >= 1; --k) {
    if (bad[k]) continue;
    R8 sum = e(k, n + 1);
    for (I8 j = k + 1; j <= n; ++j) sum -= e(k, j) * x[j];
    x[k] = sum / e(k, k);
  }
  // Undoes the normalisation: the row factor returns the parameter's units and w.scal[n] takes out
  // the 1 / sqrt(tref) put on the right-hand side.
  for (I8 k = 1; k <= n; ++k) w.delta[w.freel[k - 1] - 1] = x[k] * w.scal[k - 1] / w.scal[n];
}

}  // namespace

void xsclsq2(const ScaleSets& s, const LsqControl& c, R8 tref, I8 state, R8 lambda, I8 n, const I8* sel,
             const R8* p, const I8* fixed, I8 nfree, const ScaleFactors& f, LsqWork& w, I8& err) {
  const I8 np = s.nps * s.nsets;
  err = 0;
  if (state >= 0) {
    bool zero = false;
    build_normal(s, c, tref, n, sel, p, fixed, nfree, f, w, err, zero);
    // Leaves before solving: either the shifts are already zero, or a parameter has no usable
    // normalising factor.
    if (zero || err != 0) return;
  }
  for (I8 j = 1; j <= nfree + 1; ++j)
    for (I8 k = 1; k <= nfree; ++k) at(w.a, np, k, j) = at(w.m, np, k, j);
  if (c.diag == 1) solve_diag(np, nfree, lambda, w, err);
  else if (c.diag == 2) solve_pairs(np, nfree, lambda, w, err);
  else solve_full(np, nfree, lambda, w, err);
}

namespace {

// The pair of figures by which a trial point is compared with the reference point.
struct Judged {
  R8 t, r;
};

Judged judged(const ScaleStats& st, const ScaleFactors& f, bool tlow) {
  if (f.resk <= 1e-6) return {st.t, st.r};
  if (tlow) return {st.tlow, st.rlow};
  // Both targets share one denominator and add up to a total. The R values have their own, so 0.20
  // and 0.30 give 0.50, a figure for comparison and not an overall R-factor.
  return {st.tlow + st.thigh, st.rlow + st.rhigh};
}

std::string stat_line(std::string_view what, R8 t, R8 ffk, R8 r) {
  return " XSCLSQ: " + std::string(what) + fF(t, 8, 4) + "  Scale= " + fF(ffk, 8, 3) + "  R-factor= " +
         fF(r, 8, 4);
}

void report(const ScaleSets& s, const LsqControl& c, I8 cycle, R8 lambda, const ScaleStats& st,
            const ScaleFactors& f, const R8* p, const R8* delta) {
  if (timer.wrnlev < c.report) return;
  outln(" XSCLSQ: ---------------------- Cycle " + fI(cycle, 3) + "  " + fF(lambda, 8, 4) +
        " ----------------------");
  outln(stat_line("Target=", st.t, f.ffk, st.r));
  if (f.resk > 1e-6) {
    outln(stat_line("T-low =", st.tlow, f.ffk1, st.rlow));
    outln(stat_line("T-high=", st.thigh, f.ffk2, st.rhigh));
  }
  for (I8 j = 0; j < s.nsets; ++j) {
    const I8 n = s.set_number != nullptr ? s.set_number[j] : j + 1;
    const R8* b = p + j * s.nps;
    // Set numbers count from 1, so set 3 takes characters 12 to 17.
    const std::string_view label = s.labels != nullptr ? std::string_view(s.labels + (n - 1) * 6, 6) : "";
    const std::string head = " XSCLSQ: set" + fI(n, 2) + " " + fA(label, 6) +
                             "  kscal=" + fF(b[0], 8, 3);
    if (!s.aniso) {
      outln(head + "  bscal=" + fF(b[1], 8, 2) + "     " + fF(delta[j * s.nps], 8, 3) +
            fF(delta[j * s.nps + 1], 8, 2));
      continue;
    }
    outln(head + "  bscal_tensor=");
    static const char* const names[6] = {" B11=", " B22=", " B33=", " B12=", " B13=", " B23="};
    std::string line = " XSCLSQ:";
    for (int i = 0; i < 6; ++i) line += names[i] + fF(b[i + 1], 6, 2);
    outln(line);
  }
}

// Evaluates the scales and statistics at p; false on zero sums.
bool evaluate(const ScaleSets& s, I8 n, const I8* sel, const R8* p, ScaleFactors& f, ScaleSums& sums,
              ScaleStats& st, I8& err, ScaleAmplitudes* amps) {
  xscamps(s, p, n, sel, amps);
  xscffko(amps, n, f, sums, err);
  // On failure st keeps the statistics of the previous point.
  if (err != 0) return false;
  // A fixed overall scale also replaces both range scales, and must do so before xsctarg uses
  // them.
  if (!f.ffk_free) f.ffk1 = f.ffk2 = f.ffk;
  st = xsctarg(amps, n, f, sums);
  return true;
}

// Restrictions, limits and uniform values of a new trial point.
void constrain(const ScaleSets& s, const LsqControl& c, R8* p, const I8* fixed) {
  const I8 np = s.nps * s.nsets;
  // Restrictions come first, so the limits have the last word on each free value.
  if (s.aniso) xscrstrc(s.restriction, s.nsets, s.target, s.nps, p, s.rlen, s.rcos, s.iso_part);
  for (I8 i = 0; i < np; ++i) {
    if (fixed[i] != 0) continue;
    if (i % s.nps == 0) {
      if (p[i] < c.ksmin) p[i] = c.ksmin;
    } else if (p[i] < c.bmin) {
      p[i] = c.bmin;
    } else if (p[i] > c.bmax) {
      p[i] = c.bmax;
    }
  }
  if (c.fixm != 3 && c.fixm != 4) return;
  bool first = true;
  R8 value = 0;
  // The first free entry of the kind sets the value for the rest: with fixm = 3, free K values 1.0
  // and 1.2 both become 1.0.
  for (I8 i = 0; i < np; ++i) {
    if (fixed[i] != 0 || (i % s.nps == 0) != (c.fixm == 3)) continue;
    if (first) value = p[i];
    else p[i] = value;
    first = false;
  }
}

bool converged(const LsqControl& c, I8 cycle, const R8* p, const I8* fixed, const R8* delta, I8 np, Judged now,
               Judged ref) {
  bool big = false;
  // Shifts are judged relative to their parameter; the 1e-6 keeps a parameter of zero from
  // dividing by zero. With eps = 0.001, a shift of 0.005 on 10 is small.
  for (I8 i = 0; i < np && !big; ++i)
    big = fixed[i] == 0 && std::abs(delta[i]) / (std::abs(p[i]) + 1e-6) >= c.eps;
  if (!big) return true;
  if (now.t < 1e-6 || now.r < c.eps) return true;
  if (cycle == 1) return false;
  // A small change in either figure is enough, whether it is a rise or a drop.
  return std::abs(now.r - ref.r) / ref.r < c.eps || std::abs(now.t - ref.t) / ref.t < c.eps;
}

}  // namespace

void xsclsq(const ScaleSets& s, const LsqControl& c, I8 n, const I8* sel, R8* p, const I8* fixed,
            ScaleFactors& f, LsqWork& w, I8& err, I8& stop) {
  const I8 np = s.nps * s.nsets;
  for (I8 i = 0; i < np; ++i) w.saved[i] = p[i];
  for (I8 i = 0; i <= np; ++i) w.delta[i] = 0.0;
  err = 0;
  stop = XSC_CONVERGED;
  ScaleSums sums;
  ScaleStats st;
  if (!evaluate(s, n, sel, p, f, sums, st, err, w.amps)) {
    stop = XSC_NODATA;
    return;
  }
  R8 lambda = 0.01;
  I8 state = 0;
  report(s, c, 0, lambda, st, f, p, w.delta);
  Judged ref{0, 0};
  bool done = false;
  for (I8 cycle = 1; cycle <= c.ncyc && !done && err == 0; ++cycle) {
    // The body is a lambda so that a return ends just this cycle; the loop condition then looks at
    // done and err.
    [&] {
      // After a rejection the reference figures and w.saved stay at the last accepted point.
      if (state >= 0) {
        ref = judged(st, f, c.tlow);
        for (I8 i = 0; i < np; ++i)
          if (fixed[i] == 0) w.saved[i] = p[i];
      }
      I8 nfree = 0;
      bool all_fixed = false;
      xscfixc(np, fixed, w.freel, nfree, all_fixed);
      if (all_fixed) {
        err = 1;
        stop = XSC_FIXED;
        return;
      }
      xsclsq2(s, c, ref.t, state, lambda, n, sel, p, fixed, nfree, f, w, err);
      if (err != 0) {
        stop = XSC_ILL;
        return;
      }
      // Steps start from w.saved, since after a rejection p still holds the refused trial.
      for (I8 i = 0; i < np; ++i)
        if (fixed[i] == 0) p[i] = w.saved[i] + w.delta[i];
      // Must come before evaluate, so that scales and statistics belong to the constrained point.
      constrain(s, c, p, fixed);
      if (!evaluate(s, n, sel, p, f, sums, st, err, w.amps)) {
        stop = XSC_NODATA;
        return;
      }
      report(s, c, cycle, lambda, st, f, p, w.delta);
      const Judged now = judged(st, f, c.tlow);
      done = converged(c, cycle, p, fixed, w.delta, np, now, ref);
      if (done) return;
      // An improvement in either the target or the R-factor accepts the step.
      if (now.t < ref.t || now.r < ref.r) {
        state = 1;
        if (lambda > 1e-6) lambda *= 0.1;
        return;
      }
      // From 0.01, successive rejections give 0.1, 1, 10 and 100; the next one exceeds the limit
      // and goes on to the line search.
      lambda *= 10.0;
      state = -1;
      if (lambda <= 100.0) return;
      lambda = 100.0;
      // The search starts at a quarter step and ends once the fraction is down to eps, so such an
      // eps leaves it no room.
      if (c.eps >= 0.25) {
        err = 1;
        stop = XSC_DIVERGE;
        return;
      }
      // Line search back along the rejected step.
      for (R8 fac = 0.25;;) {
        for (I8 i = 0; i < np; ++i)
          if (fixed[i] == 0) p[i] = w.saved[i] + fac * w.delta[i];
        if (!evaluate(s, n, sel, p, f, sums, st, err, w.amps)) {
          stop = XSC_NODATA;
          return;
        }
        const Judged t = judged(st, f, c.tlow);
        if (t.t < ref.t || t.r < ref.r) return;
        // With eps = 0.001 the fractions tried are 0.25, 0.0625, about 0.0156 and 0.0039; the
        // next, about 0.00098, ends the search as diverged.
        fac *= 0.25;
        if (fac <= c.eps) {
          err = 1;
          stop = XSC_DIVERGE;
          return;
        }
      }
    }();
    // Applies on the last permitted cycle; after an error the stop code already set is kept.
    if (cycle + 1 > c.ncyc && err == 0) stop = XSC_CYCLES;
  }
}

}  // namespace qvx
