/*
 * Evaluates the angular factor of a vector in a four-atom frame, with its derivatives by the six
 * positions, and links such calculations to the main coordinate and derivative arrays. metal_frame
 * works only on the positions handed to it and touches no global. main_position reads coord, and
 * add_derivative accumulates into deriv without clearing it.
 */
#include "engine/paramagnetic/metalframe.hpp"

#include <algorithm>
#include <cmath>

#include "engine/structure/store.hpp"

namespace qvx {

Vec3 main_position(I8 i) { return {coord.X[i], coord.Y[i], coord.Z[i]}; }

void add_derivative(I8 i, R8 s, const Vec3& g) {
  deriv.DX[i] += s * g.x;
  deriv.DY[i] += s * g.y;
  deriv.DZ[i] += s * g.z;
}

bool metal_frame(const Vec3 (&p)[6], R8 a1, R8 a2, int power, bool gradient, FrameValue& out) {
  const Vec3 z = p[ROLE_J] - p[ROLE_I], x = p[ROLE_K] - p[ROLE_I], y = p[ROLE_L] - p[ROLE_I];
  const Vec3 v = p[ROLE_N] - p[ROLE_M];
  const R8 r = norm(v), zl = norm(z), xl = norm(x), yl = norm(y);
  if (r == 0.0 || zl == 0.0) return false;
  const R8 vx = dot(v, x), vy = dot(v, y);
  const R8 u = dot(v, z) / (r * zl);
  // Clamping keeps s2 from going negative when rounding leaves u just past 1.
  const R8 c = std::clamp(u, -1.0, 1.0);
  const R8 s2 = 1.0 - c * c;
  const R8 a = yl * vx, b = xl * vy, q = a * a + b * b;
  const R8 cos2 = q > 0.0 ? (a * a - b * b) / q : 0.0;
  const R8 sin2 = q > 0.0 ? 2.0 * a * b / q : 0.0;
  const R8 f = a1 * (3.0 * c * c - 1.0) + 1.5 * a2 * s2 * cos2;
  const R8 scale = power == 0 ? 1.0 : 1.0 / std::pow(r, power);
  out.value = f * scale;
  if (!gradient) return true;

  // dF = Fu du + Fphi dphi; value = F r^-power.
  const R8 fu = scale * (6.0 * a1 * c - 3.0 * a2 * c * cos2);
  const R8 fphi = scale * (-3.0 * a2 * s2 * sin2);
  const Vec3 du_dv = (1.0 / (r * zl)) * z + (-u / (r * r)) * v;
  const Vec3 du_dz = (1.0 / (r * zl)) * v + (-u / (zl * zl)) * z;
  Vec3 dphi_dv, dphi_dx, dphi_dy;
  // A positive q needs a or b nonzero, and either of them needs both xl and yl nonzero, so this
  // test also guards the divisions by xl and yl.
  if (q > 0.0) {
    dphi_dv = (1.0 / q) * ((a * xl) * y + (-b * yl) * x);
    dphi_dx = (1.0 / q) * ((a * vy / xl) * x + (-b * yl) * v);
    dphi_dy = (1.0 / q) * ((a * xl) * v + (-b * vx / yl) * y);
  }
  const Vec3 radial = (-power * out.value / (r * r)) * v;
  const Vec3 gv = fu * du_dv + fphi * dphi_dv + radial;
  const Vec3 gz = fu * du_dz, gx = fphi * dphi_dx, gy = fphi * dphi_dy;
  out.grad[ROLE_N] = gv;
  out.grad[ROLE_M] = -1.0 * gv;
  out.grad[ROLE_J] = gz;
  out.grad[ROLE_K] = gx;
  out.grad[ROLE_L] = gy;
  out.grad[ROLE_I] = -1.0 * (gz + gx + gy);
  return true;
}

}  // namespace qvx
