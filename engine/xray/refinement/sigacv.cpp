// SIGACV: sigmaA of all bins at once, by conjugate gradients on the
// likelihood with a line restraint between neighbour bins.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/symbols.hpp"
#include "engine/minimize/cg.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_work.hpp"
#include "engine/xray/refinement/sigmaa.hpp"
#include "engine/xray/refinement/sigmaa_shared.hpp"

namespace qvx {

namespace {

using namespace sigmaa_detail;

constexpr std::string_view DASHES = " --------------------------------------------------------------";

// The arrays of one SIGACV call; bins are indexed from 0 here.
struct Work {
  Work(I8 nref, I8 nbin)
      : bin(nref), e1(nref), e2(nref), refl(nref), count(nbin), s(nbin), sigma(nbin), start(nbin), best(nbin),
        usable(static_cast<std::size_t>(nbin)) {}
  XdoWork<I8> bin;
  XdoWork<R8> e1, e2;
  XdoWork<I8> refl;
  XdoWork<R8> count, s, sigma, start, best;
  std::vector<bool> usable;
};

// The arguments, the start values from the correlation of the squared
// arguments and the mean s^2/4 of every bin; a bin is usable as a neighbour
// with more than 3 reflections and a positive correlation. The overall sums
// come back for the banner.
Sums gather(Work& wk, I8 n, const I8* list, const C8* a1, const C8* a2, const BinFrame& fr) {
  std::vector<Sums> bins(static_cast<std::size_t>(fr.nbin));
  std::vector<R8> s2(static_cast<std::size_t>(fr.nbin));
  Sums all;
  for (I8 j = 0; j < n; ++j) {
    const I8 b = wk.bin[j] - 1;
    if (b < 0) continue;
    s2[static_cast<std::size_t>(b)] += s_squared(list[j], fr.h, fr.k, fr.l, fr.f);
    wk.e1[j] = a1[j].real();
    wk.e2[j] = a2[j].real();
    wk.refl[j] = list[j];
    const R8 x = wk.e1[j] * wk.e1[j], y = wk.e2[j] * wk.e2[j];
    bins[static_cast<std::size_t>(b)].add(x, y);
    all.add(x, y);
  }
  for (I8 b = 0; b < fr.nbin; ++b) {
    const Sums& t = bins[static_cast<std::size_t>(b)];
    wk.count[b] = t.n;
    const R8 r = t.n > 3.0 ? t.correlation() : 0.0;
    wk.usable[static_cast<std::size_t>(b)] = r >= TINY;
    wk.sigma[b] = r >= TINY ? std::sqrt(r) : 0.0;
    // A thin bin sits at the middle of its shell.
    wk.s[b] = t.n > 3.0 ? s2[static_cast<std::size_t>(b)] / (4.0 * t.n) : (fr.limit[b] + fr.limit[b + 1]) / 8.0;
    wk.start[b] = wk.sigma[b];
  }
  return all;
}

// Unusable bins start from the value their usable neighbours give; false
// after a failed neighbour search that returned.
bool fill(Work& wk, I8 nbin) {
  for (I8 b = 1; b <= nbin; ++b) {
    if (wk.usable[static_cast<std::size_t>(b - 1)]) continue;
    I8 i1 = 0, i2 = 0;
    naybrs(wk.usable, nbin, b, i1, i2);
    if (i1 == 0 || i2 == 0) return false;
    const R8 v1 = wk.start[i1 - 1], v2 = wk.start[i2 - 1];
    const R8 t = (wk.s[i2 - 1] - wk.s[b - 1]) / (wk.s[i2 - 1] - wk.s[i1 - 1]);
    const R8 e = b < std::min(i1, i2) && v1 > v2 ? v1 : t * v1 + (1.0 - t) * v2;
    wk.sigma[b - 1] = std::max(0.0, std::min(e, 0.999));
  }
  return true;
}

// One evaluation that the best-point record does not number.
void unnumbered(I8 nbin, R8* sigma, R8& f, R8* g) {
  xsigi.counter = -1;
  xsfunc(nbin, sigma, f, g, nullptr);
}

// The weight set-up: one evaluation at weight 1 brings sigma into the bounds
// and the empty bins to their estimates; then the restraint's own weight.
void xswcal(I8 nbin, R8* sigma, R8& f, R8* g) {
  xsigr.best_target = 1e10;
  unnumbered(nbin, sigma, f, g);
  xsigr.weight = xsigr.w0;
  outln(" XSIGMAACV: Overall sigma for line restraint is " + fF(std::sqrt(1.0 / xsigr.w0), 16, 8));
}

// The analytic gradient against central differences, bin by bin.
void xsdbg(R8* sigma, R8* g, R8 h, I8 nbin) {
  R8 fp = 0.0, fm = 0.0, f = 0.0;
  for (I8 b = 0; b < nbin; ++b) {
    sigma[b] += h;
    unnumbered(nbin, sigma, fp, g);
    sigma[b] -= 2.0 * h;
    unnumbered(nbin, sigma, fm, g);
    const R8 quotient = (fp - fm) / (2.0 * h);
    sigma[b] += h;
    unnumbered(nbin, sigma, f, g);
    outln(" XSDBG: Bin # " + fI(b + 1, 6) + " analyt.=" + fF(g[b], 12, 5) + " finite=" + fF(quotient, 12, 5));
  }
}

// The lines and $STATUS of the minimiser's return code.
void report_code(I8 code) {
  const bool done = code == CG_CONVERGED || code == CG_LIMIT;
  if (code == CG_CONVERGED) {
    outln(" XSIGMAACV: gradient converged");
    outln(" XSIGMAACV: Refinement of SIGMAA has converged ");
  } else if (code == CG_LINE_SEARCH) {
    outln(" XSIGMAACV: Line search terminated");
  } else if (code == CG_UPHILL) {
    outln(" %XSIGMAACV-ERR: Search Direction Uphill");
  } else if (code == CG_LIMIT) {
    outln(" XSIGMAACV: step limit reached");
    outln(" XSIGMAACV: Refinement of SIGMAA has finished ");
  } else if (code == CG_NO_DECREASE) {
    outln(" %XSIGMAACV-ERR: Failure to reduce MLL");
  }
  if (!done) wrndie(1, "XSIGMAACV", "Refinement of SIGMAA has not converged.");
  declar_st("STATUS", code == CG_CONVERGED ? "COMPLETE" : "INCOMPLETE");
}

// The mean figure of merit over the binned reflections at the final sigmaA.
R8 final_fom(const Work& wk, I8 n, const I8* centric) {
  R8 sum = 0.0, count = 0.0;
  for (I8 j = 0; j < n; ++j) {
    const I8 b = wk.bin[j] - 1;
    if (b < 0) continue;
    sum += figure_of_merit(centric[wk.refl[j] - 1] > 0, bessel_argument(wk.e1[j] * wk.e2[j], wk.sigma[b]));
    count += 1.0;
  }
  return count > TINY ? sum / count : 0.0;
}

// The records the callback reads, pointing into this call's arrays.
void point_records(Work& wk, I8 n, const I8* centric, R8 sigma) {
  xsigi = SigmaaIntRecord{.nref = n, .counter = 0, .e1 = wk.e1.data(), .e2 = wk.e2.data(), .refl = wk.refl.data(),
                          .bins = wk.bin.data(), .s = wk.s.data(), .count = wk.count.data(), .best_cycle = 0,
                          .best_sigma = wk.best.data(), .centric = centric, .usable = &wk.usable, .failed = false};
  // The sign of sigma plays no part; a zero sigma switches the restraint off.
  xsigr = SigmaaRealRecord{.weight = 1.0, .w0 = std::fabs(sigma) < TINY ? 0.0 : 1.0 / (sigma * sigma),
                           .best_target = 1e10};
}

// The minimisation from the filled start; false when the neighbour search
// failed. f receives the minimiser's final target, sigma the best point.
bool minimise(Work& wk, I8 nbin, R8& f) {
  XdoWork<R8> g(nbin), w(6 * nbin);
  xswcal(nbin, wk.sigma.data(), f, g.data());
  if (xsigi.failed) return false;
  if (wrn_above(13)) xsdbg(wk.sigma.data(), g.data(), 1e-5, nbin);
  xsigi.best_cycle = 0;
  xsigr.best_target = 1e10;
  if (wrn_above(9)) {
    outln(DASHES);
    outln(" Starting cross-validated SIGMAA refinement");
    outln(DASHES);
  }
  const I8 code = zxcgr(xsfunc, nullptr, nbin, 0.001, 50, 0.1, wk.sigma.data(), g.data(), f, w.data());
  if (xsigi.failed) return false;
  std::copy(wk.best.data(), wk.best.data() + nbin, wk.sigma.data());
  if (wrn_above(9)) {
    outln(DASHES);
    outln(" XDOSIGMACV: using the parameters (at cycle " + fI(xsigi.best_cycle, 6) +
          ") which produce the minimum target. ");
  }
  report_code(code);
  return true;
}

}  // namespace

void xdosigmacv(I8& sp, I8 depth, C8* v, I8 n, const I8* list, const I8* centric, const BinFrame& fr, R8 sigma) {
  C8 *a1 = nullptr, *a2 = nullptr;
  if (!take_arguments(sp, depth, v, n, a1, a2)) return;
  Work wk(n, std::max<I8>(fr.nbin, 1));
  if (!assign_bins("XSIGMACV", n, list, fr, wk.bin.data(), a1)) return;
  const Sums all = gather(wk, n, list, a1, a2, fr);
  print_correlation("XSIGMAACV", all.correlation());
  point_records(wk, n, centric, sigma);
  R8 f = 0.0;
  const bool ok = fill(wk, fr.nbin) && minimise(wk, fr.nbin, f);
  xsigi = SigmaaIntRecord{};
  if (!ok) return give_up(a1, n);
  outln("            Overall mean FOM is" + fF(final_fom(wk, n, centric), 10, 5));
  for (I8 j = 0; j < n; ++j) a1[j] = wk.bin[j] > 0 ? C8(wk.sigma[wk.bin[j] - 1], 0.0) : C8();
  if (!wrn_above(9)) return;
  outln(std::string(" Sigmaa refined:  ") + (xsigr.weight > 0.0 ? "restrained minus log likelihood= " : "minus log likelihood= ") +
        fF(f, 12, 4));
  outln(" ========================");
  print_ln_table(" Final Ln(SIGMAA) vs. S^2", fr.nbin, wk.count.data(), wk.s.data(), wk.sigma.data());
}

}  // namespace qvx
