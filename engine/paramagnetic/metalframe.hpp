#pragma once
// The angular factor of a dipolar tensor seen in a metal-centred frame:
//   F = A1 (3 cos^2 theta - 1) + 1.5 A2 sin^2 theta cos 2 phi,
// theta the angle of v from the Z axis (z = J - I), phi the azimuth
// arctan((|x| v.y) / (|y| v.x)) against the X and Y axes (x = K - I,
// y = L - I, used as given, not made orthogonal), v = N - M, and the value
// F / r^power (r = |v|).
//
// cos 2 phi and sin 2 phi are taken from a = |y| v.x and b = |x| v.y directly,
// so the principal arctangent never divides by zero; where a = b = 0 the
// rhombic term is 0. The gradient goes through cos theta (not theta) and
// through d phi = (a db - b da) / (a^2 + b^2): it stays finite on the Z axis
// and at v.x = 0.
#include <cmath>

#include "engine/core/types.hpp"

namespace qvx {

struct Vec3 {
  R8 x = 0.0, y = 0.0, z = 0.0;
};

inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(R8 s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline R8 dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline R8 norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Atom i of the main coordinate set.
Vec3 main_position(I8 i);
// Adds s g to atom i's derivatives DX, DY, DZ.
void add_derivative(I8 i, R8 s, const Vec3& g);

// Role order of the six positions: I metal, J, K, L axis atoms, M, N.
enum MetalRole { ROLE_I, ROLE_J, ROLE_K, ROLE_L, ROLE_M, ROLE_N };

struct FrameValue {
  R8 value = 0.0;
  Vec3 grad[6];  // d value / d position, per role
};

// False when v or z has zero length (no direction to measure).
bool metal_frame(const Vec3 (&p)[6], R8 a1, R8 a2, int power, bool gradient, FrameValue& out);

}  // namespace qvx
