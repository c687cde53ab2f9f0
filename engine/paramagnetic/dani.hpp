#pragma once
// Diffusion anisotropy restraints: the DANIsotropy statement and the DANI
// term. A restraint holds a vector v = N - M in the frame of four atoms
// (origin I, axis points J, K, L for z, x, y) against an observed R2/R1 ratio
// computed from a rotational diffusion tensor (class coefficients C0 the
// correlation time in ns, C1 the anisotropy, C2 the rhombicity, C3 and C4 two
// spectrometer frequencies in MHz).
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/aniso.hpp"
#include "engine/paramagnetic/metalframe.hpp"

namespace qvx {

// The potential, force constants and C0..C4 per class, and the frame's
// records.
extern AnisoRecords dani_records;

// The rate ratio R2/R1 of one restraint (roles I, J, K, L, M, N) and its
// derivatives by each position. False when an axis or v has zero length.
struct DaniValue {
  R8 calc = 0.0;
  Vec3 grad[6];
};
bool dani_ratio(const Vec3 (&p)[6], const R8 (&c)[5], bool gradient, DaniValue& out);
// Whether C0..C2 give a diffusion tensor (no division by zero).
bool dani_tensor_defined(R8 c0, R8 c1, R8 c2);

void daniinit();
void readdani();
// The energy term; "ANALYZE" stores the calculated values and adds no gradient.
void edani(R8& slot, std::string_view mode);
void printdani(R8 threshold);
bool dani_allocated();
void scradani();
void danihp();
void dani_reset();

}  // namespace qvx
