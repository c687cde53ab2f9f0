#pragma once
// Bond-vector axis restraints: the XANGle statement and energy term. A
// restraint holds the vector v = J - K (J the detected, K the coupled nucleus)
// along the axis u of polar angle Theta and azimuth Phi (degrees, not range
// checked; the sense of v does not count) while sin^2 of their angle stays
// within the error; beyond it the energy grows linearly.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/metalframe.hpp"
#include "engine/paramagnetic/xfamily.hpp"

namespace qvx {

// Force constant per class; no switch word.
extern XRecords xangle_records;

// c = cos^2 of the angle between v and u, with dc / dJ (dc / dK is its
// negative).
struct AxisCosine {
  R8 c = 0.0;
  Vec3 dj;
};
// False when J and K coincide (no direction).
bool axis_cosine(const Vec3& j, const Vec3& k, R8 theta, R8 phi, bool gradient, AxisCosine& out);
// The excess of sin^2 = 1 - c over err; 0 within it.
R8 axis_excess(R8 c, R8 err);

void xanglesinit();
void readxangles();
// The energy term: slot set to the total; "ANALYZE" stores c and adds no
// gradient, any other mode adds the gradient to DX, DY, DZ.
void exangles(R8& slot, std::string_view mode);
void printxangles(R8 threshold);
void xangles_reset();

}  // namespace qvx
