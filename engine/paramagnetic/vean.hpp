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

// Every record of the module: the frame's, the excluded partition (0: none)
// and per class the border and the centre force constant.
struct VeanRecords {
  AniRecords x;
  I8 test = 0;
  R8 force[MAXANICLASSES][2] = {};
};
extern VeanRecords vean_records;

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
void readvean();
void evean(R8& slot, std::string_view mode);
void printveans(R8 threshold, I8 set);
void vcvs(I8 n, I8* part, I8 parts);
void veanhp();
void vean_reset();

}  // namespace qvx
