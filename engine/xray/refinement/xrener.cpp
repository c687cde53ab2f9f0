/*
 * Returns the X-ray target as an energy and adds its gradient to the derivative arrays, with a
 * full calculation only when one is needed. xrene2 measures how far the atoms have moved since the
 * last full calculation; a large enough move, or the recompute flag, runs xcalcs and resets the
 * reference coordinates. A smaller move extrapolates from the target and gradient stored by that
 * earlier call.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/refinement/sfcalc.hpp"

namespace qvx {

namespace {

struct Displacements {
  std::vector<R8> x, y, z;
};

// Per-axis displacement of every scatterer since the last full calculation;
// returns the largest component.
R8 displacements(const I8* list, I8 n, Displacements& d) {
  const R8 *x0 = hp<R8>(ixtarg.ref_x), *y0 = hp<R8>(ixtarg.ref_y), *z0 = hp<R8>(ixtarg.ref_z);
  R8 m = 0.0;
  for (I8 e = 0; e < n; ++e) {
    const I8 a = list[e];
    d.x[e] = coord.X[a] - x0[a - 1], d.y[e] = coord.Y[a] - y0[a - 1], d.z[e] = coord.Z[a] - z0[a - 1];
    m = std::max({m, std::abs(d.x[e]), std::abs(d.y[e]), std::abs(d.z[e])});
  }
  return m;
}

void xrene2(R8& e, const I8* list, I8 n, Displacements& d) {
  e = 0.0;
  if (lxtarg.atoms_changed) {
    outln(" %XRAY-ERR: atom numbers have changed. Information about");
    outln("            atomic form factors and ASSOciate ");
    outln("            atom selections has been lost.");
    return wrndie(-1, "XENER>", "ASSOciate atom selections lost. ");
  }
  if (ixcryst.refl_count == 0) {
    outln(" XENER-err: number of reflections is zero.");
    return wrndie(-5, "XENER", "number of reflections is zero. ");
  }
  bool full = lxtarg.recompute != 0;
  // With a tolerance of 0 this test always asks for a full calculation, since the largest
  // displacement starts at 0.
  if (!full && n >= 1) full = displacements(list, n, d) >= dxtarg.tolerance;
  if (!full && n == 0) {
    // Without scattering atoms there is no displacement to test, so a positive tolerance returns
    // the stored target and otherwise the calculation is forced.
    if (dxtarg.tolerance > 0.0) {
      e = dxtarg.target_value;
      return;
    }
    full = true;
  }
  if (full) {
    // A refused calculation (reported) leaves the target as it was, adds no
    // gradient and is tried again at the next evaluation.
    if (!xcalcs(true, false, dxtarg.target_value)) {
      lxtarg.recompute = 1;
      e = dxtarg.target_value;
      return;
    }
    lxtarg.recompute = 0;
    if (n == 0) {
      e = dxtarg.target_value;
      return;
    }
    // The current coordinates become the new reference, so the displacements are zeroed and the
    // sum below leaves e at the fresh target.
    R8 *x0 = hp<R8>(ixtarg.ref_x), *y0 = hp<R8>(ixtarg.ref_y), *z0 = hp<R8>(ixtarg.ref_z);
    for (I8 k = 0; k < n; ++k) {
      const I8 a = list[k];
      d.x[k] = d.y[k] = d.z[k] = 0.0;
      x0[a - 1] = coord.X[a], y0[a - 1] = coord.Y[a], z0[a - 1] = coord.Z[a];
    }
  }
  // First order from the last full calculation; the stored gradient is kept.
  const R8 *gx = hp<R8>(ixtarg.grad_x), *gy = hp<R8>(ixtarg.grad_y), *gz = hp<R8>(ixtarg.grad_z);
  e = dxtarg.target_value;
  for (I8 k = 0; k < n; ++k) {
    const I8 a = list[k];
    // A gradient of 2 and a displacement of 0.1 along x add 0.2 to e, while DX receives the full
    // 2.
    e += gx[a - 1] * d.x[k] + gy[a - 1] * d.y[k] + gz[a - 1] * d.z[k];
    deriv.DX[a] += gx[a - 1], deriv.DY[a] += gy[a - 1], deriv.DZ[a] += gz[a - 1];
  }
}

}  // namespace

void xrener(R8& e) {
  const I8 n = lxtarg.atoms_changed ? 0 : ixtarg.scat_atom_count;
  Displacements d;
  d.x.assign(static_cast<std::size_t>(n), 0.0), d.y = d.x, d.z = d.x;
  xrene2(e, n > 0 ? hp<I8>(ixtarg.scat_atom_heap) : nullptr, n, d);
}

}  // namespace qvx
