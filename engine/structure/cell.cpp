// Unit-cell matrices.
#include "engine/structure/cell.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "engine/core/errors.hpp"
#include "engine/core/symbols.hpp"

#include "engine/structure/rotations.hpp"

namespace qvx {

// All tests come before the first write, so a rejected cell leaves every output as it was. The
// upper triangular form follows from a lying along x and b in the x-y plane.
bool xrfrac_calc(R8* cellpar, R8* xrtr, R8* xrintr, R8& volume) {
  const R8 a = cellpar[0], b = cellpar[1], c = cellpar[2];
  const R8 ca = std::cos(cellpar[3] * ROT_DG2RAD), sa = std::sin(cellpar[3] * ROT_DG2RAD);
  const R8 cb = std::cos(cellpar[4] * ROT_DG2RAD), sb = std::sin(cellpar[4] * ROT_DG2RAD);
  const R8 cg = std::cos(cellpar[5] * ROT_DG2RAD), sg = std::sin(cellpar[5] * ROT_DG2RAD);
  // Squared volume of the cell with unit edges: 1 for three right angles, 0.5 for three of 60
  // degrees. Angles 150, 60, 60 give about -0.68, since three axes cannot meet that way.
  const R8 v2 = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  // Positive lengths and sines, and a positive volume term, are what the
  // square roots and divisions below need; NaN input fails these tests too.
  if (!(a > 0.0 && b > 0.0 && c > 0.0 && sa > 0.0 && sb > 0.0 && sg > 0.0 && v2 > 0.0) ||
      !std::isfinite(a * b * c))
    return false;
  const R8 vol = a * b * c * std::sqrt(v2);
  // Cosine of the reciprocal angle alpha*; its sine is taken as the positive root.
  const R8 cas = (cg * cb - ca) / (sg * sb);
  const R8 sas = std::sqrt(1.0 - cas * cas);
  // Rounding in a nearly flat cell can bring cas to 1 or beyond, giving a zero or NaN sine; the
  // negated test catches both before anything divides by it.
  if (!(sas > 0.0)) return false;
  volume = vol;
  // Only the upper triangles are assigned below, so the rest must be cleared here.
  for (int k = 0; k < 9; ++k) xrintr[k] = xrtr[k] = 0.0;
  // The columns are the cell edges a, b and c in Cartesian coordinates.
  m3(xrintr, 1, 1) = a;
  m3(xrintr, 1, 2) = b * cg;
  m3(xrintr, 1, 3) = c * cb;
  m3(xrintr, 2, 2) = b * sg;
  m3(xrintr, 2, 3) = -c * sb * cas;
  m3(xrintr, 3, 3) = c * sb * sas;
  // The inverse of xrintr, written out term by term.
  m3(xrtr, 1, 1) = 1.0 / a;
  m3(xrtr, 1, 2) = -cg / (a * sg);
  m3(xrtr, 1, 3) = -(sg * cb + cg * sb * cas) / (a * sg * sb * sas);
  m3(xrtr, 2, 2) = 1.0 / (b * sg);
  m3(xrtr, 2, 3) = cas / (b * sg * sas);
  m3(xrtr, 3, 3) = 1.0 / (c * sb * sas);
  // The lengths of the rows of xrtr are a*, b* and c*; leading zeros shorten the second and third.
  cellpar[6] = std::sqrt(m3(xrtr, 1, 1) * m3(xrtr, 1, 1) + m3(xrtr, 1, 2) * m3(xrtr, 1, 2) +
                         m3(xrtr, 1, 3) * m3(xrtr, 1, 3));
  cellpar[7] = std::sqrt(m3(xrtr, 2, 2) * m3(xrtr, 2, 2) + m3(xrtr, 2, 3) * m3(xrtr, 2, 3));
  cellpar[8] = std::fabs(m3(xrtr, 3, 3));
  return true;
}

bool xrfrac(R8* cellpar, R8* xrtr, R8* xrintr, R8& volume) {
  if (!xrfrac_calc(cellpar, xrtr, xrintr, volume)) {
    wrndie(-5, "XRFRAC",
           "impossible unit cell: lengths must be positive and the angles must form a cell");
    return false;
  }
  declar_dp("VOLUME", volume);
  for (int k = 1; k <= 6; ++k) declar_dp("XRCELL_" + std::to_string(k), cellpar[k - 1]);
  for (const auto& [name, m] : {std::pair<const char*, const R8*>{"XRTR_", xrtr}, {"XRINTR_", xrintr}})
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        declar_dp(name + std::to_string(i) + "_" + std::to_string(j), m3(m, i, j));
  const R8 sa = std::sin(cellpar[3] * ROT_DG2RAD);
  const R8 sb = std::sin(cellpar[4] * ROT_DG2RAD);
  const R8 sg = std::sin(cellpar[5] * ROT_DG2RAD);
  // Face area over volume: a 10 x 20 x 30 right-angled cell gives 600 / 6000 = 0.1 for ASTAR, the
  // same as cellpar[6].
  declar_dp("ASTAR", cellpar[1] * cellpar[2] * sa / volume);
  declar_dp("BSTAR", cellpar[0] * cellpar[2] * sb / volume);
  declar_dp("CSTAR", cellpar[0] * cellpar[1] * sg / volume);
  return true;
}

namespace {

// P1 in the unit cell, shown until the crystal database installs its view.
const I8 p1_nsym = 1;
const I8 p1_op[1][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
const R8 unit_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// The identity is its own inverse, so one matrix serves both directions.
const CrystalView p1_view{&p1_nsym, p1_op, unit_matrix, unit_matrix, nullptr};

CrystalView view = p1_view;

}  // namespace

// Copies the pointers, not what they point to: the installed records must outlive the view, and
// later changes to them show through it.
void install_crystal_view(const CrystalView& v) { view = v; }
void reset_crystal_view() { view = p1_view; }
const CrystalView& crystal_view() { return view; }

// Read from the right: to fractional coordinates, rotate, back to Cartesian. The operator's
// translation takes no part.
void xtal_cartesian_rotation(I8 i, R8* c) {
  R8 s[9], t[9];
  // m3 puts the row-by-row integer operator into column-major order for mul3.
  for (int r = 1; r <= 3; ++r)
    for (int k = 1; k <= 3; ++k) m3(s, r, k) = static_cast<R8>(xtal_rot(i, r, k));
  mul3(xtal_xrintr(), s, t);
  mul3(t, xtal_xrtr(), c);
}

}  // namespace qvx
