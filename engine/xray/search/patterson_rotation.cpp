/*
 * Scores trial rotations of one Patterson map's peak vectors against a second map. xpatr2 relies
 * on the two helpers before it: conind puts the orthogonal-to-fractional matrix on the grid, and
 * mapshf folds the second map into a full unit cell. For each orientation it combines rotation and
 * scaling into one matrix, interpolates the map at every rotated vector and reduces the running
 * sums to one score. The planes repeated by mapshf let the interpolation read its upper neighbours
 * without wrapping them.
 */
#include "engine/xray/search/patterson_rotation.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/structure/rotations.hpp"

namespace qvx {

namespace {

// The fixed offset keeps truncation a floor for coordinates above -10000 and
// counts a coordinate a hair below an integer as that integer.
inline I8 grid_floor(R8 g) { return static_cast<I8>(g + 10000.0000000001) - 10000; }

// Prints the plane k = 0 with its repeated edges, six numbers to a line; the flush after the inner
// loop makes each b row start a new line.
void section_dump(const R8* ucell, I8 na, I8 nb) {
  for (I8 j = 0; j <= nb; ++j) {
    std::string line;
    int n = 0;
    for (I8 i = 0; i <= na; ++i) {
      line += fE(ucell[i + (na + 1) * j], 12, 5);
      if (++n == 6) outln(line), line.clear(), n = 0;
    }
    if (n > 0) outln(line);
  }
}

// Trilinear interpolation at grid coordinates g; the upper neighbours lie in
// the repeated planes at most.
inline R8 interpolate(const UnitCellMap& m, const R8* g) {
  const I8 n[3] = {m.na, m.nb, m.nc};
  I8 p[3];
  R8 t[3];
  for (int i = 0; i < 3; ++i) {
    const I8 base = grid_floor(g[i]);
    t[i] = g[i] - static_cast<R8>(base);
    // The added multiple of n keeps the remainder from going negative. With g = -0.25 and n = 40,
    // base is -1, t is 0.75 and p is 39, whose upper neighbour 40 is the repeated plane 0.
    p[i] = (base + 10000 * n[i]) % n[i];
  }
  const I8 sj = m.na + 1, sk = (m.na + 1) * (m.nb + 1);
  const R8* c = m.ucell + p[0] + sj * p[1] + sk * p[2];
  const R8 u = 1 - t[0], v = 1 - t[1], w = 1 - t[2];
  const R8 lo = v * (u * c[0] + t[0] * c[1]) + t[1] * (u * c[sj] + t[0] * c[sj + 1]);
  const R8 hi = v * (u * c[sk] + t[0] * c[sk + 1]) + t[1] * (u * c[sk + sj] + t[0] * c[sk + sj + 1]);
  return w * lo + t[2] * hi;
}

}  // namespace

void conind(R8* tr, R8* intr, I8 na, I8 nb, I8 nc) {
  const R8 n[3] = {R8(na), R8(nb), R8(nc)};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The factors cancel in the product of the two matrices, so a pair that was inverse stays
      // inverse. A second call on the same pair would scale it again.
      tr[i + 3 * j] *= n[i];
      intr[i + 3 * j] *= 1.0 / n[j];
    }
}

void mapshf(const SectionMapHeader& h, const R8* box, R8* ucell, I8* aidx, I8* bidx, bool debug) {
  const I8 na = h.na, nb = h.nb, nc = h.nc;
  const I8 sj = na + 1, sk = (na + 1) * (nb + 1);
  std::fill(ucell, ucell + sk * (nc + 1), 0.0);
  for (I8 i = h.amin; i <= h.amax; ++i) aidx[i - h.amin] = (i + 10000 * na) % na;
  for (I8 j = h.bmin; j <= h.bmax; ++j) bidx[j - h.bmin] = (j + 10000 * nb) % nb;
  const R8* v = box;
  for (I8 k = h.cmin; k <= h.cmax; ++k) {
    const I8 kk = (k + 10000 * nc) % nc;
    for (I8 j = h.bmin; j <= h.bmax; ++j)
      for (I8 i = h.amin; i <= h.amax; ++i) ucell[aidx[i - h.amin] + sj * bidx[j - h.bmin] + sk * kk] = *v++;
  }
  // Must follow the folding loop. The sources are reduced to planes 0 to n - 1, so no copy depends
  // on another.
  for (I8 k = 0; k <= nc; ++k)
    for (I8 j = 0; j <= nb; ++j)
      for (I8 i = 0; i <= na; ++i)
        if (i == na || j == nb || k == nc) ucell[i + sj * j + sk * k] = ucell[i % na + sj * (j % nb) + sk * (k % nc)];
  if (!debug) return;
  outln(" P2 map after shuffling");
  outln(fI(na, 6) + fI(nb, 6) + fI(nc, 6));
  outln(" Writing z=0 section of map P2");
  section_dump(ucell, na, nb);
}

void xpatr2(I8 nr, const R8* theta1, const R8* theta2, const R8* theta3, R8* value, const PeakVectors& p,
            const UnitCellMap& m, RotationStats& s, bool correlation, std::string_view mode) {
  s = RotationStats{0.0, 0.0, 1.0, -1.0};
  if (p.n <= 0 || nr <= 0) return;
  R8 sh = 0, shh = 0;
  for (I8 i = 0; i < p.n; ++i) sh += p.height[i], shh += p.height[i] * p.height[i];
  const R8 n = static_cast<R8>(p.n);
  R8 sum2 = 0;
  for (I8 k = 0; k < nr; ++k) {
    R8 u[9], a[9], t1 = theta1[k], t2 = theta2[k], t3 = theta3[k];
    rotmat(u, t1, t2, t3, nullptr, nullptr, mode);
    mul3(m.tr, u, a);
    R8 shm = 0, sm = 0, smm = 0;
    for (I8 i = 0; i < p.n; ++i) {
      const R8 x = p.x[i], y = p.y[i], z = p.z[i];
      const R8 g[3] = {a[0] * x + a[3] * y + a[6] * z, a[1] * x + a[4] * y + a[7] * z,
                       a[2] * x + a[5] * y + a[8] * z};
      const R8 v = interpolate(m, g);
      shm += p.height[i] * v, sm += v, smm += v * v;
    }
    R8 v = 0;
    if (!correlation) {
      v = shm / n;
    } else {
      // Heights 1, 3 against map values 2, 6 give d = (40 - 32) * (10 - 8) = 16 and v = (20 - 16)
      // / 4 = 1. When either set hardly varies, d is near zero and the score stays 0.
      const R8 d = (smm - sm * sm / n) * (shh - sh * sh / n);
      if (std::fabs(d) > 1e-10) v = (shm - sm * sh / n) / std::sqrt(d);
    }
    value[k] = -v;
    // The statistics use the score before negation.
    s.mean += v, s.maximum = std::max(s.maximum, v), s.minimum = std::min(s.minimum, v), sum2 += v * v;
  }
  s.mean /= static_cast<R8>(nr);
  // Rounding can push the variance of equal scores slightly below zero, hence the clamp before the
  // root.
  s.sigma = std::sqrt(std::max(0.0, sum2 / static_cast<R8>(nr) - s.mean * s.mean));
}

}  // namespace qvx
