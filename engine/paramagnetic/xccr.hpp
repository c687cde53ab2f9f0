#pragma once
// Paramagnetic cross-correlation rates: the XCCR statement and energy term
// over restraints of a metal (role I), a coupled nucleus (J) and a detected
// nucleus (K). With a = J - K and b = J - M (r = |b|, the metal distance) the
// rate is COEF (3 cos^2 theta - 1) / r^3, theta the angle at J between a and
// b, COEF the class's coefficient (rate units times A^3).
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/metalframe.hpp"
#include "engine/paramagnetic/xfamily.hpp"

namespace qvx {

// Force constant and coefficient per class; WEIP: 1 weighs each restraint
// by r^3.
extern XRecords xccr_records;

// g = (3 cos^2 theta - 1) / r^3 as N / Q, N = 3 (a.b)^2 - |a|^2 |b|^2 and
// Q = |a|^2 |b|^5, with dg / d position of the metal, the coupled and the
// detected nucleus (they sum to zero), and r.
struct CcrFactor {
  R8 g = 0.0, r = 0.0;
  Vec3 metal, coupled, detected;
};
// False when a or b has zero length (no angle to measure).
bool ccr_factor(const Vec3& metal, const Vec3& coupled, const Vec3& detected, bool gradient, CcrFactor& out);

// Flat bottom of half-width err around the observed rate.
R8 ccr_deviation(R8 calc, R8 obs, R8 err);

void xccrinit();
void readxccr();
// The energy term: slot set to the total; "ANALYZE" stores the calculated
// rates and adds no gradient, any other mode adds the gradient to DX, DY, DZ.
void exccr(R8& slot, std::string_view mode);
void printxccr(R8 threshold);
void xccr_reset();

}  // namespace qvx
