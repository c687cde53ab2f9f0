#pragma once
// PREDict: density, structure factors, sums of squared form factors or
// target derivatives of selected atoms into a declared object; and SPECial,
// the site multiplicities of selected atoms into an atom property.
#include "engine/core/types.hpp"
#include "engine/xray/refinement/sfcalc.hpp"

namespace qvx {

// Zeros a map over the brick (its imaginary part too when not hermitian).
void xrhoin(R4* real, R4* imag, bool hermitian);
// Adds the density of as at coordinates x, y, z (by atom number) to the real
// part of a map on the asymmetric unit.
void xpredx(const Association& as, const R8* x, const R8* y, const R8* z, R4* map);

// The XRAY sub-statements PREDict and SPECial.
void xpred();
void xrspecl();

}  // namespace qvx
