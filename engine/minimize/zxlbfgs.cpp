#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/minimize/lbfgs.hpp"

// The reference BLAS (Fortran interface, 4-byte integers).
extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);
}

namespace qvx {

Lbfgsd lbfgsd;
Lbfgsi lbfgsi;
Lbfgsl lbfgsl;

void reset_line_search() {
  lbfgsd = Lbfgsd{};
  lbfgsi = Lbfgsi{};
  lbfgsl = Lbfgsl{};
}

namespace {

constexpr R8 FTOL = 0.0001;
constexpr R8 XTRAPF = 4.0;  // the next step before bracketing: at most 4 times the last interval
constexpr R8 P66 = 0.66, P5 = 0.5;
// 0.66 as a single-precision constant, widened: the safeguard of a bracketed step.
constexpr R8 SAFEGUARD = static_cast<R8>(0.66f);

int blas_n(I8 n) { return static_cast<int>(std::min<I8>(n, INT_MAX)); }

R8 dot(I8 n, const R8* x, const R8* y) {
  const int nn = blas_n(n), one = 1;
  return ddot_(&nn, x, &one, y, &one);
}

// y += a x
void axpy(I8 n, R8 a, const R8* x, R8* y) {
  const int nn = blas_n(n), one = 1;
  daxpy_(&nn, &a, x, &one, y, &one);
}

// The minimiser of the cubic through (u, fu, du), (v, fv, dv), found from
// the side of u, as the four cases of mcstep write it; gamma is negated when
// `negate` holds and floor clamps the discriminant at 0 (case 3 only).
R8 cubic_gamma(R8 theta, R8 du, R8 dv, bool negate, bool floor) {
  const R8 s = std::max({std::fabs(theta), std::fabs(du), std::fabs(dv)});
  R8 disc = (theta / s) * (theta / s) - (du / s) * (dv / s);
  if (floor) disc = std::max(0.0, disc);
  const R8 gamma = s * std::sqrt(disc);
  return negate ? -gamma : gamma;
}

const char* search_end(I8 info) {
  switch (info) {
    case 0: return " %LBFGS-ERR: Coding error - improper input parameters";
    case 2: return " LBFGS: interval of uncertainty equals machine precision";
    case 3: return " LBFGS: maximum number of function evaluations reached";
    case 4: return " LBFGS: step size has reached lower bound";
    case 5: return " LBFGS: step size has reached upper bound";
    default: return " LBFGS: rounding errors prevent further progress";
  }
}

// Interval limits of the next step, then the trial point X = WA + stp S.
void next_trial(I8 n, R8* x, const R8* s, R8& stp, R8 xtol, I8 maxfev, I8 nfev, const R8* wa) {
  Lbfgsd& d = lbfgsd;
  const bool brackt = lbfgsl.brackt;
  stp = std::min(std::max(stp, d.stpmin), d.stpmax);
  // An end that is bound to come: stop at the best step so far.
  if ((brackt && (stp <= d.stmin || stp >= d.stmax)) || nfev >= maxfev - 1 || lbfgsi.infoc == 0 ||
      (brackt && d.stmax - d.stmin <= xtol * d.stmax))
    stp = d.stx;
  for (I8 j = 0; j < n; ++j) x[j] = wa[j] + stp * s[j];
}

void set_interval(R8 stp) {
  Lbfgsd& d = lbfgsd;
  if (lbfgsl.brackt) {
    d.stmin = std::min(d.stx, d.sty);
    d.stmax = std::max(d.stx, d.sty);
  } else {
    d.stmin = d.stx;
    d.stmax = stp + XTRAPF * (stp - d.stx);
  }
}

// First entry: checks, the start slope, the interval at step 0.
bool start_search(I8 n, const R8* x, R8 f, const R8* g, const R8* s, R8 stp, R8 ftol, R8 xtol, I8 maxfev, I8& nfev,
                  R8* wa) {
  Lbfgsd& d = lbfgsd;
  lbfgsi.infoc = 1;
  if (n <= 0 || stp <= 0 || ftol < 0 || d.gtol < 0 || xtol < 0 || d.stpmin < 0 || d.stpmax < d.stpmin || maxfev <= 0)
    return false;
  d.dginit = dot(n, g, s);
  if (d.dginit >= 0) {
    unitln(printunit(), "");
    unitln(printunit(), " The search direction is not a descent direction");
    return false;
  }
  lbfgsl.brackt = false;
  lbfgsl.stage1 = true;
  nfev = 0;
  d.finit = f;
  d.dgtest = ftol * d.dginit;
  d.width = d.stpmax - d.stpmin;
  d.width1 = 2 * d.width;
  std::copy(x, x + n, wa);
  d.stx = d.sty = 0;
  d.fx = d.fy = d.finit;
  d.dgx = d.dgy = d.dginit;
  set_interval(stp);
  return true;
}

// The tests after an evaluation, each later one overriding an earlier one.
I8 search_test(R8 f, R8 stp, R8 xtol, I8 maxfev, I8 nfev) {
  const Lbfgsd& d = lbfgsd;
  const bool brackt = lbfgsl.brackt;
  I8 info = 0;
  if ((brackt && (stp <= d.stmin || stp >= d.stmax)) || lbfgsi.infoc == 0) info = 6;
  if (stp == d.stpmax && f <= d.ftest1 && d.dg <= d.dgtest) info = 5;
  if (stp == d.stpmin && (f > d.ftest1 || d.dg >= d.dgtest)) info = 4;
  if (nfev >= maxfev) info = 3;
  if (brackt && d.stmax - d.stmin <= xtol * d.stmax) info = 2;
  if (f <= d.ftest1 && std::fabs(d.dg) <= d.gtol * (-d.dginit)) info = 1;
  return info;
}

// The next step from the latest evaluation: while the first stage lasts and
// the trial lies above the decrease line but below the best value, on the
// function less the line, so that the step does not stop at a point that
// fails the sufficient-decrease condition.
void update_step(R8 f, R8& stp) {
  Lbfgsd& d = lbfgsd;
  Lbfgsl& l = lbfgsl;
  if (l.stage1 && f <= d.ftest1 && d.dg >= std::min(FTOL, d.gtol) * d.dginit) l.stage1 = false;
  if (l.stage1 && f <= d.fx && f > d.ftest1) {
    R8 fxm = d.fx - d.stx * d.dgtest, fym = d.fy - d.sty * d.dgtest;
    R8 dgxm = d.dgx - d.dgtest, dgym = d.dgy - d.dgtest;
    const R8 fm = f - stp * d.dgtest, dgm = d.dg - d.dgtest;
    mcstep(d.stx, fxm, dgxm, d.sty, fym, dgym, stp, fm, dgm, l.brackt, d.stmin, d.stmax, lbfgsi.infoc);
    d.fx = fxm + d.stx * d.dgtest;
    d.fy = fym + d.sty * d.dgtest;
    d.dgx = dgxm + d.dgtest;
    d.dgy = dgym + d.dgtest;
  } else {
    mcstep(d.stx, d.fx, d.dgx, d.sty, d.fy, d.dgy, stp, f, d.dg, l.brackt, d.stmin, d.stmax, lbfgsi.infoc);
  }
  // Force a bisection when the interval did not shrink enough.
  if (l.brackt) {
    if (std::fabs(d.sty - d.stx) >= P66 * d.width1) stp = d.stx + P5 * (d.sty - d.stx);
    d.width1 = d.width;
    d.width = std::fabs(d.sty - d.stx);
  }
  set_interval(stp);
}

// The two-loop recursion: the new direction into the step block at point.
void new_direction(I8 n, I8 m, I8 iter, I8 point, const R8* g, R8* diag, R8* w) {
  R8 *rho = w + n, *alpha = w + n + m, *steps = w + n + 2 * m, *changes = steps + n * m;
  const I8 bound = std::min(iter - 1, m);
  const I8 newest = (point + m - 1) % m;
  const R8 ys = dot(n, changes + newest * n, steps + newest * n);
  const R8 yy = dot(n, changes + newest * n, changes + newest * n);
  std::fill(diag, diag + n, ys / yy);
  rho[newest] = 1.0 / ys;
  R8* q = w;
  for (I8 i = 0; i < n; ++i) q[i] = -g[i];
  I8 cp = point;
  for (I8 k = 0; k < bound; ++k) {
    cp = (cp + m - 1) % m;
    alpha[cp] = rho[cp] * dot(n, steps + cp * n, q);
    axpy(n, -alpha[cp], changes + cp * n, q);
  }
  for (I8 i = 0; i < n; ++i) q[i] *= diag[i];
  for (I8 k = 0; k < bound; ++k) {
    const R8 beta = rho[cp] * dot(n, changes + cp * n, q);
    axpy(n, alpha[cp] - beta, steps + cp * n, q);
    cp = (cp + 1) % m;
  }
  std::copy(q, q + n, steps + point * n);
}

}  // namespace

void mcstep(R8& stx, R8& fx, R8& dx, R8& sty, R8& fy, R8& dy, R8& stp, R8 fp, R8 dp, bool& brackt, R8 stpmin,
            R8 stpmax, I8& info) {
  info = 0;
  if ((brackt && (stp <= std::min(stx, sty) || stp >= std::max(stx, sty))) || dx * (stp - stx) >= 0 ||
      stpmax < stpmin)
    return;
  const R8 sgnd = dp * (dx / std::fabs(dx));
  const R8 theta = 3 * (fx - fp) / (stp - stx) + dx + dp;
  bool bound = false;
  R8 stpf = 0;
  if (fp > fx) {
    // A higher value: the minimum is bracketed.
    info = 1;
    bound = true;
    const R8 gamma = cubic_gamma(theta, dx, dp, stp < stx, false);
    const R8 p = (gamma - dx) + theta, q = ((gamma - dx) + gamma) + dp;
    const R8 stpc = stx + (p / q) * (stp - stx);
    const R8 stpq = stx + ((dx / ((fx - fp) / (stp - stx) + dx)) / 2) * (stp - stx);
    stpf = std::fabs(stpc - stx) < std::fabs(stpq - stx) ? stpc : stpc + (stpq - stpc) / 2;
    brackt = true;
  } else if (sgnd < 0) {
    // Lower value, slopes of opposite sign: bracketed.
    info = 2;
    const R8 gamma = cubic_gamma(theta, dx, dp, stp > stx, false);
    const R8 p = (gamma - dp) + theta, q = ((gamma - dp) + gamma) + dx;
    const R8 stpc = stp + (p / q) * (stx - stp);
    const R8 stpq = stp + (dp / (dp - dx)) * (stx - stp);
    stpf = std::fabs(stpc - stp) > std::fabs(stpq - stp) ? stpc : stpq;
    brackt = true;
  } else if (std::fabs(dp) < std::fabs(dx)) {
    // Lower value, same slope sign, the slope decreasing in magnitude.
    info = 3;
    bound = true;
    const R8 gamma = cubic_gamma(theta, dx, dp, stp > stx, true);
    const R8 p = (gamma - dp) + theta, q = (gamma + (dx - dp)) + gamma;
    const R8 r = p / q;
    R8 stpc = stp > stx ? stpmax : stpmin;
    if (r < 0 && gamma != 0) stpc = stp + r * (stx - stp);
    const R8 stpq = stp + (dp / (dp - dx)) * (stx - stp);
    const bool cubic_nearer = std::fabs(stp - stpc) < std::fabs(stp - stpq);
    const bool cubic_farther = std::fabs(stp - stpc) > std::fabs(stp - stpq);
    stpf = (brackt ? cubic_nearer : cubic_farther) ? stpc : stpq;
  } else {
    // Lower value, same slope sign, the slope not decreasing in magnitude.
    info = 4;
    if (brackt) {
      const R8 theta2 = 3 * (fp - fy) / (sty - stp) + dy + dp;
      const R8 gamma = cubic_gamma(theta2, dy, dp, stp > sty, false);
      const R8 p = (gamma - dp) + theta2, q = ((gamma - dp) + gamma) + dy;
      stpf = stp + (p / q) * (sty - stp);
    } else {
      stpf = stp > stx ? stpmax : stpmin;
    }
  }
  if (fp > fx) {
    sty = stp, fy = fp, dy = dp;
  } else {
    if (sgnd < 0) sty = stx, fy = fx, dy = dx;
    stx = stp, fx = fp, dx = dp;
  }
  stpf = std::max(stpmin, std::min(stpmax, stpf));
  stp = stpf;
  if (brackt && bound) {
    const R8 limit = stx + SAFEGUARD * (sty - stx);
    stp = sty > stx ? std::min(limit, stp) : std::max(limit, stp);
  }
}

void mcsrch(I8 n, R8* x, R8 f, const R8* g, const R8* s, R8& stp, R8 ftol, R8 xtol, I8 maxfev, I8& info, I8& nfev,
            R8* wa) {
  Lbfgsd& d = lbfgsd;
  if (info != -1) {
    info = 0;
    if (!start_search(n, x, f, g, s, stp, ftol, xtol, maxfev, nfev, wa)) return;
  } else {
    ++nfev;
    d.dg = dot(n, g, s);
    d.ftest1 = d.finit + stp * d.dgtest;
    info = search_test(f, stp, xtol, maxfev, nfev);
    if (info != 0) return;
    update_step(f, stp);
  }
  next_trial(n, x, s, stp, xtol, maxfev, nfev, wa);
  info = -1;
}

void zxlbfgs(LbfgsCallback fcn, void* context, I8 n, I8 m, R8* x, R8* g, R8& f, R8* diag, I8 iprint, R8 eps,
             I8 maxiter, R8* w, R8* xbest, I8 maxfev) {
  lbfgsd.gtol = 0.9;
  lbfgsd.stpmin = 1e-20;
  lbfgsd.stpmax = 1e20;
  if (n < 1 || m < 1) {
    outln(" %LBFGS-ERR: Coding Error - improper input parameters");
    return;
  }
  // The engine's machine precision: the interval may shrink to its resolution.
  constexpr R8 XTOL = std::numeric_limits<R8>::epsilon();
  fcn(n, x, f, g, 0, false, context);
  const R8 f0 = f;
  std::copy(x, x + n, xbest);
  std::fill(diag, diag + n, 1.0);
  R8* steps = w + n + 2 * m;
  R8* changes = steps + n * m;
  for (I8 i = 0; i < n; ++i) steps[i] = -g[i] * diag[i];
  const R8 stp1 = 1.0 / std::sqrt(dot(n, g, g));
  I8 point = 0, iter = 0;
  for (;;) {
    ++iter;
    if (iter > 1) new_direction(n, m, iter, point, g, diag, w);
    R8 stp = iter == 1 ? stp1 : 1.0;
    std::copy(g, g + n, w);
    I8 info = 0, nfev = 0;
    R8* s = steps + point * n;
    for (;;) {
      mcsrch(n, x, f, g, s, stp, FTOL, XTOL, maxfev, info, nfev, diag);
      if (info != -1) break;
      fcn(n, x, f, g, iter, false, context);
    }
    if (iprint > 0 && iter % iprint == 0) fcn(n, x, f, g, iter, true, context);
    if (info != 1) {
      outln(" LBFGS: Line search terminated");
      outln(search_end(info));
      return;
    }
    R8* y = changes + point * n;
    for (I8 i = 0; i < n; ++i) {
      s[i] *= stp;
      y[i] = g[i] - w[i];
    }
    point = (point + 1) % m;
    const R8 gnorm = std::sqrt(dot(n, g, g));
    const R8 xnorm = std::max(1.0, std::sqrt(dot(n, x, x)));
    const bool converged = gnorm / xnorm <= eps;
    if (f < f0) std::copy(x, x + n, xbest);
    if (iter >= maxiter) {
      outln(" LBFGS: normal termination - NSTEP limit reached");
      return;
    }
    if (converged) {
      outln(" LBFGS: normal termination - gradient converged");
      return;
    }
  }
}

}  // namespace qvx
