// COUNtviolations: how often each restraint is violated over an ensemble of
// structures counted one at a time, and, class by class, the exclusion,
// loosening, reweighting or listing of the restraints violated too often.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"

namespace qvx {

namespace {

constexpr std::string_view P = "COUNtviolations>";
constexpr R8 TOKEN = -1.0;  // a limit given as TOKE: that bound is left alone

enum class Act { Exclude, Set, Mult, Weigh };

// ---- counting one structure ---------------------------------------------------------

void qirvio() {
  I8* count = noe_violation_count();
  R8* sum = qiro_violation_sum();
  I8 total = 0;
  for (I8 n = 1; n <= noe_count(); ++n) {
    R8 e = 0.0;
    enoe(e, "ANAL", n);
    const R8 delta = pickc.DELT;
    sum[n - 1] += delta * delta;
    if (std::fabs(delta) <= noe.qiro_threshold) continue;
    ++count[n - 1];
    ++total;
  }
  outln(" COUNTV:" + fI(total, 5) + " violations above " + fF(noe.qiro_threshold, 15, 5));
}

void reset_counts() {
  for (I8 n = 0; n < noe_count(); ++n) {
    noe_partition()[n] = 1;
    noe_violation_count()[n] = 0;
    qiro_violation_sum()[n] = 0.0;
    qiro_figure_of_merit()[n] = 0.0;
  }
  outln(" COUNtviolations: database initialized");
}

void reset() {
  noe.qiro_threshold = noe.qiro_ratio = 0.0;
  inoe.noe_structure_count = 0;
  reset_counts();
  if (noe_test_set() <= 0) return;
  outln(noe_test_set() == 1
            ? " COUNtviolations: warning: every restraint is now in partition 1, the test set, and out of the energy"
            : " COUNtviolations: warning: every restraint is now in partition 1; the test set is empty");
}

// ---- acting on one class ------------------------------------------------------------

struct ClassMeans {
  R8 weight;  // over weights up to 1.0: NaN when there is none
  R8 merit;   // over positive figures of merit: 0 when there is none
};

ClassMeans class_means(I8 k) {
  R8 wsum = 0.0, msum = 0.0;
  I8 wn = 0, mn = 0;
  for (I8 n = 0; n < noe_count(); ++n) {
    if (noe_class()[n] != k) continue;
    if (noe_weight()[n] <= 1.0) wsum += noe_weight()[n], ++wn;
    if (qiro_figure_of_merit()[n] > 0.0) msum += qiro_figure_of_merit()[n], ++mn;
  }
  return {wsum / static_cast<R8>(wn), msum / static_cast<R8>(std::max<I8>(mn, 1))};
}

// 1 - (share of the counted structures violating restraint n), scaled by its
// figure of merit against the class mean. The share is a single-precision
// quotient, as the established criterion has it.
R8 agreement(I8 n, const ClassMeans& means) {
  const I8 s = std::max<I8>(inoe.noe_structure_count, 1);
  const float share = static_cast<float>(noe_violation_count()[n - 1]) / static_cast<float>(s);
  R8 q = 1.0 - static_cast<R8>(share);
  const R8 merit = qiro_figure_of_merit()[n - 1];
  if (merit > 0.0) q *= merit * (1.0 / means.merit);
  return q;
}

void new_errors(I8 n) {
  outln(" COUNtviolations: new error estimates: " + fF(noe_lower_error()[n - 1], 15, 3) +
        fF(noe_upper_error()[n - 1], 15, 3));
}

void act_on(I8 n, Act act, R8 q, R8 lower, R8 upper) {
  const I8 m = n - 1;
  R8& low = noe_lower_error()[m];
  R8& high = noe_upper_error()[m];
  const R8 d = noe_distance()[m];
  switch (act) {
    case Act::Exclude: noe_partition()[m] = 0; break;
    case Act::Set:
      if (upper >= 0.0) high = std::max(0.0, upper - d);
      if (lower >= 0.0) low = std::max(0.0, d - lower);
      new_errors(n);
      break;
    case Act::Mult:
      if (upper >= 0.0) high *= upper;
      if (lower >= 0.0) low *= lower;
      new_errors(n);
      break;
    case Act::Weigh: noe_weight()[m] = std::exp(-q * q); break;
  }
}

void noeexc(I8 k, Act act, R8 lower, R8 upper) {
  const ClassMeans means = class_means(k);
  outln(" COUNtviolations: average initial weight: " + fF(means.weight, 15, 3));
  outln(" COUNtviolations: average figure of merit: " + fF(means.merit, 15, 3));
  I8 acted = 0;
  for (I8 n = 1; n <= noe_count(); ++n) {
    if (noe_class()[n - 1] != k) continue;
    R8 q = agreement(n, means);
    noe_partition()[n - 1] = 1;
    const R8 w = noe_weight()[n - 1];
    if (w > 1.0) continue;
    q = (w * (1.0 / means.weight)) * q;
    if (!(q <= 1.0 - noe.qiro_ratio)) continue;
    ++acted;
    act_on(n, act, q, lower, upper);
  }
  outln(" COUNtviolations: " + fI(acted, 5) + (act == Act::Exclude ? " restraints excluded " : " limits reset "));
}

// ---- listing one class --------------------------------------------------------------

void nviols(I8 k) {
  const R8 limit = static_cast<R8>(inoe.noe_structure_count) * noe.qiro_ratio;
  for (I8 n = 1; n <= noe_count(); ++n) {
    const I8 m = n - 1;
    const I8 v = noe_violation_count()[m];
    if (noe_class()[m] != k || !(static_cast<R8>(v) > limit)) continue;
    noe_restraint_atoms(n);
    const R8 rms = std::sqrt(qiro_violation_sum()[m] / static_cast<R8>(std::max<I8>(v, 1)));
    unitln(printunit(), fI(v, 5) + " Violations above threshold, rms violation=" + fF(rms, 5, 2) +
                            " Target distance=" + fF(noe_distance()[m], 5, 2) + " (-" +
                            fF(noe_lower_error()[m], 5, 2) + "/+" + fF(noe_upper_error()[m], 5, 2) + ")");
  }
}

// ---- the sub-statements -------------------------------------------------------------

// A limit: a real, or a word beginning with TOKE.
R8 read_limit(std::string_view prompt) {
  Name4 w;
  nexta4(prompt, w);
  if (w == Name4("TOKE")) return TOKEN;
  savewd();
  R8 v = 0.0;
  nextf(prompt, v);
  return v;
}

// Partitions are rewritten to 0 and 1 here; with a test set active the NOE
// energy would then drop the restraints of a whole partition without a word.
bool refused_with_test_set() {
  if (noe_test_set() <= 0) return false;
  outln(" %COUNTV-ERR: not possible while a cross-validation test set is active");
  return true;
}

void act_on_classes(Act act) {
  const std::vector<I8> ks = matching_classes();
  R8 ratio = noe.qiro_ratio, lower = TOKEN, upper = TOKEN;
  if (act != Act::Weigh) nextf(act == Act::Exclude ? "EXCLude=" : "ratio=", ratio);
  if (act == Act::Set || act == Act::Mult) {
    lower = read_limit("lower_limit=");
    upper = read_limit("upper_limit=");
  }
  if (refused_with_test_set()) return;
  noe.qiro_ratio = ratio;
  for (I8 k : ks) noeexc(k, act, lower, upper);
}

void list_classes() {
  const std::vector<I8> ks = matching_classes();
  nextf("EXCLude=", noe.qiro_ratio);
  for (I8 k : ks) nviols(k);
}

void count_structure() {
  nextf("THREshold=", noe.qiro_threshold);
  ++inoe.noe_structure_count;
  qirvio();
}

}  // namespace

void qiro_count_violations() {
  run_bare_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-qiro-countviolations");
    else if (wd4("RESE")) reset();
    else if (wd4("THRE")) count_structure();
    else if (wd4("EXCL")) act_on_classes(Act::Exclude);
    else if (wdn("SET", 3)) act_on_classes(Act::Set);
    else if (wd4("MULT")) act_on_classes(Act::Mult);
    else if (wd4("WEIG")) act_on_classes(Act::Weigh);
    else if (wd4("LIST")) list_classes();
    else return false;
    return true;
  });
}

}  // namespace qvx
