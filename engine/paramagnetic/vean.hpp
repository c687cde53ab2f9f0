#pragma once
// Vector-angle restraints: the VEAN statement and term. The angle between
// I - J and K - L is held in one of two wells [A, B] and [C, D] (degrees),
// with harmonic walls outside (border constant) and a cosine barrier between
// B and C (centre constant); a random partition can leave one set out of
// the forces as a test set.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/aniframe.hpp"
#include "engine/paramagnetic/metalframe.hpp"

namespace qvx {

// Class end indices, slot count, restraint count, current class, number of
// classes, the heap pointers of the atom lists I to L, of the observed
// pairs, the error pairs and the calculated pairs, the class-entry mode, the
// excluded partition (0: none) and the heap pointer of the partition list.
struct Ivean {
  I8 end[MAXANICLASSES] = {};
  I8 slots = 0;
  I8 count = 0;
  I8 current = 0;
  I8 nclass = 0;
  I8 list[7] = {};
  I8 mode = 1;
  I8 test = 0;
  I8 part = 0;
};
// Per class: the border and the centre force constant.
struct Rvean {
  R8 force[MAXANICLASSES][2] = {};
};

extern Ivean ivean;
extern Rvean rvean;
extern Canis cvean;
extern Lanis lvean;

// The angle theta (radians) between I - J and K - L and its energy for the
// borders a, b, c, d (radians; b and c already replaced where the wells
// overlap), with dE/d position of I, J, K, L. False when a vector has zero
// length.
struct VeanValue {
  R8 theta = 0.0, energy = 0.0;
  Vec3 grad[4];
};
bool vean_angle(const Vec3 (&p)[4], const R8 (&border)[4], R8 kb, R8 kc, bool gradient, VeanValue& out);

void veaninit();
void veandefaults();
void readvean();
void evean(R8& slot, std::string_view mode);
void printveans(R8 threshold, I8 set);
void vcvs(I8 n, I8* part, I8 parts);
void veanhp();
void vean_reset();

}  // namespace qvx
