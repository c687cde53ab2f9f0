// The distance-geometry energy term DG: a flat-bottomed penalty on the
// distances of the selected atoms outside the bounds kept by MMDG STOREBounds,
// with the van der Waals lower bounds added to the stored matrix once.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

R8 ipow(R8 x, I8 n) {
  R8 r = 1.0;
  for (I8 k = 0; k < n; ++k) r *= x;
  return r;
}

// The van der Waals distances come from the radius table by each atom's
// chemical-type index. As for the nonbonded term, the look-up runs when the
// types changed and reports once what it cannot find; a minimisation then
// does not repeat that report at every step.
bool indices_current() {
  if (!lbnd.QLJUPD) return lj_indices_set();
  lbnd.QLJUPD = 0;
  return nbupda();
}

// Raises the lower bound of every pair that is not a 1-2 or 1-3 pair to its
// van der Waals distance, once over the whole stored matrix. While an atom
// has no index the stored bounds are used as they are, and these are added
// at the first evaluation after its parameters exist: adding them for the
// other atoms only would leave that atom's pairs out for good.
void add_vdw_bounds() {
  if (!indices_current()) return;
  mmdgc.vdwstate = 1;
  if (wrn_above(4)) outln(" EMMDG-info: vdw bounds are added to stored bounds matrix!");
  const DgExclusions x = dgsetnx();
  const I8 n = imtf.NATOM;
  std::vector<I8> index(static_cast<std::size_t>(n));
  for (I8 k = 1; k <= n; ++k) index[k - 1] = k;
  const DgBounds b = dg_stored_bounds();
  for (I8 k = 1; k <= n; ++k) dgsetnn(k, index.data(), b, x);
}

}  // namespace

void emmdg2(R8& value, I8 natom, R8 scale, I8 exponent, I8 nselected, const R4* matrix, const I8* selected) {
  value = 0.0;
  if (nselected < 2) return;
  const DgBounds b{const_cast<R4*>(matrix), natom};
  for (I8 p = 2; p <= nselected; ++p) {
    const I8 i = selected[p - 1];
    for (I8 q = 1; q < p; ++q) {
      const I8 j = selected[q - 1];
      const R8 dx = coord.X[i] - coord.X[j], dy = coord.Y[i] - coord.Y[j], dz = coord.Z[i] - coord.Z[j];
      const R8 d = std::sqrt(dx * dx + dy * dy + dz * dz);
      const R8 v = std::min(d - b.lower(j, i), 0.0) + std::max(d - b.upper(j, i), 0.0);
      if (v == 0.0) continue;
      // |v| to the power: an odd exponent must not reward a violation.
      const R8 a = std::fabs(v);
      value += scale * ipow(a, exponent);
      if (d == 0.0) continue;  // coincident atoms: no direction to push along
      const R8 g = static_cast<R8>(exponent) * scale * ipow(a, exponent - 1) * (v > 0 ? 1.0 : -1.0) / d;
      deriv.DX[i] += g * dx, deriv.DY[i] += g * dy, deriv.DZ[i] += g * dz;
      deriv.DX[j] -= g * dx, deriv.DY[j] -= g * dy, deriv.DZ[j] -= g * dz;
    }
  }
}

void emmdg(R8& value) {
  const I8 natom = imtf.NATOM;
  if (mmdgc.matrix == 0 || mmdgc.size != natom * natom)
    return wrndie(-5, "EMMDG", "Bounds matrix not well-defined (cf. STOREBounds in MMDG)");
  if (mmdgc.nselected == 0) return wrndie(-5, "EMMDG", "No atoms selected for MMDG energy (cf. SELEction in MMDG)");
  if (mmdgc.vdwstate == -1) add_vdw_bounds();
  emmdg2(value, natom, mmdgd.scale, mmdgc.exponent, mmdgc.nselected, hp<R4>(mmdgc.matrix), hp<I8>(mmdgc.selection));
}

}  // namespace qvx
