#pragma once
// Small 3-vector algebra and store access shared by the torsion mechanics.
#include <cmath>

#include "engine/core/types.hpp"
#include "engine/dynamics/torsion.hpp"
#include "engine/structure/store.hpp"

namespace qvx::tvec {

struct V3 {
  R8 x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(R8 s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline R8 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline R8 norm(V3 a) { return std::sqrt(dot(a, a)); }
// m (3 x 3, column-major) times a.
inline V3 mul(const R8* m, V3 a) {
  return {m[0] * a.x + m[3] * a.y + m[6] * a.z, m[1] * a.x + m[4] * a.y + m[7] * a.z,
          m[2] * a.x + m[5] * a.y + m[8] * a.z};
}
// m^T a.
inline V3 tmul(const R8* m, V3 a) {
  return {m[0] * a.x + m[1] * a.y + m[2] * a.z, m[3] * a.x + m[4] * a.y + m[5] * a.z,
          m[6] * a.x + m[7] * a.y + m[8] * a.z};
}

// Inertia tensor about a point, point by point (d from the point, weight w).
struct Tensor {
  R8 xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0;
  void add(R8 w, V3 d) {
    xx += w * (d.y * d.y + d.z * d.z);
    yy += w * (d.x * d.x + d.z * d.z);
    zz += w * (d.x * d.x + d.y * d.y);
    xy -= w * d.x * d.y;
    xz -= w * d.x * d.z;
    yz -= w * d.y * d.z;
  }
};

// Main coordinates and velocities of atom i.
inline V3 pos(I8 i) { return {coord.X[i], coord.Y[i], coord.Z[i]}; }
inline V3 vel(I8 i) { return {deriv.VX[i], deriv.VY[i], deriv.VZ[i]}; }
inline void set_pos(I8 i, V3 r) { coord.X[i] = r.x, coord.Y[i] = r.y, coord.Z[i] = r.z; }
inline void set_vel(I8 i, V3 v) { deriv.VX[i] = v.x, deriv.VY[i] = v.y, deriv.VZ[i] = v.z; }

// A per-group triple of store arrays (x, y, z at k, k+1, k+2), element g.
inline V3 get3(int k, I8 g) { return {tor_real(k)[g - 1], tor_real(k + 1)[g - 1], tor_real(k + 2)[g - 1]}; }
inline void put3(int k, I8 g, V3 v) {
  tor_real(k)[g - 1] = v.x, tor_real(k + 1)[g - 1] = v.y, tor_real(k + 2)[g - 1] = v.z;
}
// Element 1 of group g's block of n reals in array k.
inline R8* block(int k, I8 g, I8 n) { return tor_real(k) + n * (g - 1); }
// Linear and angular parts of a spatial vector.
inline V3 lin(const R8* s) { return {s[0], s[1], s[2]}; }
inline V3 ang(const R8* s) { return {s[3], s[4], s[5]}; }
inline void set6(R8* s, V3 a, V3 b) { s[0] = a.x, s[1] = a.y, s[2] = a.z, s[3] = b.x, s[4] = b.y, s[5] = b.z; }

// Rigid-body velocity of the point r of a group moving with (v, w) about c.
inline V3 rigid_vel(V3 v, V3 w, V3 c, V3 r) { return v + cross(w, r - c); }

// Body-frame coordinates of atom i (relative to its group's centre of mass).
inline V3 body(I8 i) {
  return {tor_real(TOR_ATOM_BODY_X)[i - 1], tor_real(TOR_ATOM_BODY_Y)[i - 1], tor_real(TOR_ATOM_BODY_Z)[i - 1]};
}
inline void set_body(I8 i, V3 b) {
  tor_real(TOR_ATOM_BODY_X)[i - 1] = b.x, tor_real(TOR_ATOM_BODY_Y)[i - 1] = b.y, tor_real(TOR_ATOM_BODY_Z)[i - 1] = b.z;
}

// The group that a removed terminal atom follows at the end of chain (t, c):
// 0 unless its last link is a single-atom group carrying it (COEFOUT 1.0).
inline I8 carried_group(I8 t, I8 c) {
  const TorChain& k = tor_trees()[static_cast<std::size_t>(t - 1)].chains[static_cast<std::size_t>(c - 1)];
  const I8 len = k.length;
  if (static_cast<I8>(k.group.size()) <= len) return 0;
  const I8 g = k.group[static_cast<std::size_t>(len - 1)];
  if (tor_int(TOR_GROUP_MOVING_ATOMS)[g - 1] != 0 || k.coefout[static_cast<std::size_t>(len - 1)] != 1.0) return 0;
  return k.group[static_cast<std::size_t>(len)];
}

}  // namespace qvx::tvec
