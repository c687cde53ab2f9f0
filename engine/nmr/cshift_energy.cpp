// The CARB energy term: observed secondary shifts against the tables'
// expected ones at the grid point nearest to phi and psi, pulled along the
// tables' finite-difference slopes, and the violation listing.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/cshift.hpp"
#include "engine/nmr/dihedral.hpp"
#include "engine/nmr/missing.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Scores observed secondary carbon shifts against the expected ones at the grid point nearest to a
// residue's phi and psi, and lists those that deviate. ecshift zeroes the energy, gathers the heap
// pointers and runs ecshift2, which adds energy and gradient or, with "ANALYZE", stores the
// expected shifts. printcshifts makes that analysis pass first and works from the stored values.
// Missing table entries or shifts carry a marker number, so they are tested for before they can
// reach the energy or the RMS sums.
constexpr R8 INV_TWOPI = 0.15915494309189498;
constexpr R8 NO_VALUE = -99.99;  // printed for what is missing

// The atom, observed and calculated arrays are indexed by restraint, the random-coil ones by atom
// number less 1, and the last four by grid point.
struct Shifts {
  const I8* atom[5];
  const R8 *obs_ca, *obs_cb;
  R8 *calc_ca, *calc_cb;
  const R8 *rc_ca, *rc_cb;
  const R8 *exp_ca, *exp_cb, *err_ca, *err_cb;
};

Shifts shifts() {
  const Icshif2& h = icshif2;
  Shifts s{};
  for (int a = 0; a < 5; ++a) s.atom[a] = hp<I8>(h.atom[a]);
  s.obs_ca = hp<R8>(h.obs_ca);
  s.obs_cb = hp<R8>(h.obs_cb);
  s.calc_ca = hp<R8>(h.calc_ca);
  s.calc_cb = hp<R8>(h.calc_cb);
  s.rc_ca = hp<R8>(h.rc_ca);
  s.rc_cb = hp<R8>(h.rc_cb);
  s.exp_ca = hp<R8>(h.exp_ca);
  s.exp_cb = hp<R8>(h.exp_cb);
  s.err_ca = hp<R8>(h.err_ca);
  s.err_cb = hp<R8>(h.err_cb);
  return s;
}

// A table over the grid, read at positions that wrap around both torsions.
struct Grid {
  I8 n1, n2;
  // Wraps once only, so positions may lie up to one full turn outside the grid. With 180 steps,
  // 181 reads point 1 and 0 reads point 180.
  R8 at(const R8* t, I8 p, I8 q) const {
    p = p > n1 ? p - n1 : (p < 1 ? p + n1 : p);
    q = q > n2 ? q - n2 : (q < 1 ? q + n2 : q);
    return t[(q - 1) * n1 + (p - 1)];
  }
  // The central difference at (p, q) along phi (dp = 1) or psi (dq = 1), one-sided
  // beside a missing neighbour, per radian of a torsion of n steps.
  R8 slope(const R8* t, I8 p, I8 q, I8 dp, I8 dq, I8 n) const {
    // With up = 3, down = 2 and 180 steps, the difference per step is 0.5 and the slope 0.5 * 180
    // / (2 pi), about 14.3 per radian. If both neighbours are missing the slope is 0 and the
    // torsion feels no pull.
    const R8 up = at(t, p + dp, q + dq), down = at(t, p - dp, q - dq), v = at(t, p, q);
    R8 d = 0.0;
    if (!is_missing(up) && !is_missing(down)) d = (up - down) / 2.0;
    else if (!is_missing(down)) d = v - down;
    else if (!is_missing(up)) d = up - v;
    return d * static_cast<R8>(n) * INV_TWOPI;
  }
};

R8 sign(R8 x) { return x < 0.0 ? -1.0 : 1.0; }

void ecshift2(R8& e, bool analyze, const Shifts& s) {
  const R8 *x = coord.X, *y = coord.Y, *z = coord.Z;
  const Grid g{icshif1.phisteps, icshif1.psisteps};
  const ClassRuns runs = cshift_classes();
  const bool square = icshif1.type == 1;
  I8 cls = 1;
  for (I8 r = 0; r < icshif1.count; ++r) {
    cls = class_of(runs, r + 1, cls);
    const I8 c0 = s.atom[0][r], n = s.atom[1][r], ca = s.atom[2][r], c = s.atom[3][r], n1 = s.atom[4][r];
    const Dihedral phi = dihedral(x, y, z, c0, n, ca, c, DihedralSign::iupac);
    const Dihedral psi = dihedral(x, y, z, n, ca, c, n1, DihedralSign::iupac);
    // Only the nearest point is read, so the energy is constant within a grid cell. The pull comes
    // from the neighbouring points through slope, not from the energy's change with the angle.
    const I8 p = cshift_position(phi.angle * 180.0 / PI, g.n1), q = cshift_position(psi.angle * 180.0 / PI, g.n2);
    const R8 exp_ca = g.at(s.exp_ca, p, q), exp_cb = g.at(s.exp_cb, p, q);
    if (analyze) {
      // Stored before the test for missing values, so the listing can show that a restraint has no
      // expectation.
      s.calc_ca[r] = exp_ca;
      s.calc_cb[r] = exp_cb;
    }
    // Coordinates are indexed by the atom number itself, but the random-coil arrays start at 0,
    // hence ca - 1.
    const R8 dca = exp_ca - (s.obs_ca[r] - s.rc_ca[ca - 1]), dcb = exp_cb - (s.obs_cb[r] - s.rc_cb[ca - 1]);
    // A missing observed shift enters the deviation with a minus sign and a missing random-coil
    // value with a plus sign, so the size is tested. One missing carbon drops the whole restraint.
    if (is_missing(exp_ca) || is_missing(exp_cb) || is_missing(std::fabs(dca)) || is_missing(std::fabs(dcb))) continue;
    const R8 k = dcshif.force[cls - 1];
    // Along the deviations: the full ones (harmonic) or their excess over the errors (square well).
    R8 wca = dca, wcb = dcb;
    if (square) {
      const R8 err_ca = g.at(s.err_ca, p, q), err_cb = g.at(s.err_cb, p, q);
      if (err_ca > std::fabs(dca) && err_cb > std::fabs(dcb)) continue;
      wca = (std::fabs(dca) - err_ca) * sign(dca);
      wcb = (std::fabs(dcb) - err_cb) * sign(dcb);
    }
    e += k * (wca * wca + wcb * wcb);
    if (analyze) continue;
    // The expected shift is what moves with the torsion, so dE/dphi is 2 k times deviation times
    // table slope, summed over both carbons. With k = 50, a CA deviation of 0.5 and none for CB,
    // the energy is 12.5 and the factor on the CA slope is 50.
    const R8 dphi = 2.0 * k * (wca * g.slope(s.exp_ca, p, q, 1, 0, g.n1) + wcb * g.slope(s.exp_cb, p, q, 1, 0, g.n1));
    const R8 dpsi = 2.0 * k * (wca * g.slope(s.exp_ca, p, q, 0, 1, g.n2) + wcb * g.slope(s.exp_cb, p, q, 0, 1, g.n2));
    add_dihedral_gradient(phi, dphi, c0, n, ca, c, deriv.DX, deriv.DY, deriv.DZ);
    add_dihedral_gradient(psi, dpsi, n, ca, c, n1, deriv.DX, deriv.DY, deriv.DZ);
  }
}

// One shift of a listing line: observed, random coil, observed secondary,
// calculated secondary and their difference, with what is missing shown as
// -99.99.
struct Column {
  R8 obs, rc, obsdelta, calc, deltadelta;
  // Calculated minus observed secondary shift, the same sign as in ecshift2. An observed 58 with
  // random coil 56 and a calculated 3 gives 2 and then 1.
  Column(R8 o, R8 coil, R8 c) : obs(o), rc(coil), obsdelta(o - coil), calc(c), deltadelta(c - (o - coil)) {}
  // Blanks each missing number and whatever was derived from it; the inputs that are known stay
  // visible.
  void blank_missing() {
    if (is_missing(calc)) calc = deltadelta = NO_VALUE;
    if (is_missing(rc)) rc = obsdelta = deltadelta = NO_VALUE;
    if (is_missing(obs)) obs = obsdelta = deltadelta = NO_VALUE;
  }
};

}  // namespace

I8 cshift_position(R8 degrees, I8 steps) {
  // -60 degrees with 180 steps gives 120 * 180 / 360 = 60, and -179 gives 0.5, which rounds to 1.
  // Both -180 and 180 land on 180, as they are the same angle.
  const R8 x = std::round((degrees + 180.0) * static_cast<R8>(steps) / 360.0);
  // The negated test also catches a NaN angle, which would fail any comparison and must not reach
  // the integer cast.
  if (!(x >= 1.0)) return steps;  // 0 stands for the last position
  return std::min(static_cast<I8>(std::min(x, static_cast<R8>(steps))), steps);
}

void ecshift(R8& e, std::string_view mode) {
  e = 0.0;
  if (!cshift_allocated() || icshif1.count == 0) return;
  ecshift2(e, mode == "ANALYZE", shifts());
}

void printcshifts(R8 threshold) {
  R8 scratch = 0.0;
  // Brings the stored expected shifts up to date with the present coordinates; the energy is not
  // used.
  ecshift(scratch, "ANALYZE");
  const auto out = [](std::string_view line) { unitln(printunit(), line); };
  const ClassRuns runs = cshift_classes();
  out("The following Ca or Cb delta secondary");
  out(ffmt("(2A)", {std::string_view("shifts are greater than the cutoff "), std::string_view("(-99.99 = no expectation):")}));
  out("(Ca) (obsCa) (rcoilCa) (obsdeltaCa) (calcdeltaCa) (deltadeltaCa)");
  out("     (obsCb) (rcoilCb) (obsdeltaCb) (calcdeltaCb) (deltadeltaCb)");
  out(ffmt("(A, A)", {std::string_view("class "), class_name(runs, 1)}));
  I8 number = 0, violations = 0, nca = 0, ncb = 0;
  R8 sca = 0.0, scb = 0.0;
  // Without set-up the pointers stay null and the loop below runs zero times, so the headings,
  // zero totals and symbols still come out.
  const Shifts s = cshift_allocated() ? shifts() : Shifts{};
  I8 cls = 1;
  for (I8 r = 0; r < (cshift_allocated() ? icshif1.count : 0); ++r) {
    const I8 k = class_of(runs, r + 1, cls);
    if (k != cls) out(ffmt("(A, A)", {std::string_view("class "), class_name(runs, k)}));
    cls = k;
    const I8 ca = s.atom[2][r];
    Column a(s.obs_ca[r], s.rc_ca[ca - 1], s.calc_ca[r]), b(s.obs_cb[r], s.rc_cb[ca - 1], s.calc_cb[r]);
    // Counts observed shifts that are present and positive. This feeds the NUMBER symbol, while
    // the total in the printed line is nca + ncb, the deviations that could be formed.
    for (const Column* col : {&a, &b}) number += !is_missing(col->obs) && col->obs > 0.0;
    if (!is_missing(std::fabs(a.deltadelta))) ++nca, sca += a.deltadelta * a.deltadelta;
    if (!is_missing(std::fabs(b.deltadelta))) ++ncb, scb += b.deltadelta * b.deltadelta;
    // Judged on the raw deviations, before blanking puts -99.99 in their place. A residue with
    // both carbons beyond the cutoff is one violation.
    const bool violated = std::fabs(a.deltadelta) > threshold || std::fabs(b.deltadelta) > threshold;
    if (!violated) continue;
    a.blank_missing();
    b.blank_missing();
    std::string_view w[4];
    atom_words(ca, w);
    out(ffmt("(4(A), 3F6.2,2F6.2,3F6.2,2F6.2)", {w[0], w[1], w[2], w[3], a.obs, a.rc, a.obsdelta, a.calc,
                                                  a.deltadelta, b.obs, b.rc, b.obsdelta, b.calc, b.deltadelta}));
    ++violations;
  }
  // Each carbon has its own mean over the deviations that exist: CA deviations of 1 and 2 give
  // sqrt(5 / 2), about 1.58. With none the result is 0.
  const R8 rmsca = nca > 0 ? std::sqrt(sca / static_cast<R8>(nca)) : 0.0;
  const R8 rmscb = ncb > 0 ? std::sqrt(scb / static_cast<R8>(ncb)) : 0.0;
  out(ffmt("(A, F15.3)", {std::string_view("RMS Ca error = "), rmsca}));
  out(ffmt("(A, F15.3)", {std::string_view("RMS Cb error = "), rmscb}));
  out(ffmt("(A, F5.2, A, F6.0, A, F6.0, A)",
           {std::string_view("#violations>"), threshold, std::string_view(" = "), static_cast<R8>(violations),
            std::string_view(" of "), static_cast<R8>(nca + ncb), std::string_view(" Ca+Cb chemical shifts")}));
  declar_dp("NUMBER", static_cast<R8>(number));
  declar_dp("RMSCA", rmsca);
  declar_dp("RMSCB", rmscb);
  declar_dp("VIOLATIONS", static_cast<R8>(violations));
}

}  // namespace qvx
