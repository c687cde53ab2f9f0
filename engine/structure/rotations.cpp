// Rotation conventions: building a matrix from a description and back.
#include "engine/structure/rotations.hpp"

#include <algorithm>
#include <cmath>

namespace qvx {

namespace {

R8 clamp1(R8 x) { return std::clamp(x, -1.0, 1.0); }

bool is_conv(std::string_view conv, std::string_view name) { return conv.substr(0, 4) == name; }

void set_identity(R8* u) {
  for (int k = 0; k < 9; ++k) u[k] = (k % 4 == 0) ? 1.0 : 0.0;
}

// EULE matrix of angles in radians: the transpose of Rz(t1) Rx(t2) Rz(t3).
void euler_matrix(R8* u, R8 t1, R8 t2, R8 t3) {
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
  if (std::fabs(std::fabs(c) - 1.0) > 1e-8) {
    const R8 s = std::sqrt((m3(u, 3, 1) * m3(u, 3, 1) + m3(u, 3, 2) * m3(u, 3, 2) +
                            m3(u, 1, 3) * m3(u, 1, 3) + m3(u, 2, 3) * m3(u, 2, 3)) /
                           2.0);
    a3 = std::atan2(clamp1(m3(u, 1, 3) / s), clamp1(m3(u, 2, 3) / s));
    a1 = std::atan2(clamp1(m3(u, 3, 1) / s), clamp1(-m3(u, 3, 2) / s));
  } else {
    a3 = 0.0;
    a1 = std::atan2(clamp1(m3(u, 1, 2)), clamp1(m3(u, 1, 1)));
  }
  th1 = rot_reduce(a1) * ROT_RD2DEG;
  th3 = rot_reduce(a3) * ROT_RD2DEG;
}

// Spherical polar angles (radians) of U: psi, phi in [0, pi], kappa in
// [0, 2 pi); the chosen axis has nz <= 0.
void spherical_angles(const R8* u, R8& psi, R8& phi, R8& kappa) {
  const R8 c = clamp1(((m3(u, 1, 1) + m3(u, 2, 2) + m3(u, 3, 3)) - 1.0) / 2.0);
  const R8 d23 = m3(u, 2, 3) - m3(u, 3, 2);
  const R8 d31 = m3(u, 3, 1) - m3(u, 1, 3);
  const R8 d21 = m3(u, 2, 1) - m3(u, 1, 2);
  const R8 s = clamp1(std::sqrt(d23 * d23 + d31 * d31 + d21 * d21) / 2.0);
  kappa = rot_reduce(std::atan2(s, c));
  psi = phi = 0.0;
  if (std::fabs(c - 1.0) < 1e-8) {
    kappa = 0.0;
    return;
  }
  const R8 ny2 = std::max(0.0, (m3(u, 2, 2) - c) / (1.0 - c));
  if (std::fabs(ny2 - 1.0) < 1e-8) {
    if (m3(u, 3, 1) < 0.0) kappa = ROT_TWOPI - kappa;
    return;
  }
  R8 a, b;
  if (std::fabs(c + 1.0) < 1e-8) {
    kappa = ROT_PI;
    a = std::sqrt(std::max(0.0, (1.0 + m3(u, 1, 1)) / (2.0 * (1.0 - ny2))));
    b = std::sqrt(std::max(0.0, (1.0 + m3(u, 3, 3)) / (2.0 * (1.0 - ny2))));
    if (m3(u, 1, 3) > 0.0) a = -a;
  } else {
    a = std::sqrt(std::max(0.0, (m3(u, 1, 1) - c) / (1.0 - c)));
    b = std::sqrt(std::max(0.0, (m3(u, 3, 3) - c) / (1.0 - c)));
    if (m3(u, 1, 3) + m3(u, 3, 1) > 0.0) a = -a;
  }
  phi = rot_reduce(std::atan2(b, a));
  const R8 sp = std::sqrt(std::max(0.0, (m3(u, 1, 1) + m3(u, 3, 3) - 2.0 * c) / (1.0 - c)));
  R8 y = std::sqrt(ny2);
  const R8 cphi = std::cos(phi);
  if (std::fabs(std::fabs(cphi) - 1.0) < 0.01) {
    if (d23 / cphi < 0.0) kappa = ROT_TWOPI - kappa;
    if ((m3(u, 1, 2) + m3(u, 2, 1)) / cphi < 0.0) y = -y;
  } else {
    // Sign transfer as the original's SIGN intrinsic does it, a negative
    // zero included.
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
  q[0] = (1.0 + u11 + u22 + u33) / 4.0;
  q[1] = (1.0 + u11 - u22 - u33) / 4.0;
  q[2] = (1.0 + u22 - u11 - u33) / 4.0;
  q[3] = (1.0 + u33 - u11 - u22) / 4.0;
  int pivot = -1;
  for (int k = 0; k < 4 && pivot < 0; ++k)
    if (std::fabs(q[k]) > 1e-4) pivot = k;
  if (pivot >= 0) {
    q[pivot] = std::sqrt(q[pivot]);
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

R8 rot_reduce(R8 rad) { return std::fmod(rad + 12.5663706143592, ROT_TWOPI); }

R8 det3(const R8* u) {
  return m3(u, 1, 1) * (m3(u, 2, 2) * m3(u, 3, 3) - m3(u, 2, 3) * m3(u, 3, 2)) -
         m3(u, 1, 2) * (m3(u, 2, 1) * m3(u, 3, 3) - m3(u, 2, 3) * m3(u, 3, 1)) +
         m3(u, 1, 3) * (m3(u, 2, 1) * m3(u, 3, 2) - m3(u, 2, 2) * m3(u, 3, 1));
}

bool rows_orthonormal(const R8* u) {
  for (int i = 1; i <= 3; ++i) {
    for (int k = i; k <= 3; ++k) {
      const R8 dot = m3(u, i, 1) * m3(u, k, 1) + m3(u, i, 2) * m3(u, k, 2) + m3(u, i, 3) * m3(u, k, 3);
      if (std::fabs(dot - (i == k ? 1.0 : 0.0)) > 1e-4) return false;
    }
  }
  return true;
}

void mul3(const R8* a, const R8* b, R8* c) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      m3(c, i, j) = m3(a, i, 1) * m3(b, 1, j) + m3(a, i, 2) * m3(b, 2, j) + m3(a, i, 3) * m3(b, 3, j);
}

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

bool rotmat_calc(R8* u, R8& t1, R8& t2, R8& t3, const R8* q, R8* axis, std::string_view conv) {
  if (is_conv(conv, "EULE")) {
    euler_matrix(u, t1 * ROT_DG2RAD, t2 * ROT_DG2RAD, t3 * ROT_DG2RAD);
  } else if (is_conv(conv, "LATT")) {
    const R8 plus = t1 * ROT_DG2RAD, minus = t3 * ROT_DG2RAD;
    euler_matrix(u, (plus + minus) / 2.0, t2 * ROT_DG2RAD, (plus - minus) / 2.0);
  } else if (is_conv(conv, "SPHE")) {
    spherical_matrix(u, t1 * ROT_DG2RAD, t2 * ROT_DG2RAD, t3 * ROT_DG2RAD);
  } else if (is_conv(conv, "AXIS")) {
    const R8 len2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
    if (len2 < 1e-20) {
      t1 = t2 = t3 = 0.0;
      set_identity(u);
      return false;
    }
    const R8 len = std::sqrt(len2);
    for (int k = 0; k < 3; ++k) axis[k] /= len;
    const R8 nx = axis[0], ny = axis[1], nz = axis[2];
    const R8 psi = std::acos(clamp1(ny));
    R8 phi = 0.0;
    const R8 r2 = nx * nx + nz * nz;
    if (r2 >= 1e-7) {
      phi = std::acos(clamp1(nx / std::sqrt(r2)));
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
      axis[2] = -std::sqrt(std::max(0.0, 1.0 - cpsi * cpsi - nx * nx));
      t3 = kappa * ROT_RD2DEG;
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
  rotmat_calc(rebuilt, t1, t2, t3, q, axis, conv);
  for (int k = 0; k < 9; ++k)
    if (std::fabs(rebuilt[k] - u[k]) > 0.01) f.inconsistent = true;
  return f;
}

}  // namespace qvx
