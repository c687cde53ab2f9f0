// The COUP energy term: Karplus curves of each class with the square-well,
// harmonic and MULTiple potentials, and the violation listing.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/coup.hpp"
#include "engine/nmr/dihedral.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Turns torsions into J couplings through each class's Karplus curve and scores them against the
// observed values, or lists those that miss by more than a cutoff. ecoup zeroes the energy and
// passes the heap arrays to ecoup2, which walks the restraints, reloads the curve when the class
// changes and adds energy and gradient. With "ANALYZE" it stores calculated couplings and leaves
// the gradient alone; printcoups makes that pass first and then reads them back. Type 3 restraints
// carry two torsions and take their energy from multiple_potential.
struct Karplus {
  R8 a, b, c, phase;
  // J at the dihedral omega (theta = phase - omega) and dJ/domega.
  void at(R8 omega, R8& j, R8& dj) const {
    const R8 theta = phase - omega, ct = std::cos(theta), st = std::sin(theta);
    j = a * ct * ct + b * ct + c;
    dj = (2.0 * a * ct + b) * st;  // dJ/dtheta = -(2A cos + B) sin; dtheta/domega = -1
  }
};

// The difference term of MULTiple over d = |J1 - J2| against D = |o1 - o2|,
// with its derivative in d; continuous at D/2 and D.
void difference_term(R8 d, R8 D, R8 k1, R8 k2, R8& e, R8& de) {
  // With D = 4, k1 = 1 and k2 = 0.5, d = 5 gives 1, d = 3 gives 0.5 and d = 1 gives 3.5. At d = 2
  // both lower branches give 2 with slope -2, so the force does not jump there.
  if (d > D) {
    e = k1 * (d - D) * (d - D);
    de = 2.0 * k1 * (d - D);
  } else if (d >= 0.5 * D) {
    e = k1 * k2 * (D - d) * (D - d);
    de = -2.0 * k1 * k2 * (D - d);
  } else {
    e = k1 * k2 * (0.5 * D * D - d * d);
    de = -2.0 * k1 * k2 * d;
  }
}

// Pointers into the heap arrays, indexed from 0 by restraint. obs and calc hold two values each,
// at 2r and 2r + 1; atoms 4 to 7 are read for type 3 only.
struct Table {
  const I8* atom[8];
  const R8 *obs, *err;
  R8* calc;
  const I8* part;
};

Table table() {
  Table t{};
  for (int a = 0; a < 8; ++a) t.atom[a] = hp<I8>(icoup.atom[a]);
  t.obs = hp<R8>(icoup.obs);
  t.err = hp<R8>(icoup.err);
  t.calc = hp<R8>(icoup.calc);
  t.part = hp<I8>(icoup.part);
  return t;
}

void ecoup2(R8& e, bool analyze, const Table& tb) {
  const R8 *x = coord.X, *y = coord.Y, *z = coord.Z;
  const ClassRuns runs = coup_classes();
  I8 k = 0;
  Karplus curve{};
  I8 type = 0;
  R8 k1 = 0.0, k2 = 0.0;
  for (I8 r = 0; r < icoup.count; ++r) {
    // k starts at 0, which is no class number, so the first restraint loads its constants;
    // class_of is still handed at least 1.
    const I8 cls = class_of(runs, r + 1, std::max<I8>(k, 1));
    if (cls != k) {
      k = cls;
      curve = {rcoup.a[k - 1], rcoup.b[k - 1], rcoup.c[k - 1], rcoup.phase[k - 1]};
      type = icoup.type[k - 1];
      k1 = rcoup.force[k - 1][0];
      k2 = rcoup.force[k - 1][1];
    }
    const I8 i = tb.atom[0][r], j = tb.atom[1][r], kk = tb.atom[2][r], l = tb.atom[3][r];
    const Dihedral t1 = dihedral(x, y, z, i, j, kk, l, DihedralSign::opposite);
    R8 j1 = 0.0, dj1 = 0.0;
    curve.at(t1.angle, j1, dj1);
    const R8 o1 = tb.obs[2 * r];
    R8 er = 0.0, de1 = 0.0, de2 = 0.0;
    Dihedral t2;
    if (type == 3) {
      const I8 m = tb.atom[4][r], n = tb.atom[5][r], p = tb.atom[6][r], q = tb.atom[7][r];
      t2 = dihedral(x, y, z, m, n, p, q, DihedralSign::opposite);
      R8 j2 = 0.0, dj2 = 0.0;
      curve.at(t2.angle, j2, dj2);
      const R8 o2 = tb.obs[2 * r + 1];
      R8 dv1 = 0.0, dv2 = 0.0;
      multiple_potential(j1, j2, o1, o2, k1, k2, er, dv1, dv2);
      // Chain rule: dE/dJ times dJ/domega. add_dihedral_gradient later multiplies the product by
      // the angle's derivative for each atom.
      de1 = dv1 * dj1;
      de2 = dv2 * dj2;
      if (analyze) {
        // The two couplings are listed in the pairing that fits the observed ones better. With o1
        // = 8, o2 = 4, j1 = 5 and j2 = 9 the crossed sum is 2 and the straight one 34, so 9 is
        // stored against 8 and 5 against 4. A tie stays straight.
        const bool straight = (o1 - j2) * (o1 - j2) + (o2 - j1) * (o2 - j1) >= (o2 - j2) * (o2 - j2) + (o1 - j1) * (o1 - j1);
        tb.calc[2 * r] = straight ? j1 : j2;
        tb.calc[2 * r + 1] = straight ? j2 : j1;
      }
    } else {
      const R8 delta = j1 - o1;
      if (type == 1) {
        const R8 s1 = tb.err[2 * r];
        // The energy is 0 inside the well and continuous at its edge: k1 = 1, s1 = 0.5 and delta =
        // 1.5 give 2.25 - 0.25 = 2. The slope is 2 k1 delta, not reduced by s1.
        er = k1 * (delta * delta - s1 * s1);
        if (er < 0.0) er = 0.0;
        else de1 = 2.0 * k1 * delta * dj1;
      } else {
        er = k1 * delta * delta;
        de1 = 2.0 * k1 * delta * dj1;
      }
      if (analyze) {
        tb.calc[2 * r] = j1;
        tb.calc[2 * r + 1] = 0.0;
      }
    }
    // Test restraints leave only after calc is stored, so printcoups can list either set while
    // energy and gradient see the working set alone.
    if (tb.part[r] == icoup.test) continue;
    e += er;
    if (analyze) continue;
    add_dihedral_gradient(t1, de1, i, j, kk, l, deriv.DX, deriv.DY, deriv.DZ);
    if (type == 3)
      add_dihedral_gradient(t2, de2, tb.atom[4][r], tb.atom[5][r], tb.atom[6][r], tb.atom[7][r], deriv.DX, deriv.DY,
                            deriv.DZ);
  }
}

// One listing line: 9 blanks, four atoms of four words each, three numbers.
std::string violation_line(const Table& tb, I8 r, int first, R8 calc, R8 obs) {
  std::string_view w[4][4];
  for (int a = 0; a < 4; ++a) atom_words(tb.atom[first + a][r], w[a]);
  return ffmt("(9X,16(1X,A), 3(F8.3))", {w[0][0], w[0][1], w[0][2], w[0][3], w[1][0], w[1][1], w[1][2], w[1][3],
                                         w[2][0], w[2][1], w[2][2], w[2][3], w[3][0], w[3][1], w[3][2], w[3][3],
                                         calc, obs, calc - obs});
}

}  // namespace

// The energy depends on the sum and the absolute difference only, so swapping v1 and v2 leaves e
// unchanged and swaps d1 and d2. At v1 = v2 the sign is 0, which loses nothing because dd is 0
// there too.
void multiple_potential(R8 v1, R8 v2, R8 o1, R8 o2, R8 k1, R8 k2, R8& e, R8& d1, R8& d2) {
  const R8 sum = (v1 + v2) - (o1 + o2);
  R8 ed = 0.0, dd = 0.0;
  difference_term(std::fabs(v1 - v2), std::fabs(o1 - o2), k1, k2, ed, dd);
  e = k1 * sum * sum + ed;
  const R8 sgn = v1 > v2 ? 1.0 : (v1 < v2 ? -1.0 : 0.0);
  d1 = 2.0 * k1 * sum + dd * sgn;
  d2 = 2.0 * k1 * sum - dd * sgn;
}

void ecoup(R8& e, std::string_view mode) {
  e = 0.0;
  if (icoup.count == 0 || !coup_allocated()) return;
  ecoup2(e, mode == "ANALYZE", table());
}

void printcoups(R8 threshold, I8 set) {
  const I8 unit = printunit();
  const auto out = [unit](const std::string& s) { unitln(unit, s); };
  R8 scratch = 0.0;
  // Refreshes calc from the present coordinates; the energy itself is thrown away.
  ecoup(scratch, "ANALYZE");
  if (icoup.test > 0 && set == 0) out(" $$$$$$$$$$$$$$$$$$ working set $$$$$$$$$$$$$$$$$$$$$$$$$$$$$$");
  if (icoup.test > 0 && set == 1)
    out(ffmt("(A,I5,A)", {std::string_view(" $$$$$$$$$$$$$$$$$$$$ test set (TEST="), icoup.test,
                          std::string_view(")  $$$$$$$$$$$$$$$$$$$$$$")}));
  out("The following couplings have delta J");
  out("greater than the cutoff:");
  out("  (calculated J) (observed J) (delta J)");
  const ClassRuns runs = coup_classes();
  if (lcoup.listed[0]) out("class " + std::string(class_name(runs, 1)));
  I8 count = 0, violations = 0;
  R8 sum = 0.0;
  if (coup_allocated()) {
    const Table tb = table();
    // Class 1 already has its heading, so the loop prints one only when a restraint of another
    // listed class turns up.
    I8 k = 1;
    for (I8 r = 0; r < icoup.count; ++r) {
      const I8 cls = class_of(runs, r + 1, k);
      if (cls != k && lcoup.listed[cls - 1]) out("class " + std::string(class_name(runs, cls)));
      k = cls;
      const bool in_test = tb.part[r] == icoup.test;
      if (!lcoup.listed[k - 1] || in_test != (set == 1)) continue;
      const R8 d1 = tb.calc[2 * r] - tb.obs[2 * r];
      if (icoup.type[k - 1] != 3) {
        ++count;
        sum += d1 * d1;
        if (std::fabs(d1) <= threshold) continue;
        out(violation_line(tb, r, 0, tb.calc[2 * r], tb.obs[2 * r]));
        ++violations;
        continue;
      }
      const R8 d2 = tb.calc[2 * r + 1] - tb.obs[2 * r + 1];
      // A type 3 restraint counts as two couplings in the RMS but as one violation at most, and
      // both its lines are printed when either misses the cutoff.
      count += 2;
      sum += d1 * d1 + d2 * d2;
      if (std::fabs(d1) <= threshold && std::fabs(d2) <= threshold) continue;
      out(violation_line(tb, r, 0, tb.calc[2 * r], tb.obs[2 * r]));
      out(violation_line(tb, r, 4, tb.calc[2 * r + 1], tb.obs[2 * r + 1]));
      ++violations;
    }
  }
  // The RMS covers the selected couplings within the cutoff as well, and is 0 when there are none.
  const R8 rms = count > 0 ? std::sqrt(sum / static_cast<R8>(count)) : 0.0;
  out(ffmt("(A,F8.3,A,F5.2,A,F6.0,A,I6,A)",
           {std::string_view("  RMS diff. ="), rms, std::string_view(", #(violat.>"), threshold,
            std::string_view(")="), static_cast<R8>(violations), std::string_view(" of "), count,
            std::string_view(" J-couplings")}));
  // Separate names keep a test set listing from overwriting the working set's results.
  if (set == 1) {
    declar_dp("TEST_RMS", rms);
    declar_dp("TEST_VIOLATIONS", static_cast<R8>(violations));
  } else {
    declar_dp("NUMBER", static_cast<R8>(count));
    declar_dp("RMS", rms);
    declar_dp("RESULT", rms);
    declar_dp("VIOLATIONS", static_cast<R8>(violations));
  }
}

}  // namespace qvx
