// Rotation conventions: building a matrix from a description and back,
// printing, publishing and reading rotations, and the ROTMan statement.
#include "engine/structure/rotations.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/cell.hpp"

namespace qvx {

namespace {

// Rounding can push a cosine such as 1.0000000000000002 just past 1, where acos returns NaN; the
// clamp turns it back into 1. A NaN argument passes through unchanged.
R8 clamp1(R8 x) { return std::clamp(x, -1.0, 1.0); }

// Compares only the first four characters, case included, so a longer spelling such as "EULERIAN"
// still selects "EULE"; name must itself be four characters long.
bool is_conv(std::string_view conv, std::string_view name) { return conv.substr(0, 4) == name; }

// The largest |component| of v; NaN when one is NaN.
R8 largest(const R8* v, int n) {
  R8 m = 0.0;
  for (int k = 0; k < n; ++k) {
    const R8 a = std::fabs(v[k]);
    // std::max(m, a) keeps m when a is NaN, so without this early return a NaN component would be
    // silently ignored.
    if (std::isnan(a)) return a;
    m = std::max(m, a);
  }
  return m;
}

// The components are scaled by the largest before they are squared, so that
// neither huge nor tiny ones overflow or underflow to a length of 0 or infinity.
R8 length(const R8* v, int n) {
  const R8 m = largest(v, n);
  // The negated comparison catches a NaN as well as 0; both, like infinity, are returned as they
  // are because dividing by them is meaningless. For (3e200, 4e200, 0), m is 4e200, s is 1.5625
  // and the result 5e200, although the squares themselves would overflow.
  if (!(m > 0.0) || !std::isfinite(m)) return m;
  R8 s = 0.0;
  for (int k = 0; k < n; ++k) s += (v[k] / m) * (v[k] / m);
  return m * std::sqrt(s);
}

// Divides a finite, nonzero v by its length, in two steps for the same reason.
void to_unit(R8* v, int n) {
  const R8 m = largest(v, n);
  R8 s = 0.0;
  for (int k = 0; k < n; ++k) {
    // After this division the largest component is 1 in size, so s lies between 1 and n. (0, 3, 4)
    // becomes (0, 0.75, 1), s is 1.5625 with root 1.25, and the result is (0, 0.6, 0.8).
    v[k] /= m;
    s += v[k] * v[k];
  }
  s = std::sqrt(s);
  for (int k = 0; k < n; ++k) v[k] /= s;
}

void set_identity(R8* u) {
  for (int k = 0; k < 9; ++k) u[k] = (k % 4 == 0) ? 1.0 : 0.0;
}

// EULE matrix of angles in radians: the transpose of Rz(t1) Rx(t2) Rz(t3).
void euler_matrix(R8* u, R8 t1, R8 t2, R8 t3) {
  // At t2 = 0 the matrix depends on t1 + t3 alone, with u11 = cos(t1 + t3) and u12 = sin(t1 + t3);
  // at t2 = pi it depends on t1 - t3 alone. That is why euler_angles needs a separate branch
  // there.
  const R8 c1 = std::cos(t1), s1 = std::sin(t1);
  const R8 c2 = std::cos(t2), s2 = std::sin(t2);
  const R8 c3 = std::cos(t3), s3 = std::sin(t3);
  m3(u, 1, 1) = -s1 * c2 * s3 + c1 * c3;
  m3(u, 1, 2) = c1 * c2 * s3 + s1 * c3;
  m3(u, 1, 3) = s2 * s3;
  m3(u, 2, 1) = -s1 * c2 * c3 - c1 * s3;
  m3(u, 2, 2) = c1 * c2 * c3 - s1 * s3;
  m3(u, 2, 3) = s2 * c3;
  m3(u, 3, 1) = s1 * s2;
  m3(u, 3, 2) = -c1 * s2;
  m3(u, 3, 3) = c2;
}

// SPHE matrix of angles in radians: the transpose of the right-handed
// rotation by kappa about n = (sin psi cos phi, cos psi, -sin psi sin phi).
void spherical_matrix(R8* u, R8 psi, R8 phi, R8 kappa) {
  // The axis has unit length for any psi and phi, as the rotation formula below requires. The s
  // terms carry the opposite sign to the usual right-handed form, which makes the result the
  // transpose; spherical_angles relies on these exact signs.
  const R8 nx = std::sin(psi) * std::cos(phi);
  const R8 ny = std::cos(psi);
  const R8 nz = -std::sin(psi) * std::sin(phi);
  const R8 c = std::cos(kappa), s = std::sin(kappa), t = 1.0 - c;
  m3(u, 1, 1) = c + t * nx * nx;
  m3(u, 2, 2) = c + t * ny * ny;
  m3(u, 3, 3) = c + t * nz * nz;
  m3(u, 1, 2) = t * nx * ny + s * nz;
  m3(u, 2, 1) = t * nx * ny - s * nz;
  m3(u, 1, 3) = t * nx * nz - s * ny;
  m3(u, 3, 1) = t * nx * nz + s * ny;
  m3(u, 2, 3) = t * ny * nz + s * nx;
  m3(u, 3, 2) = t * ny * nz - s * nx;
}

void quaternion_matrix(R8* u, const R8* q) {
  // Precondition: q has unit length. Otherwise every element is scaled by the squared length, so
  // (2, 0, 0, 0) would give 4 times the identity. q and -q give the same matrix.
  const R8 q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  m3(u, 1, 1) = q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3;
  m3(u, 1, 2) = 2.0 * (q1 * q2 + q0 * q3);
  m3(u, 1, 3) = 2.0 * (q1 * q3 - q0 * q2);
  m3(u, 2, 1) = 2.0 * (q1 * q2 - q0 * q3);
  m3(u, 2, 2) = q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3;
  m3(u, 2, 3) = 2.0 * (q2 * q3 + q0 * q1);
  m3(u, 3, 1) = 2.0 * (q1 * q3 + q0 * q2);
  m3(u, 3, 2) = 2.0 * (q2 * q3 - q0 * q1);
  m3(u, 3, 3) = q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3;
}

// Eulerian angles (degrees) of U: theta2 in [0, 180], the others in [0, 360);
// at theta2 = 0 or 180 (gimbal lock) theta3 is 0.
void euler_angles(const R8* u, R8& th1, R8& th2, R8& th3) {
  const R8 c = clamp1(m3(u, 3, 3));
  th2 = std::acos(c) * ROT_RD2DEG;
  R8 a1, a3;
  // Below this limit sin(theta2) is under about 1.4e-4, and the quotients by s would be mostly
  // rounding noise.
  if (std::fabs(std::fabs(c) - 1.0) > 1e-8) {
    // Row 3 and column 3 each give sin(theta2) squared, and s is the root of their mean. It is
    // positive because theta2 lies in [0, 180], so dividing by it keeps the signs that atan2 needs
    // to find the quadrant.
    const R8 s = std::sqrt((m3(u, 3, 1) * m3(u, 3, 1) + m3(u, 3, 2) * m3(u, 3, 2) +
                            m3(u, 1, 3) * m3(u, 1, 3) + m3(u, 2, 3) * m3(u, 2, 3)) /
                           2.0);
    a3 = std::atan2(clamp1(m3(u, 1, 3) / s), clamp1(m3(u, 2, 3) / s));
    a1 = std::atan2(clamp1(m3(u, 3, 1) / s), clamp1(-m3(u, 3, 2) / s));
  } else {
    // Only the sum or the difference of the two angles is determined here. With theta3 set to 0,
    // euler_matrix has u11 = cos(theta1) and u12 = sin(theta1) for both theta2 = 0 and theta2 =
    // 180, so one formula serves both.
    a3 = 0.0;
    a1 = std::atan2(clamp1(m3(u, 1, 2)), clamp1(m3(u, 1, 1)));
  }
  th1 = rot_reduce(a1) * ROT_RD2DEG;
  th3 = rot_reduce(a3) * ROT_RD2DEG;
}

// Spherical polar angles (radians) of U: psi, phi in [0, pi], kappa in
// [0, 2 pi); the chosen axis has nz <= 0.
void spherical_angles(const R8* u, R8& psi, R8& phi, R8& kappa) {
  // The trace of a rotation matrix is 1 + 2 cos(kappa).
  const R8 c = clamp1(((m3(u, 1, 1) + m3(u, 2, 2) + m3(u, 3, 3)) - 1.0) / 2.0);
  const R8 d23 = m3(u, 2, 3) - m3(u, 3, 2);
  const R8 d31 = m3(u, 3, 1) - m3(u, 1, 3);
  const R8 d21 = m3(u, 2, 1) - m3(u, 1, 2);
  // The three differences are 2 sin(kappa) times nx, ny and -nz, so this root gives only the size
  // of sin(kappa). kappa therefore starts in [0, pi] and is reflected to 2 pi - kappa below once
  // the direction of the axis is settled.
  const R8 s = clamp1(std::sqrt(d23 * d23 + d31 * d31 + d21 * d21) / 2.0);
  kappa = rot_reduce(std::atan2(s, c));
  psi = phi = 0.0;
  // No rotation means no defined axis, so all three angles are 0. Returning here also keeps 1 - c,
  // the divisor in the code that follows, away from 0.
  if (std::fabs(c - 1.0) < 1e-8) {
    kappa = 0.0;
    return;
  }
  const R8 ny2 = std::max(0.0, (m3(u, 2, 2) - c) / (1.0 - c));
  // The axis lies along y, where phi has no meaning. psi = 0 selects +y, for which u31 is
  // sin(kappa); a negative value puts kappa in the upper half turn.
  if (std::fabs(ny2 - 1.0) < 1e-8) {
    if (m3(u, 3, 1) < 0.0) kappa = ROT_TWOPI - kappa;
    return;
  }
  R8 a, b;
  // At a half turn sin(kappa) vanishes, and the signs must come from the symmetric part. There u11
  // = 2 nx^2 - 1, so a is |cos(phi)| and b likewise |sin(phi)| once sin(psi)^2 = 1 - ny2 is
  // divided out.
  if (std::fabs(c + 1.0) < 1e-8) {
    kappa = ROT_PI;
    a = std::sqrt(std::max(0.0, (1.0 + m3(u, 1, 1)) / (2.0 * (1.0 - ny2))));
    b = std::sqrt(std::max(0.0, (1.0 + m3(u, 3, 3)) / (2.0 * (1.0 - ny2))));
    // u13 is 2 nx nz here, and nz is taken as not positive, so a positive product requires a
    // negative nx. b stays non-negative, which holds phi in [0, pi].
    if (m3(u, 1, 3) > 0.0) a = -a;
  } else {
    // a and b are |nx| and |nz|, not scaled by sin(psi); atan2 needs only their ratio.
    a = std::sqrt(std::max(0.0, (m3(u, 1, 1) - c) / (1.0 - c)));
    b = std::sqrt(std::max(0.0, (m3(u, 3, 3) - c) / (1.0 - c)));
    if (m3(u, 1, 3) + m3(u, 3, 1) > 0.0) a = -a;
  }
  phi = rot_reduce(std::atan2(b, a));
  const R8 sp = std::sqrt(std::max(0.0, (m3(u, 1, 1) + m3(u, 3, 3) - 2.0 * c) / (1.0 - c)));
  R8 y = std::sqrt(ny2);
  const R8 cphi = std::cos(phi);
  // Signs are read from whichever axis component is well away from 0. With phi within about 8
  // degrees of 0 or 180, nz is small, so the products with nx are used and dividing by cphi
  // removes the sign of nx. Otherwise nz is clearly negative and the products with nz decide.
  if (std::fabs(std::fabs(cphi) - 1.0) < 0.01) {
    if (d23 / cphi < 0.0) kappa = ROT_TWOPI - kappa;
    if ((m3(u, 1, 2) + m3(u, 2, 1)) / cphi < 0.0) y = -y;
  } else {
    // Sign transfer as Fortran's SIGN does it, a negative zero included.
    y = std::copysign(y, -(m3(u, 2, 3) + m3(u, 3, 2)));
    if (m3(u, 1, 2) - m3(u, 2, 1) > 0.0) kappa = ROT_TWOPI - kappa;
  }
  psi = rot_reduce(std::atan2(sp, y));
}

// Quaternion of U, the first usable component as pivot (never negative).
// Returns false when no component can be pivoted on; q then holds the
// estimated squares, normalised.
bool quaternion_of(const R8* u, R8* q) {
  const R8 u11 = m3(u, 1, 1), u22 = m3(u, 2, 2), u33 = m3(u, 3, 3);
  // For a unit quaternion, 1 plus the trace is 4 q0^2, and the other three sign patterns isolate
  // q1, q2 and q3 in the same way, so q holds squares until the pivot step.
  q[0] = (1.0 + u11 + u22 + u33) / 4.0;
  q[1] = (1.0 + u11 - u22 - u33) / 4.0;
  q[2] = (1.0 + u22 - u11 - u33) / 4.0;
  q[3] = (1.0 + u33 - u11 - u22) / 4.0;
  int pivot = -1;
  for (int k = 0; k < 4 && pivot < 0; ++k)
    if (std::fabs(q[k]) > 1e-4) pivot = k;
  if (pivot >= 0) {
    q[pivot] = std::sqrt(q[pivot]);
    // The off-diagonal sums and differences are 4 times a product of two components, so f divides
    // out the pivot and leaves the other with its sign. A half turn about x, diag(1, -1, -1), has
    // squares (0, 1, 0, 0): the pivot is q1 and the result is (0, 1, 0, 0).
    const R8 f = 1.0 / (4.0 * q[pivot]);
    const R8 d23 = m3(u, 2, 3) - m3(u, 3, 2), s23 = m3(u, 2, 3) + m3(u, 3, 2);
    const R8 d31 = m3(u, 3, 1) - m3(u, 1, 3), s31 = m3(u, 3, 1) + m3(u, 1, 3);
    const R8 d12 = m3(u, 1, 2) - m3(u, 2, 1), s12 = m3(u, 1, 2) + m3(u, 2, 1);
    switch (pivot) {
      case 0: q[1] = d23 * f; q[2] = d31 * f; q[3] = d12 * f; break;
      case 1: q[0] = d23 * f; q[2] = s12 * f; q[3] = s31 * f; break;
      case 2: q[0] = d31 * f; q[1] = s12 * f; q[3] = s23 * f; break;
      default: q[0] = d12 * f; q[1] = s31 * f; q[2] = s23 * f; break;
    }
  }
  const R8 len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (len > 0.0)
    for (int k = 0; k < 4; ++k) q[k] /= len;
  return pivot >= 0;
}

}  // namespace

// fmod keeps the sign of its dividend, so two full turns are added first: -pi/2 becomes 7 pi/2 and
// then 3 pi/2. Arguments below minus two turns would still come out negative.
R8 rot_reduce(R8 rad) { return std::fmod(rad + 12.5663706143592, ROT_TWOPI); }

R8 det3(const R8* u) {
  return m3(u, 1, 1) * (m3(u, 2, 2) * m3(u, 3, 3) - m3(u, 2, 3) * m3(u, 3, 2)) -
         m3(u, 1, 2) * (m3(u, 2, 1) * m3(u, 3, 3) - m3(u, 2, 3) * m3(u, 3, 1)) +
         m3(u, 1, 3) * (m3(u, 2, 1) * m3(u, 3, 2) - m3(u, 2, 2) * m3(u, 3, 1));
}

// Checks the six distinct row products against the identity. They say nothing about handedness, so
// a reflection passes here; the determinant test in matrot_calc is what turns it down.
bool rows_orthonormal(const R8* u) {
  for (int i = 1; i <= 3; ++i) {
    for (int k = i; k <= 3; ++k) {
      const R8 dot = m3(u, i, 1) * m3(u, k, 1) + m3(u, i, 2) * m3(u, k, 2) + m3(u, i, 3) * m3(u, k, 3);
      if (std::fabs(dot - (i == k ? 1.0 : 0.0)) > 1e-4) return false;
    }
  }
  return true;
}

// c must not overlap a or b, because its elements are written while theirs are still being read.
// Callers that want the product in place go through a temporary.
void mul3(const R8* a, const R8* b, R8* c) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      m3(c, i, j) = m3(a, i, 1) * m3(b, 1, j) + m3(a, i, 2) * m3(b, 2, j) + m3(a, i, 3) * m3(b, 3, j);
}

// Builds the adjugate, so that a times c is det(a) times the identity. Taking the other rows and
// columns in cyclic order (2,3), (3,1), (1,2) supplies the cofactor signs without a separate
// factor. c must not overlap a.
void adj3(const R8* a, R8* c) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      // Cofactor of element (j, i): rows and columns other than j and i.
      const int r1 = j % 3 + 1, r2 = (j + 1) % 3 + 1;
      const int c1 = i % 3 + 1, c2 = (i + 1) % 3 + 1;
      m3(c, i, j) = m3(a, r1, c1) * m3(a, r2, c2) - m3(a, r1, c2) * m3(a, r2, c1);
    }
  }
}

// Reads only the inputs that conv uses, but AXIS also writes: it normalises axis in place and sets
// t1 and t2 to the matching psi and phi. An unknown conv leaves u untouched and returns true;
// false is returned only for an axis of practically zero length, with u set to the identity.
bool rotmat_calc(R8* u, R8& t1, R8& t2, R8& t3, const R8* q, R8* axis, std::string_view conv) {
  if (is_conv(conv, "EULE")) {
    euler_matrix(u, t1 * ROT_DG2RAD, t2 * ROT_DG2RAD, t3 * ROT_DG2RAD);
  } else if (is_conv(conv, "LATT")) {
    // Lattman angles are theta1 + theta3, theta2 and theta1 - theta3: t1 = 100 and t3 = 20 mean
    // theta1 = 60 and theta3 = 40.
    const R8 plus = t1 * ROT_DG2RAD, minus = t3 * ROT_DG2RAD;
    euler_matrix(u, (plus + minus) / 2.0, t2 * ROT_DG2RAD, (plus - minus) / 2.0);
  } else if (is_conv(conv, "SPHE")) {
    spherical_matrix(u, t1 * ROT_DG2RAD, t2 * ROT_DG2RAD, t3 * ROT_DG2RAD);
  } else if (is_conv(conv, "AXIS")) {
    if (length(axis, 3) < 1e-10) {
      t1 = t2 = t3 = 0.0;
      set_identity(u);
      return false;
    }
    to_unit(axis, 3);
    const R8 nx = axis[0], ny = axis[1], nz = axis[2];
    const R8 psi = std::acos(clamp1(ny));
    R8 phi = 0.0;
    const R8 r2 = nx * nx + nz * nz;
    // For an axis almost along y, phi is undefined and the quotient below unstable, so phi stays
    // 0.
    if (r2 >= 1e-7) {
      phi = std::acos(clamp1(nx / std::sqrt(r2)));
      // acos yields only [0, pi], while nz is -sin(psi) sin(phi), so a positive nz needs a
      // negative phi. The axis (0, 0, 1) gives psi = 90 and phi = -90.
      if (nz > 0.0) phi = -phi;
    }
    t1 = psi * ROT_RD2DEG;
    t2 = phi * ROT_RD2DEG;
    spherical_matrix(u, psi, phi, t3 * ROT_DG2RAD);
  } else if (is_conv(conv, "QUAT")) {
    quaternion_matrix(u, q);
  }
  return true;
}

MatrotFindings matrot_calc(const R8* u, R8& t1, R8& t2, R8& t3, R8* q, R8* axis,
                           std::string_view conv, R8* rebuilt) {
  MatrotFindings f;
  // A reflection has determinant -1 and is refused here as well. The angles, q, axis and rebuilt
  // are all left as the caller passed them.
  if (std::fabs(det3(u) - 1.0) > 0.01) {
    f.not_unitary = true;
    return f;
  }
  if (is_conv(conv, "EULE") || is_conv(conv, "LATT")) {
    R8 th1, th2, th3;
    euler_angles(u, th1, th2, th3);
    if (is_conv(conv, "EULE")) {
      t1 = th1;
      t2 = th2;
      t3 = th3;
    } else {
      R8 minus = th1 - th3, plus = th1 + th3;
      // Making the difference non-negative means adding a full turn to theta1, which moves the sum
      // by 360 too; changing one alone would shift both angles by 180. theta1 = 30 and theta3 =
      // 300 give -270 and 330, which become 90 and 690. The sum has a period of 720 and stays in
      // [0, 720).
      if (minus < 0.0) {
        minus += 360.0;
        plus = plus < 360.0 ? plus + 360.0 : plus - 360.0;
      }
      t1 = plus;
      t2 = th2;
      t3 = minus;
    }
  } else if (is_conv(conv, "SPHE") || is_conv(conv, "AXIS")) {
    R8 psi, phi, kappa;
    spherical_angles(u, psi, phi, kappa);
    if (is_conv(conv, "SPHE")) {
      t1 = psi * ROT_RD2DEG;
      t2 = phi * ROT_RD2DEG;
      t3 = kappa * ROT_RD2DEG;
    } else {
      const R8 cpsi = std::cos(psi), nx = std::cos(phi) * std::sin(psi);
      axis[0] = std::sin(psi) * std::cos(phi);
      axis[1] = cpsi;
      // The negative root follows the choice of nz <= 0 in spherical_angles; the max absorbs a
      // slightly negative rounding result.
      axis[2] = -std::sqrt(std::max(0.0, 1.0 - cpsi * cpsi - nx * nx));
      t3 = kappa * ROT_RD2DEG;
      // A turn by kappa about n equals one by 360 - kappa about -n, so the reported angle never
      // exceeds 180: 270 about (0, 0, -1) becomes 90 about (0, 0, 1).
      if (kappa > ROT_PI) {
        axis[0] = -axis[0];
        axis[1] = -axis[1];
        axis[2] = std::fabs(axis[2]);
        t3 = 360.0 - t3;
      }
    }
  } else if (is_conv(conv, "QUAT")) {
    f.no_quaternion = !quaternion_of(u, q);
  } else {
    return f;
  }
  // The round trip tests the description against u, element by element. For AXIS this call also
  // fills t1 and t2 with psi and phi in degrees, so they change even though the extraction above
  // sets only t3.
  rotmat_calc(rebuilt, t1, t2, t3, q, axis, conv);
  for (int k = 0; k < 9; ++k)
    if (std::fabs(rebuilt[k] - u[k]) > 0.01) f.inconsistent = true;
  return f;
}

// Reports the failure that rotmat_calc only returns. If wrndie comes back, u is the identity.
void rotmat(R8* u, R8& t1, R8& t2, R8& t3, R8* q, R8* axis, std::string_view conv) {
  if (!rotmat_calc(u, t1, t2, t3, q, axis, conv))
    wrndie(-5, "ROTMAT", "rotation vector has zero length");
}

namespace {

// The header and the three rows of U in "(/A,3(/3F12.6))".
std::string matrix_block(std::string_view header, const R8* u) {
  return ffmt("(/A,3(/3F12.6))", {header, m3(u, 1, 1), m3(u, 1, 2), m3(u, 1, 3), m3(u, 2, 1),
                                  m3(u, 2, 2), m3(u, 2, 3), m3(u, 3, 1), m3(u, 3, 2), m3(u, 3, 3)});
}

}  // namespace

void matrot(const R8* u, R8& t1, R8& t2, R8& t3, R8* q, R8* axis, std::string_view conv) {
  R8 rebuilt[9] = {};
  const MatrotFindings f = matrot_calc(u, t1, t2, t3, q, axis, conv, rebuilt);
  if (f.not_unitary) {
    wrndie(-5, "MATROT", "matrix ROT is not unitary");
    return;
  }
  // Not final: q still holds the normalised estimates, and the consistency check below reports
  // whether they reproduce u.
  if (f.no_quaternion) wrndie(-5, "MATROT", "quaternions cannot be defined.");
  if (f.inconsistent) {
    outln(ffmt("(A,3G12.4)", {" %ROTMAT-ERR: inconsistent T1,T2,T3=", t1, t2, t3}));
    outln(matrix_block(" ROT =", u));
    outln(matrix_block(" ROT2 =", rebuilt));
    wrndie(-5, "MATROT", "Error in internal consistency check");
  }
}

// A rotation built with 0 in place of a number that failed to read would be
// one that was not written: it is refused, U unchanged.
bool matpar(std::string_view word, R8* u) {
  R8 t1 = 0.0, t2 = 0.0, t3 = 0.0, q[4] = {}, axis[3] = {}, v[3] = {};
  const std::string key(word.substr(0, 4));
  EntryNumbers in;
  if (key == "MATR") {
    nextwd("MATRix=");
    savewd();
    const char* prompts[3] = {"MATRix-first-row=", "MATRix-second-row=", "MATRix-third-row="};
    // The rows are gathered locally and copied only after all three have been read, so a bad
    // number in the last row cannot leave u half replaced. The matrix is taken as given, with no
    // test that it is a rotation.
    R8 rows[9];
    for (int i = 1; i <= 3; ++i) {
      in.vector(prompts[i - 1], v);
      for (int j = 1; j <= 3; ++j) m3(rows, i, j) = v[j - 1];
    }
    if (in.failed()) return false;
    std::copy(rows, rows + 9, u);
  } else if (key == "EULE" || key == "LATT" || key == "SPHE") {
    in.vector(key == "EULE" ? "EULErian-angles=" : key == "LATT" ? "Lattman-angles=" : "SPHErical-polar-angles=", v);
    if (in.failed()) return false;
    rotmat(u, v[0], v[1], v[2], q, axis, key);
  } else if (key == "AXIS") {
    in.vector("AXIS-vector=", axis);
    in.real("AXIS-angle=", t3);
    if (in.failed()) return false;
    rotmat(u, t1, t2, t3, q, axis, "AXIS");
  } else if (key == "QUAT") {
    in.real("Quaternion q0=", q[0]);
    in.real("Quaternion q1=", q[1]);
    in.real("Quaternion q2=", q[2]);
    in.real("Quaternion q3=", q[3]);
    if (in.failed()) return false;
    // Four zeros describe no rotation: dividing by their length would fill U
    // with undefined numbers.
    if (largest(q, 4) == 0.0) {
      wrndie(-5, "MATPAR", "quaternion has zero length");
      return false;
    }
    // quaternion_matrix requires unit length, so this must come before rotmat; the normalised
    // values are also the ones printed.
    to_unit(q, 4);
    outln(ffmt("(A,4F10.4/)", {" Normalized quaternions: ", q[0], q[1], q[2], q[3]}));
    rotmat(u, t1, t2, t3, q, axis, "QUAT");
  }
  return true;
}

void matpri(const R8* u) {
  if (!rows_orthonormal(u)) {
    outln(matrix_block(" Matrix =", u));
    return;
  }
  outln(matrix_block(" Rotation matrix =", u));
  // These variables are shared by the four conversions, and each matrot call overwrites some of
  // them, so every result has to be printed before the next call.
  R8 t1 = 0.0, t2 = 0.0, t3 = 0.0, q[4] = {}, axis[3] = {};
  matrot(u, t1, t2, t3, q, axis, "EULE");
  outln(ffmt("(A,3F10.4)", {" Corresp. Eulerian angles (theta1,theta2,theta3) ", t1, t2, t3}));
  matrot(u, t1, t2, t3, q, axis, "SPHE");
  outln(ffmt("(A,3F10.4)", {" Corresp. spherical polar angles (psi,phi,kappa) ", t1, t2, t3}));
  matrot(u, t1, t2, t3, q, axis, "AXIS");
  outln(ffmt("(A,F10.4,A,3F10.4)",
             {" Corresp. rotation angle ", t3, " about axis   ", axis[0], axis[1], axis[2]}));
  matrot(u, t1, t2, t3, q, axis, "QUAT");
  outln(ffmt("(A,4F10.4/)", {" Corresp. quaternions ", q[0], q[1], q[2], q[3]}));
}

void matdcl(const R8* u) {
  // Angles, axis and quaternion are declared only for orthonormal rows; for other matrices this
  // function leaves those symbols alone and sets just the ROT_i_j ones. As in matpri, each group
  // is used before the next matrot call overwrites it.
  if (rows_orthonormal(u)) {
    R8 t1 = 0.0, t2 = 0.0, t3 = 0.0, q[4] = {}, axis[3] = {};
    matrot(u, t1, t2, t3, q, axis, "EULE");
    declar_dp("THETA1", t1);
    declar_dp("THETA2", t2);
    declar_dp("THETA3", t3);
    matrot(u, t1, t2, t3, q, axis, "AXIS");
    declar_dp("AXIS_X", axis[0]);
    declar_dp("AXIS_Y", axis[1]);
    declar_dp("AXIS_Z", axis[2]);
    declar_dp("AXIS_KAPPA", t3);
    matrot(u, t1, t2, t3, q, axis, "SPHE");
    declar_dp("PSI", t1);
    declar_dp("PHI", t2);
    declar_dp("KAPPA", t3);
    matrot(u, t1, t2, t3, q, axis, "QUAT");
    declar_dp("Q0", q[0]);
    declar_dp("Q1", q[1]);
    declar_dp("Q2", q[2]);
    declar_dp("Q3", q[3]);
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      declar_dp("ROT_" + std::to_string(i) + "_" + std::to_string(j), m3(u, i, j));
}

namespace {

const char* const kSeparator =
    " =====================================================" "=========================";

// "(/A,I2,A)" or "(A,I2,A)"; operator numbers from 100 on take three columns.
std::string operator_line(bool blank_before, std::string_view head, I8 op, std::string_view tail) {
  std::string line = blank_before ? "\n" : "";
  line += head;
  line += fI(op, op < 100 ? 2 : 3);
  line += tail;
  return line;
}

// The equivalent C_i M of a matrix under symmetry operator i.
void equivalent(I8 i, const R8* m, R8* out) {
  R8 c[9];
  // The operator is applied from the left, in Cartesian form. out must be a different array from
  // m, as mul3 requires.
  xtal_cartesian_rotation(i, c);
  mul3(c, m, out);
}

// Root of the summed squared element differences: 0 for equal matrices, and for two rotations at
// most sqrt(8), about 2.83, reached when they differ by a half turn.
R8 matrix_distance(const R8* a, const R8* b) {
  R8 s = 0.0;
  for (int k = 0; k < 9; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s);
}

// Inverse of m when |det m| >= 1e-10; otherwise the message and the
// transposed cofactor matrix undivided. Returns false for a singular m.
bool invert_or_adjugate(const R8* m, R8* inv, std::string_view message) {
  const R8 d = det3(m);
  adj3(m, inv);
  if (std::fabs(d) >= 1e-10) {
    for (int k = 0; k < 9; ++k) inv[k] /= d;
    return true;
  }
  outln(message);
  return false;
}

void rotman_show(const R8* p, const R8* q) {
  for (int which = 0; which < 2; ++which) {
    for (I8 i = 1; i <= xtal_nsym(); ++i) {
      R8 a[9];
      equivalent(i, which == 0 ? p : q, a);
      outln(kSeparator);
      outln(operator_line(true, " [symmetry operator No. ", i,
                          which == 0 ? "] * [primary matrix]" : "] * [secondary matrix]"));
      matpri(a);
      outln(kSeparator);
    }
  }
}

// Prints the pair header, the distance and A B^-1 of operators i and j;
// returns A B^-1 in ab.
void rotman_pair(I8 i, I8 j, const R8* a, const R8* b, R8* ab) {
  outln(operator_line(true, " Matrix A = [symmetry operator No. ", i, "] * [primary matrix]"));
  outln(operator_line(false, " Matrix B = [symmetry operator No. ", j, "] * [secondary matrix]"));
  outln(ffmt("(/A,F10.4)", {" Distance between matrices A and B=", matrix_distance(a, b)}));
  R8 binv[9];
  // The result is not tested: for a singular B the message appears and the product below uses the
  // undivided adjugate in place of the inverse.
  invert_or_adjugate(b, binv, " %ROTMAN-ERR: secondary matrix singular.");
  mul3(a, binv, ab);
  outln(" Matrix A * B-1 ");
  matpri(ab);
}

void rotman_dist(const R8* p, const R8* q) {
  // Far above the distance between any two rotations. Should no pair fall below it, operators 1
  // and 1 are reported.
  R8 best = 9999.9;
  I8 bi = 1, bj = 1;
  for (I8 i = 1; i <= xtal_nsym(); ++i) {
    R8 a[9];
    equivalent(i, p, a);
    for (I8 j = 1; j <= xtal_nsym(); ++j) {
      R8 b[9];
      equivalent(j, q, b);
      const R8 d = matrix_distance(a, b);
      // Ties keep the first pair in this order.
      if (d < best - 1e-10) {
        best = d;
        bi = i;
        bj = j;
      }
    }
  }
  // The matrices of the best pair were local to the loops, so they are built again from the
  // operator numbers.
  R8 a[9], b[9], ab[9];
  equivalent(bi, p, a);
  equivalent(bj, q, b);
  outln(std::string(" ===following symmetry operators yield the minimum distance") + "====================");
  rotman_pair(bi, bj, a, b, ab);
  declar_dp("DISTANCE", matrix_distance(a, b));
  matdcl(ab);
  outln(kSeparator);
}

// Prints every ordered pair of operators, so the output grows with the square of their number.
// Unlike rotman_dist it declares no symbols itself.
void rotman_allp(const R8* p, const R8* q) {
  for (I8 i = 1; i <= xtal_nsym(); ++i) {
    for (I8 j = 1; j <= xtal_nsym(); ++j) {
      R8 a[9], b[9], ab[9];
      equivalent(i, p, a);
      equivalent(j, q, b);
      outln(kSeparator);
      rotman_pair(i, j, a, b, ab);
      outln(kSeparator);
    }
  }
}

}  // namespace

void rotman() {
  R8 p[9], q[9];
  // Both matrices start as the identity and last for this one block; the commands below change
  // them in place.
  for (int k = 0; k < 9; ++k) p[k] = q[k] = (k % 4 == 0) ? 1.0 : 0.0;
  run_block("ROTMAN>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-rotman");
    } else if (wd4("MATR") || wd4("EULE") || wd4("LATT") || wd4("SPHE") || wd4("AXIS")) {
      // The result needs no test, since a refused entry leaves p as it was.
      matpar(curwd(), p);
    } else if (wd4("COPY")) {
      std::copy(p, p + 9, q);
    } else if (wd4("SWAP")) {
      std::swap_ranges(p, p + 9, q);
    } else if (wd4("?")) {
      rotman_show(p, q);
    } else if (wd4("PROD")) {
      // p becomes p times q, formed in pq because mul3 cannot write over its own operand; q is
      // unchanged.
      R8 pq[9];
      mul3(p, q, pq);
      std::copy(pq, pq + 9, p);
    } else if (wd4("INVE")) {
      R8 inv[9];
      // For a singular p only the message is printed and p is kept, since inv then holds the
      // undivided adjugate.
      if (invert_or_adjugate(p, inv, " %ROTMAN-ERR: primary matrix singular.")) std::copy(inv, inv + 9, p);
    } else if (wd4("DIST")) {
      rotman_dist(p, q);
    } else if (wd4("ALLP")) {
      rotman_allp(p, q);
    } else {
      return false;
    }
    return true;
  });
}

void opsdcl(std::string_view prefix, const R8* m, R8 t1, R8 t2, R8 t3, R8 rms, I8 k) {
  std::string base(prefix);
  if (k > 0) {
    char text[20];
    I8 len = 0;
    encodi(k, text, 20, len);
    base += "_" + std::string(text, static_cast<std::size_t>(len));
  }
  // The cut comes after the number is attached but before the element suffixes, so those always
  // survive and full names can reach 25 characters. A prefix has to be short enough to leave room
  // for its number.
  if (base.size() > 20) base.resize(20);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) declar_dp(base + "_" + std::to_string(i) + "_" + std::to_string(j), m3(m, i, j));
  // The translation forms column 4 beside the 3 by 3 matrix, as in a 3 by 4 operator: prefix OP
  // with k = 2 gives OP_2_1_1 to OP_2_3_4, then OP_2_RMSD.
  declar_dp(base + "_1_4", t1);
  declar_dp(base + "_2_4", t2);
  declar_dp(base + "_3_4", t3);
  declar_dp(base + "_RMSD", rms);
}

}  // namespace qvx
