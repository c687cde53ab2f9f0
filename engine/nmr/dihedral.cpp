#include "engine/nmr/dihedral.hpp"

#include <algorithm>
#include <cmath>

namespace qvx {

namespace {

constexpr R8 FLOOR = 0.0001;

struct V3 {
  R8 x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(R8 s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
R8 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// A vector over its floored length; `inv` is 1/length, `free` false when the
// floor holds the length constant (its derivative then has no radial part).
struct Unit {
  V3 u;
  R8 inv;
  bool free;
};
Unit unit(V3 v) {
  const R8 n2 = dot(v, v);
  const R8 inv = 1.0 / std::sqrt(std::max(n2, FLOOR));
  return {inv * v, inv, n2 >= FLOOR};
}

// g . d(unit vector) expressed as g' . d(raw vector).
V3 through(const Unit& n, V3 g) {
  const V3 radial = n.free ? dot(n.u, g) * n.u : V3{0.0, 0.0, 0.0};
  return n.inv * (g - radial);
}

// A divisor at least FLOOR in magnitude, its sign kept.
R8 floored(R8 v) { return v < 0.0 ? std::min(v, -FLOOR) : std::max(v, FLOOR); }

}  // namespace

Dihedral dihedral(const R8* x, const R8* y, const R8* z, I8 a, I8 b, I8 c, I8 d, DihedralSign sign) {
  const V3 ra{x[a], y[a], z[a]}, rb{x[b], y[b], z[b]}, rc{x[c], y[c], z[c]}, rd{x[d], y[d], z[d]};
  const V3 d1 = ra - rb, d2 = rb - rc, d3 = rc - rd;
  const V3 U = cross(d1, d2), V = cross(d2, d3), W = cross(d2, U);
  const Unit u = unit(U), v = unit(V), w = unit(W);
  const R8 cs = std::clamp(dot(u.u, v.u), -1.0, 1.0);
  const R8 sn = dot(v.u, w.u);
  const R8 omega = std::copysign(std::acos(cs), sn);

  // The angle's derivative as g_U . dU + g_V . dV + g_W . dW, from the cosine
  // over -sine, or near 0 and 180 degrees from the sine over the cosine.
  V3 gU{0, 0, 0}, gV{0, 0, 0}, gW{0, 0, 0};
  if (static_cast<I8>(std::fabs(sn) + 0.9) >= 1) {
    const R8 f = -1.0 / floored(sn);
    gU = f * through(u, v.u);
    gV = f * through(v, u.u);
  } else {
    const R8 f = 1.0 / floored(cs);
    gV = f * through(v, w.u);
    gW = f * through(w, v.u);
  }
  // W = d2 x U, U = d1 x d2, V = d2 x d3: back to the bond vectors.
  gU = gU + cross(gW, d2);
  const V3 g1 = cross(d2, gU);
  const V3 g2 = cross(gU, d1) + cross(d3, gV) + cross(U, gW);
  const V3 g3 = cross(gV, d2);

  Dihedral t;
  const R8 s = sign == DihedralSign::opposite ? 1.0 : -1.0;
  t.angle = s * omega;
  const V3 atoms[4] = {g1, g2 - g1, g3 - g2, -1.0 * g3};
  for (int k = 0; k < 4; ++k) {
    t.grad[k][0] = s * atoms[k].x;
    t.grad[k][1] = s * atoms[k].y;
    t.grad[k][2] = s * atoms[k].z;
  }
  return t;
}

void add_dihedral_gradient(const Dihedral& t, R8 scale, I8 a, I8 b, I8 c, I8 d, R8* dx, R8* dy, R8* dz) {
  const I8 atoms[4] = {a, b, c, d};
  for (int k = 0; k < 4; ++k) {
    dx[atoms[k]] += scale * t.grad[k][0];
    dy[atoms[k]] += scale * t.grad[k][1];
    dz[atoms[k]] += scale * t.grad[k][2];
  }
}

}  // namespace qvx
