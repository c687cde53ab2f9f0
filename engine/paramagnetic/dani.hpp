#pragma once
// Diffusion anisotropy restraints: the DANIsotropy statement and the DANI
// term. A restraint holds a vector v = N - M in the frame of four atoms
// (origin I, axis points J, K, L for z, x, y) against an observed R2/R1 ratio
// computed from a rotational diffusion tensor (class coefficients C0 the
// correlation time in ns, C1 the anisotropy, C2 the rhombicity, C3 and C4 two
// spectrometer frequencies in MHz).
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/aniframe.hpp"
#include "engine/paramagnetic/metalframe.hpp"

namespace qvx {

// Class end indices, the potential (1 square well, 2 harmonic), the slot
// count, the restraint count, the current class and the number of classes.
struct Ianiso1 {
  I8 end[MAXANICLASSES] = {};
  I8 type = 1;
  I8 slots = 0;
  I8 count = 0;
  I8 current = 0;
  I8 nclass = 0;
};
// Heap pointers of the atom lists of roles I to N, the observed values, the
// errors and the calculated values; then the class-entry mode.
struct Ianiso2 {
  I8 list[9] = {};
  I8 mode = 1;
};
struct Rdani {
  R4 force[MAXANICLASSES] = {};
  R4 coef[5][MAXANICLASSES] = {};
};

extern Ianiso1 idani1;
extern Ianiso2 idani2;
extern Rdani rdani;
extern Canis cdani;
extern Lanis ldani;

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
void danidefaults();
void readdani();
// The energy term; "ANALYZE" stores the calculated values and adds no gradient.
void edani(R8& slot, std::string_view mode);
void printdani(R8 threshold);
bool dani_allocated();
void scradani();
void danihp();
void dani_reset();

}  // namespace qvx
