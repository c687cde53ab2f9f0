// The REMAP function over reflections.
#include "engine/xray/reflections/xdo_remap.hpp"

#include <cmath>
#include <complex>
#include <string_view>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/miller_table.hpp"
#include "engine/xray/reflections/reduction.hpp"

namespace qvx {

namespace {

using Matrix = I8[3][3];

void build_matrix(const C8 rows[3], Matrix& m) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = 0;
    for (const R8 c : {rows[i].real(), rows[i].imag()}) {
      const I8 a = static_cast<I8>(std::abs(c));
      if (a >= 1 && a <= 3) m[i][a - 1] = c > 0 ? 1 : -1;
    }
  }
}

I8 determinant(const Matrix& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Only a proper rotation keeps the data a valid indexing of the same crystal.
void check_rotation(const Matrix& m) {
  const R8 det = static_cast<R8>(determinant(m));
  if (std::abs(det - 1.0) <= 0.0001) return;
  outln(ffmt("(A,F8.5)", {std::string_view(" %XDOREMAP-ERR: invalid determinant ="), det}));
  wrndie(-5, "XDOREMAP", "unsuitable remapping matrix - not a rotation.");
}

// F moved to the representative of its transformed index, with the phase of
// the operator that produced it (conjugated for a Friedel mate).
C8 moved(C8 f, const AsymImage& a) {
  if (xrsysab(a.h, a.k, a.l) || (a.op == 1 && a.friedel != -1)) return f;
  const R8 phi = xrphase({a.h, a.k, a.l}, a.op - 1);
  return (a.friedel == -1 ? std::conj(f) : f) * std::polar(1.0, phi);
}

}  // namespace

void xdormap(I8 sp, I8 depth, C8* v, I8 n, const C8 rows[3], const I8* list) {
  Matrix m;
  build_matrix(rows, m);
  check_rotation(m);
  if (sp < 1 || sp > depth || n < 1) return;
  C8* a = v + (sp - 1) * n;
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  // Scatter: the table holds the list position (from 1) of the last value
  // mapped onto each index; gather reads it back at every listed index.
  MillerTable table(xrrr3());
  std::vector<C8> value(static_cast<std::size_t>(n));
  for (I8 i = 0; i < n; ++i) {
    const I8 r = list[i] - 1, x[3] = {h[r], k[r], l[r]};
    I8 y[3];
    for (int row = 0; row < 3; ++row) y[row] = m[row][0] * x[0] + m[row][1] * x[1] + m[row][2] * x[2];
    const AsymImage img = xrasym(y[0], y[1], y[2]);
    value[static_cast<std::size_t>(i)] = moved(a[i], img);
    if (table.box().inside(img.h, img.k, img.l)) table.set(img.h, img.k, img.l, i + 1);
  }
  for (I8 i = 0; i < n; ++i) {
    const I8 r = list[i] - 1, j = table.get(h[r], k[r], l[r]);
    a[i] = j == 0 ? C8() : value[static_cast<std::size_t>(j - 1)];
  }
}

void xdo_remap(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  xdormap(sp, depth, v, n, it.rpndb, list);
}

}  // namespace qvx
