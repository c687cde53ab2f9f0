// SIGA: sigmaA bin by bin, by Newton steps on each bin's likelihood.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/symbols.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "engine/xray/reflections/xdo_work.hpp"
#include "engine/xray/refinement/sigmaa.hpp"
#include "engine/xray/refinement/sigmaa_shared.hpp"

namespace qvx {

namespace sigmaa_detail {

// The product of the two sums of squared deviations, not a variance proper; correlation() takes
// its root as the denominator. A bin with one reflection gives 0, since xx equals x * x / n there.
R8 Sums::variance() const { return n > TINY ? (xx - x * x / n) * (yy - y * y / n) : 0.0; }

// For x = 1, 2, 3 and y = 2, 4, 6, variance() is 2 * 8 = 16 and the numerator 28 - 24 = 4, so the
// result is 4 / 4 = 1. Constant or too few values give 0 instead of a division by zero.
R8 Sums::correlation() const {
  const R8 v = variance();
  return v > TINY ? (xy - x * y / n) / std::sqrt(v) : 0.0;
}

R8 figure_of_merit(bool acentric, R8 x) {
  if (!acentric) return std::tanh(x / 2.0);
  R8 m = 0.0;
  xsim(x, m);
  return m;
}

R8 d_of(R8 s2) { return 1.0 / std::sqrt(s2); }

// fr.high and fr.low are inverted directly, so they are 1/d, whereas fr.limit holds 1/d^2 and goes
// through d_of.
void print_bins_banner(std::string_view prefix, const BinFrame& fr) {
  if (!wrn_above(9)) return;
  std::string line = " " + std::string(prefix) + ": using " + fI(fr.nbin, 8) + " bins between" + fF(1.0 / fr.high, 10, 4);
  line += fr.low <= TINY ? " and infinity A resolution." : " and " + fF(1.0 / fr.low, 10, 4) + " A resolution.";
  outln(line);
}

void print_correlation(std::string_view prefix, R8 r) {
  if (wrn_above(9)) outln(" " + std::string(prefix) + ": overall correlation between squared arguments: " + fF(r, 10, 5));
}

void print_ln_table(std::string_view title, I8 nbin, const R8* count, const R8* s2, const R8* sigma) {
  outln(title);
  for (I8 b = 0; b < nbin; ++b) {
    if (count[b] <= TINY) continue;
    outln(fF(s2[b], 10, 6) + (sigma[b] <= TINY ? std::string(" infinity") : fF(std::log(sigma[b]), 10, 6)));
  }
}

void give_up(C8* result, I8 n) {
  std::fill(result, result + n, C8());
  declar_st("STATUS", "INCOMPLETE");
}

// Each stack level is n values wide. With top = 3 and n = 100, e1 is v + 100 and e2 is v + 200; sp
// becomes 2, so the caller's result belongs in e1, over the first argument.
bool take_arguments(I8& sp, I8 depth, C8* v, I8 n, C8*& e1, C8*& e2) {
  const I8 top = sp;
  // The pop comes before the checks, so sp drops even when there is nothing to calculate.
  sp = std::max<I8>(sp - 1, 0);
  if (n < 1 || top < 2 || top > depth) return false;
  e1 = v + (top - 2) * n;
  e2 = v + (top - 1) * n;
  return true;
}

bool assign_bins(std::string_view prefix, I8 n, const I8* list, const BinFrame& fr, I8* bins, C8* result) {
  print_bins_banner(prefix, fr);
  xdobinpp(n, list, fr, bins);
  if (!binres_missing(fr)) return true;
  give_up(result, n);
  return false;
}

}  // namespace sigmaa_detail

namespace {

using namespace sigmaa_detail;

// The per-bin arrays of one SIGA call; bins are indexed from 0 here.
struct Work {
  explicit Work(I8 nref, I8 nbin)
      : bin(nref), count(nbin), s2(nbin), sigma(nbin), old(nbin), d1(nbin), d2(nbin), fom(nbin), w(nbin) {}
  XdoWork<I8> bin;
  // sigma and old must agree when an iteration starts: newton_sums reads sigma, newton_step reads
  // old. Only interpolate_small lets them differ.
  XdoWork<R8> count, s2, sigma, old, d1, d2, fom, w;
};

// The Newton sums of one iteration at the current sigmaA of every bin.
void newton_sums(Work& wk, I8 n, const I8* list, const I8* centric, const C8* e1, const C8* e2, I8 nbin) {
  for (I8 b = 0; b < nbin; ++b) wk.d1[b] = wk.d2[b] = wk.fom[b] = wk.w[b] = 0.0;
  for (I8 j = 0; j < n; ++j) {
    // Bin numbers count from 1, so a reflection without a bin becomes negative here and is
    // skipped.
    const I8 b = wk.bin[j] - 1;
    if (b < 0) continue;
    const R8 p = e1[j].real() * e2[j].real();
    const R8 x = bessel_argument(p, wk.sigma[b]);
    // A positive flag means acentric, despite the array's name. The flags go by reflection number
    // from 1, while e1, e2 and bin go by position in the list.
    const bool acentric = centric[list[j] - 1] > 0;
    const R8 m = figure_of_merit(acentric, x);
    if (acentric) {
      wk.w[b] += 2.0;
      wk.d1[b] -= 2.0 * m * p;
      // The bracket is minus the derivative of m with respect to x. The 0.5 is the limit of m / x
      // at x = 0, where the quotient would be 0 / 0.
      wk.d2[b] += 4.0 * p * p * (m * m - 1.0 + (x < 1e-5 ? 0.5 : m / x));
    } else {
      wk.w[b] += 1.0;
      wk.d1[b] -= m * p;
      wk.d2[b] += p * p * (m * m - 1.0);
    }
    wk.fom[b] += m;
  }
}

// The d-spacing limits of bin b (from 0) as "high -- low", or "high -- infinity".
bool open_ended(const BinFrame& fr, I8 b) { return fr.limit[b + 1] <= 1e-20; }

void print_iteration_header(I8 k) {
  if (!wrn_above(9)) return;
  outln(" Iteration number" + fI(k, 3) + " on sigmaa");
  outln("                  OLD                 NEW       MEAN");
  outln("    D LIMITS     SIGMAA     SHIFT    SIGMAA     FOM");
}

// One Newton step over the bins; false after a fatal report that returned.
// shift receives the largest |shift| and fom_sum the FOM of the kept bins.
bool newton_step(Work& wk, const BinFrame& fr, R8& shift, R8& fom_sum) {
  shift = 0.0;
  fom_sum = 0.0;
  for (I8 b = 0; b < fr.nbin; ++b) {
    if (wk.count[b] <= TINY) continue;
    const R8 s = wk.old[b];
    // Completes the slope and curvature, with the slope's common factor (1 + s^2) / (1 - s^2)^2
    // left out. If w = 200, s = 0.5 and the sums are -120 and -30, the slope is 100 - 120 = -20,
    // the curvature 1.25 / 0.5625 * -30 + 200 = 133.3, and sigmaA moves by 0.15 to 0.65.
    wk.d1[b] = wk.w[b] * s + wk.d1[b];
    wk.d2[b] = (1.0 + s * s) * wk.d2[b] / ((1.0 - s * s) * (1.0 - s * s)) + wk.w[b];
    const R8 high = d_of(fr.limit[b]);
    if (wk.d2[b] == 0.0 || std::isnan(wk.d2[b])) {
      // The bin reaching to infinity just keeps its value for this iteration; in another bin the
      // same condition ends the refinement.
      if (open_ended(fr, b)) {
        outln(" Shift denominator is zero for bin between " + fF(high, 10, 4) + " and  infinity A.");
        continue;
      }
      outln(" Shift denominator is zero for bin between " + fF(high, 10, 4) + " and " + fF(d_of(fr.limit[b + 1]), 10, 4) +
            " A.");
      wrndie(-5, "XSIGMAA", "Shift denominator is zero.");
      return false;
    }
    const R8 delta = -wk.d1[b] / wk.d2[b], sigma = s + delta;
    // Taken before the reset below, so a bin reset again from 0.999 counts with a shift of over
    // 0.00099 and holds off the 1e-4 convergence test.
    shift = std::max(shift, std::fabs(delta));
    wk.sigma[b] = sigma;
    // Just below 1: a sigmaA of 1 would divide by zero in the next step.
    if (sigma > 0.9999999999) {
      if (wrn_above(9)) outln(" Sigmaa=" + fF(sigma, 10, 5) + " is >= 1.0: Reset to 0.999.");
      wk.sigma[b] = wk.old[b] = 0.999;
      continue;
    }
    // The figures of merit were summed at s, so the printed mean belongs to the OLD value, not the
    // NEW one.
    const R8 mean_fom = wk.fom[b] / wk.count[b];
    fom_sum += wk.fom[b];
    if (wrn_above(9)) {
      const std::string values = fF(s, 10, 5) + fF(delta, 10, 5) + fF(sigma, 10, 5) + fF(mean_fom, 10, 5);
      outln(open_ended(fr, b) ? fF(high, 7, 2) + "-- infinity" + values
                              : fF(high, 7, 2) + "--" + fF(d_of(fr.limit[b + 1]), 5, 2) + values);
    }
    wk.old[b] = sigma;
  }
  return true;
}

// Bins whose sigmaA came out near zero take the value interpolated in mean
// s^2 between the nearest bins on either side that did not; the neighbours
// are judged on the refined values, so one interpolation never feeds another.
void interpolate_small(Work& wk, I8 nbin) {
  constexpr R8 SMALL = 0.02;
  bool first = true;
  for (I8 b = 0; b < nbin; ++b) {
    if (wk.count[b] <= TINY || wk.old[b] > SMALL) continue;
    if (wrn_above(9)) {
      if (first)
        outln(" XSIGMAA: one or more values of SIGMAA are close to zero.\n"
              "          This is probably due to numerical instabilities.\n"
              "          Values interpolated from curve should be more valid.");
      outln(" XSIGMAA: attempting to interpolate SIGMAA curve to replace");
      outln("          value of " + fF(wk.old[b], 7, 4) + " for bin" + fI(b + 1, 3));
    }
    first = false;
    // Empty bins have old = 0, so the search passes over them as well as over the small ones.
    I8 lo = b - 1, hi = b + 1;
    while (lo >= 0 && wk.old[lo] <= SMALL) --lo;
    while (hi < nbin && wk.old[hi] <= SMALL) ++hi;
    // Small bins at either end of the range have a neighbour on one side only and keep their
    // refined value.
    if (lo < 0 || hi >= nbin) {
      if (wrn_above(9)) outln(" Not possible to interpolate.");
      continue;
    }
    // With old values 0.6 and 0.8 at s^2 = 0.10 and 0.06, a bin at 0.08 gets 0.6 + 0.2 * 0.5 =
    // 0.7.
    wk.sigma[b] = wk.old[lo] + (wk.old[hi] - wk.old[lo]) * (wk.s2[b] - wk.s2[lo]) / (wk.s2[hi] - wk.s2[lo]);
    if (wrn_above(9))
      outln(" XSIGMAA: Interpolate between bins" + fI(lo + 1, 6) + " and" + fI(hi + 1, 6) +
            " to get new SIGMAA value of " + fF(wk.sigma[b], 7, 4));
  }
}

// The start values from the correlation of the squared arguments; the
// overall sums come back for the banner.
Sums start_values(Work& wk, I8 n, const I8* list, const C8* e1, const C8* e2, const BinFrame& fr) {
  std::vector<Sums> bins(static_cast<std::size_t>(fr.nbin));
  Sums all;
  for (I8 j = 0; j < n; ++j) {
    const I8 b = wk.bin[j] - 1;
    if (b < 0) continue;
    // Nothing clears s2 beforehand, so the work arrays must start at zero; the loop below turns
    // the sum into a mean.
    wk.s2[b] += s_squared(list[j], fr.h, fr.k, fr.l, fr.f);
    const R8 x = (e1[j] * e1[j]).real(), y = (e2[j] * e2[j]).real();  // Re of the squares
    bins[static_cast<std::size_t>(b)].add(x, y);
    all.add(x, y);
  }
  for (I8 b = 0; b < fr.nbin; ++b) {
    const Sums& t = bins[static_cast<std::size_t>(b)];
    wk.count[b] = t.n;
    const R8 r = t.correlation();
    // A bin without positive correlation starts at 0 and stays there, because x and m vanish and
    // with them the slope; interpolate_small then deals with it.
    wk.sigma[b] = r >= TINY ? std::sqrt(r) : 0.0;
    wk.s2[b] = t.n > TINY ? wk.s2[b] / t.n : 0.0;
    wk.old[b] = wk.sigma[b];
  }
  return all;
}

}  // namespace

// Both arguments are read in every iteration, so the result may overwrite e1 only after the
// refinement. STATUS tells the outcome.
void xdosigma(I8& sp, I8 depth, C8* v, I8 n, const I8* list, const I8* centric, const BinFrame& fr) {
  C8 *e1 = nullptr, *e2 = nullptr;
  if (!take_arguments(sp, depth, v, n, e1, e2)) return;
  Work wk(n, std::max<I8>(fr.nbin, 1));
  if (!assign_bins("XSIGMA", n, list, fr, wk.bin.data(), e1)) return;
  const Sums all = start_values(wk, n, list, e1, e2, fr);
  print_correlation("XSIGMA", all.correlation());

  R8 shift = 0.0, fom_sum = 0.0;
  for (I8 k = 1; k <= 10; ++k) {
    print_iteration_header(k);
    newton_sums(wk, n, list, centric, e1, e2, fr.nbin);
    if (!newton_step(wk, fr, shift, fom_sum)) return give_up(e1, n);
    if (shift < 1e-4) break;
  }
  const std::string fom = "          Overall mean FOM is" + fF(all.n > 0.0 ? fom_sum / all.n : 0.0, 10, 5);
  // After ten iterations without convergence the last values are still used; only STATUS and the
  // warning differ.
  if (shift >= 1e-4) {
    outln(fom);
    wrndie(1, "XSIGMAA", "Refinement of SIGMAA has not converged.");
    declar_st("STATUS", "INCOMPLETE");
  } else {
    outln(" XSIGMAA: Refinement of SIGMAA has converged ");
    outln(fom);
    declar_st("STATUS", "COMPLETE");
  }
  if (wrn_above(9)) print_ln_table(" Ln(SIGMAA) vs. S^2", fr.nbin, wk.count.data(), wk.s2.data(), wk.sigma.data());
  // Must follow the loop, since it judges bins by their refined values; the two tables show the
  // curve before and after it.
  interpolate_small(wk, fr.nbin);
  for (I8 j = 0; j < n; ++j)
    if (wk.bin[j] > 0) e1[j] = C8(wk.sigma[wk.bin[j] - 1], 0.0);
  if (wrn_above(9))
    print_ln_table(" Final Ln(SIGMAA) vs. S^2", fr.nbin, wk.count.data(), wk.s2.data(), wk.sigma.data());
}

}  // namespace qvx
