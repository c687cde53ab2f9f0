// Operations on the whole NOE restraint database: cross-validation
// partitions, the restraint-list output, the DEN update of target distances
// and the reset of time and running averages. Each asks the energy term in
// analysis mode for a restraint's current distance.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/arrays.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/noeops.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Reads and writes the restraint arrays on the heap through hp, where restraint n sits at index n
// - 1. The listing and the DEN update walk class by class, skip classes without a single distance,
// then filter by partition, where a number equal to inoe.cvtest marks the test set. DEN takes an
// INIT pass first, since later updates read the references it stores. Partitioning redraws the
// whole assignment until no partition is empty or the trials run out.
constexpr I8 PARTITION_TRIALS = 20;

void print(std::string_view line) { unitln(printunit(), line); }

// One draw of partitions; true when no partition is empty.
bool draw_partitions(I8 count, I8* cvp, I8 n) {
  for (I8 i = 0; i < count; ++i) {
    // Scales a uniform draw to 1..n: with n = 10, a draw of 0.37 gives 3.7, cut to 3, plus 1 = 4.
    // The clamp keeps a draw of exactly 1.0 from giving 11, which would index past the counts
    // below.
    const I8 p = std::max<I8>(1, std::min<I8>(n, static_cast<I8>(static_cast<R8>(n) * ggubfs()) + 1));
    cvp[i] = n == count ? i + 1 : p;  // one restraint per partition still consumes the draw
  }
  std::vector<I8> size(static_cast<std::size_t>(n) + 1, 0);
  for (I8 i = 0; i < count; ++i) ++size[static_cast<std::size_t>(cvp[i])];
  bool full = true;
  for (I8 k = 1; k <= n; ++k) {
    print(ffmt("(A,I3,A,I5,A)", {" For set ", k, " there are ", size[static_cast<std::size_t>(k)],
                                 " distance restraints."}));
    full = full && size[static_cast<std::size_t>(k)] > 0;
  }
  return full;
}

std::string quoted(const Name4& w) { return "\"" + std::string(w.view()) + "\""; }

std::string outd_atom(I8 i) {
  return "( KNOWn and ATOM " + quoted(cmtf.SEGID[i]) + " " + quoted(cmtf.RESID[i]) + " " + quoted(cmtf.NAME[i]) +
         " ) ";
}

}  // namespace

bool noe_in_set(I8 n, I8 set) {
  const bool test = hp<I8>(inoe.noecvp)[n - 1] == inoe.cvtest;
  return set == 1 ? test : !test;
}

bool noe_single_distance_class(I8 k, std::string_view routine, std::string_view text) {
  const I8 code = inoe.clspot[k];
  if (code != POT_SYMM && code != POT_HIGH && code != POT_3DPO) return true;
  wrndie(-5, routine, text);
  return false;
}

bool noe_current_distance(I8 n, R8& r) {
  // The energy is thrown away; only the analysis result matters. r is written on success alone, so
  // resetn can pass an array element directly and keep its old value.
  R8 e = 0.0;
  enoe(e, "ANAL", n);
  if (!noe_analysis_has_distance()) return false;
  r = pickc.GEOM;
  return true;
}

void noecvs(I8 count, I8* cvp, I8 n) {
  if (n < 1 || count == 0) {
    print(" Data are not partitioned or partitioning removed.");
    // No drawn partition is numbered -1, so with a test number of 0 or more noe_in_set puts these
    // restraints in the working set.
    std::fill_n(cvp, count, I8{-1});
    return;
  }
  for (I8 failed = 0; !draw_partitions(count, cvp, n);) {
    // The first draw is not counted as a retry, so the 21st failure stops the loop. With n above
    // count some partition stays empty in every draw and the loop ends here, leaving the last draw
    // in cvp.
    if (++failed > PARTITION_TRIALS) {
      wrndie(-1, "NOECVS", "Unable to correctly partition the NOE data within 20 trials");
      return;
    }
    print(" Test set with 0 constraints! New trial...");
  }
}

void noeout(I8 set) {
  if (inoe.noenum == 0) return;
  const I8* cls = hp<I8>(inoe.noecls);
  const R8 *d = hp<R8>(inoe.noedis), *lo = hp<R8>(inoe.noelow), *hi = hp<R8>(inoe.noehig);
  for (I8 c = 1; c <= inoe.nclass; ++c) {
    if (!noe_single_distance_class(c, "NOEPRI", "DENOut not possible with POTEntial set to SYMM, HIGH, or 3DPO"))
      continue;
    for (I8 n = 1; n <= inoe.noenum; ++n) {
      if (cls[n - 1] != c || !noe_in_set(n, set)) continue;
      // Element 0 of both sets is read, so each needs at least one atom. Further atoms and OR
      // alternatives are not listed.
      const I8 a = noe_alternatives(n).first;
      const std::string line = " ASSIgn " + outd_atom(noe_first_set(a)[0]) + outd_atom(noe_second_set(a)[0]) +
                               fF(d[n - 1], 7, 4) + " " + fF(lo[n - 1], 6, 3) + " " + fF(hi[n - 1], 6, 3);
      print(line);
    }
  }
}

void noeden(std::string_view mode, R8 gamma, R8 kappa, I8 set) {
  if (inoe.noenum == 0) return;
  const I8* cls = hp<I8>(inoe.noecls);
  R8* d = hp<R8>(inoe.noedis);
  R8* ref = hp<R8>(inoe.noedrf);
  const bool init = mode == "INIT";
  for (I8 c = 1; c <= inoe.nclass; ++c) {
    if (!noe_single_distance_class(c, "NOEPRI", "DEN not possible with POTEntial set to SYMM, HIGH, or 3DPO"))
      continue;
    for (I8 n = 1; n <= inoe.noenum; ++n) {
      R8 r = 0.0;
      // The cheap tests come first, so the energy term is evaluated only for restraints of this
      // class and set.
      if (cls[n - 1] != c || !noe_in_set(n, set) || !noe_current_distance(n, r)) continue;
      R8& t = d[n - 1];
      if (init) ref[n - 1] = r;
      else t += kappa * ((1.0 - gamma) * (ref[n - 1] - t) + gamma * (r - t));
    }
  }
}

void resetn(I8 k, I8 average, std::string_view mode) {
  const bool current = mode == "CURR";
  if (!current && mode != "CONS") return;
  const I8* cls = hp<I8>(inoe.noecls);
  const R8* d = hp<R8>(inoe.noedis);
  R8* avg = hp<R8>(average);
  for (I8 n = 1; n <= inoe.noenum; ++n) {
    if (cls[n - 1] != k) continue;
    if (!current) avg[n - 1] = d[n - 1];
    else noe_current_distance(n, avg[n - 1]);  // kept where there is no distance
  }
}

}  // namespace qvx
