/*
 * Maps Cartesian points to fractional coordinates under a symmetry operator, and finds the
 * shortest-per-axis lattice difference between one point and many such images. The output of
 * xpsymo serves as the fractional input of xpimag, and both read the same crystal matrices, so the
 * cell must not change between the two calls.
 */
#include "engine/structure/images.hpp"

#include <cmath>

#include "engine/structure/cell.hpp"
#include "engine/structure/rotations.hpp"

namespace qvx {

namespace {

// Subtracts the nearest whole number, halves rounding away from zero: 0.7 gives -0.3, -1.6 gives
// 0.4 and 0.5 gives -0.5.
inline R8 nearest_removed(R8 d) { return d - std::copysign(std::floor(std::fabs(d) + 0.5), d); }

}  // namespace

void xpsymo(I8 n, const R8* x, const R8* y, const R8* z, I8 k, R8* fx, R8* fy, R8* fz) {
  const R8* f = xtal_xrtr();
  const I8(&s)[3][4] = crystal_view().op[k - 1];
  const R8 tx = static_cast<R8>(s[0][3]) / 24.0, ty = static_cast<R8>(s[1][3]) / 24.0,
           tz = static_cast<R8>(s[2][3]) / 24.0;
  for (I8 i = 0; i < n; ++i) {
    const R8 a = m3(f, 1, 1) * x[i] + m3(f, 1, 2) * y[i] + m3(f, 1, 3) * z[i];
    const R8 b = m3(f, 2, 1) * x[i] + m3(f, 2, 2) * y[i] + m3(f, 2, 3) * z[i];
    const R8 c = m3(f, 3, 1) * x[i] + m3(f, 3, 2) * y[i] + m3(f, 3, 3) * z[i];
    fx[i] = static_cast<R8>(s[0][0]) * a + static_cast<R8>(s[0][1]) * b + static_cast<R8>(s[0][2]) * c + tx;
    fy[i] = static_cast<R8>(s[1][0]) * a + static_cast<R8>(s[1][1]) * b + static_cast<R8>(s[1][2]) * c + ty;
    fz[i] = static_cast<R8>(s[2][0]) * a + static_cast<R8>(s[2][1]) * b + static_cast<R8>(s[2][2]) * c + tz;
  }
}

void xpimag(R8 x, R8 y, R8 z, I8 first, I8 last, const R8* fx, const R8* fy, const R8* fz, R8* dx, R8* dy,
            R8* dz, bool record, I8* shifted) {
  const R8* f = xtal_xrtr();
  const R8* o = xtal_xrintr();
  const R8 px = m3(f, 1, 1) * x + m3(f, 1, 2) * y + m3(f, 1, 3) * z;
  const R8 py = m3(f, 2, 1) * x + m3(f, 2, 2) * y + m3(f, 2, 3) * z;
  const R8 pz = m3(f, 3, 1) * x + m3(f, 3, 2) * y + m3(f, 3, 3) * z;
  for (I8 j = first; j <= last; ++j) {
    R8 a = px - fx[j], b = py - fy[j], c = pz - fz[j];
    // One component at half a cell or more sends all three through the reduction; those below 0.5
    // come back unchanged, as their rounded part is zero.
    const bool shift = std::fabs(a) >= 0.5 || std::fabs(b) >= 0.5 || std::fabs(c) >= 0.5;
    if (shift) {
      a = nearest_removed(a);
      b = nearest_removed(b);
      c = nearest_removed(c);
    }
    if (record) shifted[j] = shift ? 1 : 0;
    dx[j] = m3(o, 1, 1) * a + m3(o, 1, 2) * b + m3(o, 1, 3) * c;
    dy[j] = m3(o, 2, 1) * a + m3(o, 2, 2) * b + m3(o, 2, 3) * c;
    dz[j] = m3(o, 3, 1) * a + m3(o, 3, 2) * b + m3(o, 3, 3) * c;
  }
}

}  // namespace qvx
