// The DOZODODEZU rate-constant fit and its driver.
#include "engine/paramagnetic/ccrfit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/reset.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/classes.hpp"
#include "engine/paramagnetic/metalframe.hpp"
#include "engine/paramagnetic/tensorfit_files.hpp"

namespace qvx {

// The state shared by the whole fit: brixolinccr fills the input arrays and weights, ccash reads
// them and writes calculated and violations, and the search leaves its answer in result. One fit
// at a time can use it.
Csimplex csimplex;

namespace {

using sv = std::string_view;

// Factors that spread the starting simplex around the drawn value. They are single-precision
// constants widened to double, so LOW is about 0.80000001, and writing 0.8 instead would change
// the starting points slightly.
constexpr R8 LOW = static_cast<R8>(0.8f), HIGH = static_cast<R8>(1.2f);

// k is the constant being fitted. t moves along with it through every step but is not passed to
// ccash.
struct Vertex {
  R8 k = 0.0, t = 0.0;
};

Vertex mid(const Vertex& a, const Vertex& b) { return {(a.k + b.k) / 2.0, (a.t + b.t) / 2.0}; }

// Positive when the deviation goes beyond the tolerance: calculated 5, observed 3 and tolerance
// 0.5 give 1.5.
R8 excess(I8 i) { return std::fabs(csimplex.calculated[i] - csimplex.observed[i]) - csimplex.tolerance[i]; }
R8 weighted(I8 i, R8 d) { return d * d * csimplex.numerator[i] / csimplex.denominator[i]; }

// Orders the vertices by rising residual, moving each vertex with its value. Equal values are not
// swapped, which lets the loop end.
void sort3(Vertex (&v)[3], R8 (&y)[3]) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int i = 0; i < 2; ++i) {
      if (y[i] > y[i + 1]) {
        std::swap(y[i], y[i + 1]);
        std::swap(v[i], v[i + 1]);
        swapped = true;
      }
    }
  }
}

// One search from the given simplex; its lowest vertex goes to the result.
void csimpcalc(Vertex (&v)[3], R8 (&y)[3]) {
  // c counts residual evaluations towards the limit, leaving out those made after a random
  // restart.
  I8 c = 0, restarts = 0;
  for (;;) {
    sort3(v, y);
    csimplex.current = y[0];
    const R8 mean = (y[0] + y[1] + y[2]) / 3.0;
    const R8 spread = (y[0] - mean) * (y[0] - mean) + (y[1] - mean) * (y[1] - mean) + (y[2] - mean) * (y[2] - mean);
    // Tested right after sorting, so v[0] is the lowest vertex whenever the loop ends. The spread
    // is the sum of squared deviations from the mean, not divided by 3.
    if (spread < 3.0e-18 || c > 39999) break;
    const I8 start = c;
    const Vertex m = mid(v[0], v[1]);
    // Mirrors the worst vertex through the midpoint of the two better ones. With k of 800 and 1000
    // as the better two and 1200 as the worst, m is 900, r is 600 and the further step e below is
    // 300.
    const Vertex r{2.0 * m.k - v[2].k, 2.0 * m.t - v[2].t};
    const R8 yr = ccash(r.k);
    c = start + 1;
    if (yr < y[1]) {
      v[2] = r;
      y[2] = yr;
      if (yr < y[0]) {
        const Vertex e{2.0 * r.k - m.k, 2.0 * r.t - m.t};
        const R8 ye = ccash(e.k);
        c = start + 2;
        if (ye < y[0]) {
          v[2] = e;
          y[2] = ye;
        }
      }
      continue;
    }
    // Contracts from the better of the worst vertex and its mirror image; a tie takes the old
    // vertex. In the same example the trial k is 1050 or 750.
    const Vertex con = mid(y[2] <= yr ? v[2] : r, m);
    const R8 yc = ccash(con.k);
    c = start + 2;
    if (yc < y[1]) {
      v[2] = con;
      y[2] = yc;
      continue;
    }
    // Neither trial helped, so the simplex shrinks towards v[0]. The old k is kept to measure how
    // far v[1] moves.
    const R8 old = v[1].k;
    v[1] = mid(v[0], v[1]);
    y[1] = ccash(v[1].k);
    c = start + 3;
    const R8 delta = std::fabs(v[1].k - old);
    if (delta >= 1e-8 || restarts >= 10) {
      v[2] = mid(v[0], v[2]);
      y[2] = ccash(v[2].k);
      // A move this small gets here only after ten restarts, since otherwise the branch below
      // takes it. The value 50001 exceeds the limit and ends the loop at its next test.
      c = delta < 1e-9 ? 50001 : start + 4;
    } else {
      ++restarts;
      outln(ffmt("(A,F16.6)", {sv("RANDOM  "), y[0]}));
      // All three vertices are scaled by separate draws, so their residuals must be worked out
      // again before the next sort. A coordinate of zero stays zero.
      for (Vertex& p : v) {
        p.k *= 1.0 + static_cast<R8>(fit_draw());
        p.t *= 1.0 + static_cast<R8>(fit_draw());
      }
      for (int i = 0; i < 3; ++i) y[i] = ccash(v[i].k);
    }
  }
  outln(ffmt("(1X,A,I6,1X,A,I6,1X,A,F10.3)",
             {sv("Iters "), c, sv(" Violations "), csimplex.violations, sv("Residuals= "), csimplex.current}));
  outln(ffmt("(1X,A,F9.3)", {sv("K = "), v[0].k}));
  csimplex.result[0] = v[0].k;
  csimplex.result[1] = v[0].t;
}

void cdispshift(FitFile& table) {
  for (int i = 0; i < 3; ++i) table.line(" ");
  fit_table(table, {csimplex.count, csimplex.observed, csimplex.calculated, csimplex.tolerance, csimplex.numerator,
                    csimplex.denominator},
            ffree({}));
}

void csimplexrun(FitFile& table) {
  // A fit adopts its own run whatever its residual, so no earlier fit's K
  // is reported as this one's.
  csimplex.current = 2e9;
  csimplex.best_residual = std::numeric_limits<R8>::infinity();
  csimplex.best_violations = 1000000;
  csimplex.violations = 2000000;
  // A draw of 0.25 gives s = 500 and starting k of about 400, 600 and 400; a draw above 0.5 makes
  // s negative, so K can start on either side of zero.
  const R8 s = 1000.0 * (1.0 - 2.0 * static_cast<R8>(fit_draw()));
  const R8 t = 0.0;  // the second coordinate enters no residual
  Vertex v[3] = {{LOW * s, LOW * t}, {HIGH * s, LOW * t}, {LOW * s, HIGH * t}};
  R8 y[3];
  for (int i = 0; i < 3; ++i) y[i] = ccash(v[i].k);
  csimpcalc(v, y);
  // Always true here: the best residual was just set to infinity, and the second test covers a
  // residual that is not a number.
  if (csimplex.current <= csimplex.best_residual || std::isnan(csimplex.current)) {
    csimplex.best_residual = csimplex.current;
    csimplex.best_violations = csimplex.violations;
    std::copy_n(csimplex.result, 2, csimplex.best);
  }
  const R8 k = csimplex.best[0];
  outln(ffree({}));
  outln(ffmt("(1X,A)", {sv(" *****    BEST SOLUTION    *****")}));
  outln(ffree({}));
  outln(ffmt("(1X,A,I6,1X,A,F10.3)",
             {sv(" VIOLATIONS "), csimplex.best_violations, sv(" RESIDUALS "), csimplex.best_residual}));
  outln(ffmt("(1X,A,F15.3)", {sv("K = "), k}));
  const std::string value = ffree({sv("Value of K ="), k});
  outln(value);
  table.line(value);
  // Called for its side effect: calculated still belongs to the last point tried, and the table
  // written next must show the values for k.
  ccash(k);
  cdispshift(table);
}

}  // namespace

// Returns the weighted sum of squared excesses and refreshes calculated and violations. With k
// 1000, angular 2, metal 5 and bond 1 the value is 2000 / 125 = 16; against an observed 15 and
// tolerance 0 that adds 1 and counts one violation. Both distances must be nonzero.
R8 ccash(R8 k) {
  csimplex.violations = 0;
  R8 sum = 0.0;
  for (I8 i = 0; i < csimplex.count; ++i) {
    const R8 p = csimplex.metal[i] * csimplex.bond[i];
    csimplex.calculated[i] = k * csimplex.angular[i] / (p * p * p);
    const R8 d = excess(i);
    if (d > 0.0) {
      ++csimplex.violations;
      sum += weighted(i, d);
    }
  }
  return sum;
}

// Does not check n against the size of the record's arrays; brixoccr turns away larger classes
// before calling.
void brixolinccr(const R8* metal, const R8* bond, const R8* angular, I8 n, const R8* obs, std::string_view file) {
  outln(ffree({sv(std::string(20, ' '))}));
  outln(ffree({sv("===---DOZODODEZU---===")}));
  outln(ffree({sv("IHP is:"), n}));
  csimplex.count = n;
  csimplex.parameters = csimplex.data_sets = csimplex.runs = 1;
  for (I8 i = 0; i < n; ++i) {
    csimplex.metal[i] = metal[i];
    csimplex.bond[i] = bond[i];
    csimplex.angular[i] = angular[i];
    // Unit weights and zero tolerance make the residual a plain sum of squared deviations, with
    // each nonzero one counted as a violation.
    csimplex.numerator[i] = csimplex.denominator[i] = 1.0;
    csimplex.observed[i] = obs[i];
    csimplex.tolerance[i] = 0.0;
  }
  touch_fit_file("DOZODODEZU.LOG");
  // The name is cut or padded with blanks to the field's width and has no terminator, hence the
  // view with an explicit length.
  std::memset(csimplex.file, ' ', sizeof csimplex.file);
  std::memcpy(csimplex.file, file.data(), std::min(file.size(), sizeof csimplex.file));
  const sv name(csimplex.file, sizeof csimplex.file);
  outln(ffree({sv("NOMEFILE1 is:"), name}));
  FitFile table(name);
  csimplexrun(table);
  table.close();
}

void brixoccr(const XMember& m, I8 k, std::string_view file) {
  const ClassRuns runs = x_classes(m);
  I8 in_class = 0, cls = 1;
  for (I8 t = 0; t < m.s.i1.count; ++t) {
    cls = class_of(runs, t + 1, cls);
    if (cls == k) ++in_class;
  }
  if (in_class > MAXFIT) {
    outln(ffree({sv("%FRUN-ERR: This class has more than 1000 restraints...")}));
    return;
  }
  outln(ffree({sv("This is DOZODODEZU.")}));
  outln(ffree({sv("CCRNUM is:"), m.s.i1.count}));
  std::vector<R8> metal, bond, angular, obs;
  I8 rows = 0, triples = 0;
  if (m.s.i1.count > 0 && x_allocated(m)) {
    const XTable tb = x_table(m);
    cls = 1;
    for (I8 t = 0; t < m.s.i1.count; ++t) {
      cls = class_of(runs, t + 1, cls);
      if (cls != k) continue;
      // Stored before the stale test, so a single stale restraint makes rows exceed triples. The
      // observed values would then no longer line up with the geometry, and the check after the
      // loop gives up the fit.
      obs.push_back(tb.value[0][t]);
      ++rows;
      // A restraint on an atom that no longer exists has no triple.
      if (x_stale(m, tb, t)) continue;
      const Vec3 pm = main_position(tb.atom[0][t]), pj = main_position(tb.atom[1][t]),
                 pd = main_position(tb.atom[2][t]);
      // Both vectors end at the second atom, so the angle is the one at that atom.
      const Vec3 a = pj - pd, b = pj - pm;
      const R8 cosab = dot(a, b) / (norm(a) * norm(b));
      bond.push_back(norm(a));
      metal.push_back(norm(b));
      // Runs from 2 for parallel vectors to -1 for perpendicular ones. Coinciding atoms would make
      // the cosine 0 / 0.
      angular.push_back(3.0 * cosab * cosab - 1.0);
      sv w[4];
      atom_words(tb.atom[1][t], w);
      fit_label(triples, w[2], w[3], w[1]);
      ++triples;
    }
  }
  if (rows != triples) {
    outln(ffree({sv("Error in atom count...")}));
    return;
  }
  brixolinccr(metal.data(), bond.data(), angular.data(), rows, obs.data(), file);
}

void ccrfit_reset() { clear_record(csimplex); }

}  // namespace qvx
