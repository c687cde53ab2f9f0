// Rotation matrices and quaternions of the torsion groups.
#include <cmath>

#include "engine/dynamics/torsion_mech.hpp"

namespace qvx {

namespace {
// Converts between unit quaternions and rotation matrices, multiplies matrices, and turns angular
// velocity and acceleration into quaternion derivatives. The integrator advances base quaternions
// with av2q and aa2q; the stage update turns quaternions into matrices, chains them along the
// joints and goes back through rot2q. Matrices are column-major throughout, which this accessor
// encodes.
inline R8 el(const R8* m, int i, int j) { return m[i + 3 * j]; }
}  // namespace

// In all three products c is written while a and b are still being read, so it must not overlap
// either of them.
void rotmul1(const R8* a, const R8* b, R8* c) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i + 3 * j] = el(a, 0, i) * el(b, 0, j) + el(a, 1, i) * el(b, 1, j) + el(a, 2, i) * el(b, 2, j);
}

void rotmul2(const R8* a, const R8* b, R8* c) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i + 3 * j] = el(a, i, 0) * el(b, 0, j) + el(a, i, 1) * el(b, 1, j) + el(a, i, 2) * el(b, 2, j);
}

// With a the orientation at the start of a step and b the present one, the result is the turn made
// in between.
void rotmul3(const R8* a, const R8* b, R8* c) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i + 3 * j] = el(b, i, 0) * el(a, j, 0) + el(b, i, 1) * el(a, j, 1) + el(b, i, 2) * el(a, j, 2);
}

// For a quarter turn about z, q0 = q3 = 0.7071, the first column becomes (0, 1, 0), so x goes to
// y. The diagonal is written without assuming unit length, and a quaternion of length 1.01 scales
// the matrix by 1.0201; callers normalise first.
void tq2rot(R8 q0, R8 q1, R8 q2, R8 q3, R8* r) {
  r[0] = q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3;
  r[1] = 2.0 * (q1 * q2 + q0 * q3);
  r[2] = 2.0 * (q1 * q3 - q0 * q2);
  r[3] = 2.0 * (q1 * q2 - q0 * q3);
  r[4] = q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3;
  r[5] = 2.0 * (q2 * q3 + q0 * q1);
  r[6] = 2.0 * (q1 * q3 + q0 * q2);
  r[7] = 2.0 * (q2 * q3 - q0 * q1);
  r[8] = q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3;
}

void q2rot(R8 q0, R8 q1, R8 q2, R8 q3, R8* r) {
  R8 t[9];
  tq2rot(q0, q1, q2, q3, t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i + 3 * j] = t[j + 3 * i];
}

// The result is perpendicular to q, so it changes the length only to second order in the step.
void av2q(R8 q0, R8 q1, R8 q2, R8 q3, const R8* v, R8* qd) {
  const R8 wx = v[3], wy = v[4], wz = v[5];
  qd[0] = -0.5 * (wx * q1 + wy * q2 + wz * q3);
  qd[1] = 0.5 * (wx * q0 + wy * q3 - wz * q2);
  qd[2] = 0.5 * (wy * q0 + wz * q1 - wx * q3);
  qd[3] = 0.5 * (wz * q0 + wx * q2 - wy * q1);
}

// This is the product rule applied to av2q, so qd must come from the same q and v. A steady spin
// of 2 about z at q = (1, 0, 0, 0) gives qd = (0, 0, 0, 1) and qdd[0] = -1.
void aa2q(R8 q0, R8 q1, R8 q2, R8 q3, const R8* v, const R8* acc, const R8* qd, R8* qdd) {
  const R8 wx = v[3], wy = v[4], wz = v[5];
  const R8 ax = acc[3], ay = acc[4], az = acc[5];
  qdd[0] = -0.5 * (ax * q1 + ay * q2 + az * q3 + wx * qd[1] + wy * qd[2] + wz * qd[3]);
  qdd[1] = 0.5 * (ax * q0 + ay * q3 - az * q2 + wx * qd[0] + wy * qd[3] - wz * qd[2]);
  qdd[2] = 0.5 * (ay * q0 + az * q1 - ax * q3 + wy * qd[0] + wz * qd[1] - wx * qd[3]);
  qdd[3] = 0.5 * (az * q0 + ax * q2 - ay * q1 + wz * qd[0] + wx * qd[2] - wy * qd[1]);
}

bool rot2q(const R8* r, R8* q) {
  const R8 a11 = el(r, 0, 0), a22 = el(r, 1, 1), a33 = el(r, 2, 2);
  const R8 a12 = el(r, 0, 1), a13 = el(r, 0, 2), a21 = el(r, 1, 0);
  const R8 a23 = el(r, 1, 2), a31 = el(r, 2, 0), a32 = el(r, 2, 1);
  constexpr R8 small = 1.0e-4;
  // The largest of q0^2 .. q3^2 is at least 1/4; the first that is clearly
  // nonzero keeps the divisions well conditioned.
  if (R8 t = (1.0 + a11 + a22 + a33) / 4.0; std::fabs(t) > small) {
    const R8 s = std::sqrt(t);
    // The differences isolate products: a32 - a23 is 4 q0 q1, so dividing by 4 q0 leaves q1. The
    // root makes the chosen component positive, which is harmless as q and -q give the same
    // matrix.
    q[0] = s, q[1] = (a32 - a23) / (4.0 * s), q[2] = (a13 - a31) / (4.0 * s), q[3] = (a21 - a12) / (4.0 * s);
  } else if (t = (1.0 + a11 - a22 - a33) / 4.0; std::fabs(t) > small) {
    const R8 s = std::sqrt(t);
    q[1] = s, q[0] = (a32 - a23) / (4.0 * s), q[2] = (a12 + a21) / (4.0 * s), q[3] = (a13 + a31) / (4.0 * s);
  } else if (t = (1.0 - a11 + a22 - a33) / 4.0; std::fabs(t) > small) {
    const R8 s = std::sqrt(t);
    q[2] = s, q[0] = (a13 - a31) / (4.0 * s), q[1] = (a12 + a21) / (4.0 * s), q[3] = (a23 + a32) / (4.0 * s);
  } else if (t = (1.0 - a11 - a22 + a33) / 4.0; std::fabs(t) > small) {
    // A half turn about z has the diagonal (-1, -1, 1): the first three candidates are 0 and this
    // one is 1.
    const R8 s = std::sqrt(t);
    q[3] = s, q[0] = (a21 - a12) / (4.0 * s), q[1] = (a13 + a31) / (4.0 * s), q[2] = (a23 + a32) / (4.0 * s);
  } else {
    return false;
  }
  return true;
}

}  // namespace qvx
