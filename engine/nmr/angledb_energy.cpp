// The ANDB energy term: each entry's expected angle read at the grid point
// of its phi and psi, the harmonic restraint of its bond or torsion angle,
// the optional pull of the table's slope on phi and psi, and the listing.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/nmr/angledb.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/dihedral.hpp"
#include "engine/nmr/missing.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Computes the restraint energy class by class: eangledb turns the run ends into position ranges
// and picks the kernel for bond angles or torsions. The kernel maps phi and psi to a grid point,
// compares the restrained angle with the value there, and adds energy and gradient to the shared
// derivative arrays. In ANALYZE mode it writes one record per entry instead of the gradient.
// printangledbs depends on this: it runs that mode first and then lists from the records. Angles
// are in radians up to the listing, which converts them to degrees.
constexpr R8 INV_TWOPI = 0.15915494309189498;
// Serves two purposes: as a floor on a squared length it keeps bond lengths at 0.01 or more, and
// as a floor on the sine it limits the gradient of a nearly straight angle. Both prevent a
// division by zero.
constexpr R8 FLOOR = 0.0001;

Dihedral torsion(const I8* a) {
  return dihedral(coord.X, coord.Y, coord.Z, a[0], a[1], a[2], a[3], DihedralSign::iupac);
}

void add_torsion(const Dihedral& t, R8 g, const I8* a) {
  add_dihedral_gradient(t, g, a[0], a[1], a[2], a[3], deriv.DX, deriv.DY, deriv.DZ);
}

// The bond angle at s between r and t, and its gradient times g into the derivatives.
struct BondAngle {
  R8 angle, cs, l1, l2;
  R8 e1[3], e2[3];

  BondAngle(I8 r, I8 s, I8 t) {
    const R8 d1[3] = {coord.X[r] - coord.X[s], coord.Y[r] - coord.Y[s], coord.Z[r] - coord.Z[s]};
    const R8 d2[3] = {coord.X[t] - coord.X[s], coord.Y[t] - coord.Y[s], coord.Z[t] - coord.Z[s]};
    l1 = std::sqrt(std::max(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2], FLOOR));
    l2 = std::sqrt(std::max(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2], FLOOR));
    for (int k = 0; k < 3; ++k) {
      e1[k] = d1[k] / l1;
      e2[k] = d2[k] / l2;
    }
    // Rounding can push the product of two unit vectors slightly past 1, for which acos would
    // return NaN.
    cs = std::clamp(e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2], -1.0, 1.0);
    angle = std::acos(cs);
  }

  // g is the derivative of the energy with respect to the angle. The end atoms get g times the
  // angle's derivative, (e1 cos - e2) / (l1 sin) for r and its mirror image for t. The middle atom
  // gets minus their sum, so the three contributions cancel and no net force arises. At a right
  // angle, r simply receives -g e2 / l1.
  void add_gradient(R8 g, I8 r, I8 s, I8 t) const {
    const R8 f = g / std::max(std::sqrt(std::max(1.0 - cs * cs, 0.0)), FLOOR);
    R8* d[3] = {deriv.DX, deriv.DY, deriv.DZ};
    for (int k = 0; k < 3; ++k) {
      const R8 gr = f * (e1[k] * cs - e2[k]) / l1, gt = f * (e2[k] * cs - e1[k]) / l2;
      d[k][r] += gr;
      d[k][t] += gt;
      d[k][s] -= gr + gt;
    }
  }
};

// Positions from 1, wrapped once around the grid.
I8 wrap(I8 b, I8 n) { return b > n ? b - n : (b < 1 ? b + n : b); }

// The slope of the grid along one torsion at v, from its neighbours below and
// above, per radian of a torsion of n steps.
R8 slope(R8 v, R8 below, R8 above, I8 n) {
  // Converts a difference per grid step into one per radian: 36 steps give 36 / (2 pi), about 5.73
  // steps per radian.
  const R8 per = static_cast<R8>(n) * INV_TWOPI;
  const bool lo = !is_missing(below), hi = !is_missing(above);
  // With both neighbours known, the difference spans two steps, hence the half. With one missing,
  // the one-sided difference to v is used, and with neither the slope is 0, so that the missing
  // marker does not enter the arithmetic.
  if (lo && hi) return (above - below) / 2.0 * per;
  if (hi) return (above - v) * per;
  if (lo) return (v - below) * per;
  return 0.0;
}

// Values must come in the record's fixed order: expected, current, difference, phi, psi, energy.
// The listing picks them by index.
void record(R8* an, std::initializer_list<R8> values) { std::copy(values.begin(), values.end(), an); }

struct Entry {
  const I8* atom[ANGLEDB_ATOMS];
};

// The entries of class c, positions first..last (from 1); DIHEDRAL picks
// the restrained angle.
template <bool DIHEDRAL>
void kernel(R8& e, const Entry& tb, I8 c, I8 first, I8 last, bool analyze) {
  const R8* grid = hp<R8>(iangledb1.grid[c - 1]);
  R8* analysis = hp<R8>(iangledb1.analysis);
  const R8* p = dangledb.phase[c - 1];
  const I8 n1 = iangledb1.n1[c - 1], n2 = iangledb1.n2[c - 1];
  const R8 k = dangledb.force[c - 1];
  const bool slopes = langledb.derivatives[c - 1];
  const bool square = iangledb1.potential == 1;
  const R8 error = dangledb.error[c - 1];
  for (I8 pos = first; pos <= last; ++pos) {
    const I8 i = pos - 1;
    I8 a[ANGLEDB_ATOMS];
    for (I8 m = 0; m < ANGLEDB_ATOMS; ++m) a[m] = tb.atom[m][i];
    // The twelve atoms are three groups of four: phi from 0, psi from 4 and the restrained angle
    // from 8, of which a bond angle uses three.
    const Dihedral phi = torsion(a), psi = torsion(a + 4);
    const I8 bp = angledb_position(phi.angle, p, n1), bq = angledb_position(psi.angle, p + 3, n2);
    // Neighbour lookups may step one position off the grid, and wrap closes it into a ring: below
    // phi position 1 of 36 comes 36. A single wrap is enough because callers go at most one step
    // outside.
    const auto at = [&](I8 x, I8 y) { return grid[(wrap(x, n1) - 1) + (wrap(y, n2) - 1) * n1]; };
    const R8 v = at(bp, bq);
    R8* an = analysis + ANGLEDB_ANALYSIS * i;
    // An entry read while its class was an angle class has no fourth atom.
    if (DIHEDRAL && a[11] == 0) {
      if (analyze) record(an, {MISSING_VALUE, 0.0, MISSING_VALUE, phi.angle, psi.angle, 0.0});
      continue;
    }
    Dihedral rest;
    R8 angle = 0.0, corrected = 0.0;
    if constexpr (DIHEDRAL) {
      rest = torsion(a + 8);
      angle = rest.angle;
      // Moves the branch cut so that the angle and the expected value can be subtracted directly.
      // With a cut of 0 and an addend of 360 degrees, -170 becomes 190, which lies 5 from an
      // expected 185 instead of 355.
      corrected = angle < p[6] ? angle + p[7] : angle;
    } else {
      angle = corrected = BondAngle(a[8], a[9], a[10]).angle;
    }
    const R8 d = corrected - v;
    // A grid point with no expected angle gives neither energy nor gradient, though analysis still
    // records the entry, with energy 0.
    if (is_missing(v)) {
      if (analyze) record(an, {v, angle, d, phi.angle, psi.angle, 0.0});
      continue;
    }
    // With k = 2 and d = 0.1 the energy is 0.02, and the gradient factor 2 k d used below is 0.4.
    const R8 energy = k * d * d;
    e += energy;
    if (analyze) {
      // The uncorrected angle is recorded beside a difference taken from the corrected one, so for
      // a torsion the third value need not equal the second minus the first.
      record(an, {v, angle, d, phi.angle, psi.angle, energy});
      continue;
    }
    if constexpr (DIHEDRAL) add_torsion(rest, 2.0 * k * d, a + 8);
    else BondAngle(a[8], a[9], a[10]).add_gradient(2.0 * k * d, a[8], a[9], a[10]);
    if (!slopes) continue;
    // Only the psi neighbours are lowered by the square well's error.
    const auto lowered = [square, error](R8 w) { return square ? std::max(w - error, 0.0) : w; };
    // The expected value itself depends on phi and psi, so the energy k (angle - v)^2 has the
    // derivative -2 k d times the slope of v along each of them. That is where the minus signs in
    // the two calls below come from.
    const R8 dphi = slope(v, at(bp - 1, bq), at(bp + 1, bq), n1);
    const R8 dpsi = slope(v, lowered(at(bp, bq - 1)), lowered(at(bp, bq + 1)), n2);
    add_torsion(phi, -2.0 * k * d * dphi, a);
    add_torsion(psi, -2.0 * k * d * dpsi, a + 4);
  }
}

Entry table() {
  Entry t{};
  for (I8 m = 0; m < ANGLEDB_ATOMS; ++m) t.atom[m] = hp<I8>(iangledb2.atom[m]);
  return t;
}

void eangledbang(R8& e, const Entry& tb, I8 c, I8 first, I8 last, bool analyze) {
  kernel<false>(e, tb, c, first, last, analyze);
}

void eangledbtor(R8& e, const Entry& tb, I8 c, I8 first, I8 last, bool analyze) {
  kernel<true>(e, tb, c, first, last, analyze);
}

void heading(I8 c) {
  const std::string_view kind = iangledb1.type[c - 1] == 2 ? "torsion class " : "angle class ";
  const auto out = [](std::string_view s) { unitln(printunit(), s); };
  out(ffmt("(A, A)", {kind, std::string_view(cangledb.name[c - 1], ANGLEDB_NAME)}));
  out(ffmt("(A, A)", {std::string_view("(atom K)(atom P)(atom T)"),
                      std::string_view("(equil)(cur)(delta)(phi)(psi)(energy)")}));
}

// i counts from 0 here. Atoms 2, 6 and 10 of the entry are the K, P and T of the heading. The
// difference is printed without its sign, and the energy comes separately because it is not an
// angle to convert.
std::string violation_line(const Entry& tb, I8 i, const R8 (&deg)[5], R8 energy) {
  std::string_view w[3][4];
  atom_words(tb.atom[2][i], w[0]);
  atom_words(tb.atom[6][i], w[1]);
  atom_words(tb.atom[10][i], w[2]);
  return ffmt("(12A,6(F8.2 ))", {w[0][0], w[0][1], w[0][2], w[0][3], w[1][0], w[1][1], w[1][2], w[1][3], w[2][0],
                                 w[2][1], w[2][2], w[2][3], deg[0], deg[1], std::fabs(deg[2]), deg[3], deg[4],
                                 energy});
}

}  // namespace

I8 angledb_position(R8 angle, const R8* p, I8 n) {
  const R8 a = angle < p[0] ? angle + p[1] : angle;
  // Scales the corrected angle to grid steps. With cut 0, addend 360 degrees, offset 0 and 36
  // steps, -165 becomes 195 degrees, which is 19.5 steps, truncated to 19 and so position 20.
  R8 x = (a + p[2]) * (static_cast<R8>(n) * INV_TWOPI);
  // Converting NaN to an integer is undefined, so an undefined angle is sent to position 1 and the
  // grid index stays in range.
  if (std::isnan(x)) x = 0.0;
  // One wrap brings every angle of sane corrections onto the grid; the
  // remainder keeps larger ones there too (it equals that wrap where one
  // suffices).
  return wrap(static_cast<I8>(std::fmod(std::trunc(x), static_cast<R8>(n))) + 1, n);
}

void eangledb(R8& e, std::string_view mode) {
  // Cleared before the early return, so the caller gets 0 when there are no entries.
  e = 0.0;
  if (!angledb_allocated() || iangledb1.count == 0) return;
  const bool analyze = mode == "ANALYZE";
  const Entry tb = table();
  for (I8 c = 1; c <= iangledb1.nclass; ++c) {
    // Run ends of 4, 4 and 9 give class 1 positions 1..4, class 2 the empty range 5..4, which the
    // kernel's loop skips, and class 3 positions 5..9.
    const I8 first = (c > 1 ? iangledb1.end[c - 2] : 0) + 1, last = iangledb1.end[c - 1];
    if (iangledb1.type[c - 1] == 1) eangledbang(e, tb, c, first, last, analyze);
    else if (iangledb1.type[c - 1] == 2) eangledbtor(e, tb, c, first, last, analyze);
  }
}

void printangledbs(R8 threshold) {
  R8 scratch = 0.0;
  // Refills the records from the present coordinates without touching the derivatives; the total
  // energy is not needed here.
  eangledb(scratch, "ANALYZE");
  const auto out = [](std::string_view s) { unitln(printunit(), s); };
  out("The following angle database entries");
  out("have energies greater than the cutoff:");
  I8 count = 0, violations = 0;
  R8 squares = 0.0;
  I8 c = 1;
  if (langledb.print[0]) heading(1);
  const bool set_up = angledb_allocated();
  const Entry tb = set_up ? table() : Entry{};
  const R8* analysis = set_up && iangledb1.count > 0 ? hp<R8>(iangledb1.analysis) : nullptr;
  for (I8 pos = 1; set_up && pos <= iangledb1.count; ++pos) {
    // Moves to the class that holds pos, passing empty ones. As c counts from 1, print[c++] tests
    // the flag of the next class and then makes it current, so a flagged empty class passed on the
    // way still gets its heading.
    while (c < iangledb1.nclass && pos > iangledb1.end[c - 1])
      if (langledb.print[c++]) heading(c);
    if (!langledb.print[c - 1]) continue;
    const R8* an = analysis + ANGLEDB_ANALYSIS * (pos - 1);
    R8 deg[5];
    for (int m = 0; m < 5; ++m) rd2deg(an[m], deg[m]);
    ++count;
    squares += deg[2] * deg[2];
    // Entries within the threshold have already been counted, so the RMS covers all entries of the
    // flagged classes. Differences of 3 and 4 degrees with a threshold of 3.5 give an RMS of 3.536
    // and one violation.
    if (std::fabs(deg[2]) <= threshold) continue;
    out(violation_line(tb, pos - 1, deg, an[5]));
    ++violations;
  }
  const R8 rms = count > 0 ? std::sqrt(squares / static_cast<R8>(count)) : 0.0;
  out(ffmt("(A, F8.3)", {std::string_view("RMS deviation (deg) = "), rms}));
  out(ffmt("(A, F6.1)", {std::string_view("number of viols = "), static_cast<R8>(violations)}));
  // Publishes the listing's totals as symbols. With no entry counted, the RMS was set to 0 above
  // instead of being divided by zero.
  declar_dp("NUMBER", static_cast<R8>(count));
  declar_dp("RMS", rms);
  declar_dp("VIOLATIONS", static_cast<R8>(violations));
}

}  // namespace qvx
