// Ring-pucker coordinates: displacements from the mean plane of the ring,
// expanded in the ring's Fourier modes.
#include <cmath>

#include "engine/core/numeric.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr R8 TWOPI = 6.2831853071796;
constexpr R8 TINY = 1e-10;

// Amplitude and phase (degrees, 0 to below 360) of the mode with cosine part
// c and sine part s.
void mode(R8 c, R8 s, R8& amp, R8& phase) {
  if (std::fabs(c) < TINY) {
    amp = std::fabs(s);
    phase = std::fabs(s) < TINY ? 0.0 : s < 0.0 ? 90.0 : 270.0;
  } else if (std::fabs(s) >= TINY) {
    R8 p = std::atan2(-s, c);
    if (p < 0.0) p += TWOPI;
    amp = c / std::cos(p);
    phase = p * RD2DEG;
  } else {
    amp = std::fabs(c);
    phase = c < 0.0 ? 180.0 : 0.0;
  }
}

}  // namespace

void pucker(I8 n, const I8* list, R8& total, I8& namp, R8 amp[MAXPUCKER], I8& nphase, R8 phase[MAXPUCKER]) {
  namp = nphase = 0;
  total = 0.0;
  if (n < 3 || n > MAXPUCKER + 3) return;
  R8 r[MAXPUCKER + 3][3];
  R8 c[3] = {0.0, 0.0, 0.0};
  for (I8 j = 0; j < n; ++j) {
    const I8 a = list[j];
    r[j][0] = coord.X[a], r[j][1] = coord.Y[a], r[j][2] = coord.Z[a];
    for (int d = 0; d < 3; ++d) c[d] += r[j][d] / static_cast<R8>(n);
  }
  R8 r1[3] = {0.0, 0.0, 0.0}, r2[3] = {0.0, 0.0, 0.0};
  for (I8 j = 0; j < n; ++j) {
    const R8 t = TWOPI * static_cast<R8>(j) / static_cast<R8>(n);
    for (int d = 0; d < 3; ++d) {
      r[j][d] -= c[d];
      r1[d] += r[j][d] * std::sin(t);
      r2[d] += r[j][d] * std::cos(t);
    }
  }
  R8 nv[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0]};
  const R8 len = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
  // Atoms on one line or one point have no mean plane: no displacement at all.
  for (R8& v : nv) v = len > 0.0 ? v / len : 0.0;
  R8 z[MAXPUCKER + 3];
  R8 z2 = 0.0;
  for (I8 j = 0; j < n; ++j) {
    z[j] = r[j][0] * nv[0] + r[j][1] * nv[1] + r[j][2] * nv[2];
    z2 += z[j] * z[j];
  }
  total = std::sqrt(z2);
  const R8 norm = std::sqrt(2.0 / static_cast<R8>(n));
  for (I8 m = 2; m <= (n - 1) / 2; ++m) {
    R8 cs = 0.0, sn = 0.0;
    for (I8 j = 0; j < n; ++j) {
      const R8 t = TWOPI * static_cast<R8>(m * j) / static_cast<R8>(n);
      cs += z[j] * std::cos(t);
      sn += z[j] * std::sin(t);
    }
    mode(norm * cs, norm * sn, amp[namp], phase[nphase]);
    ++namp, ++nphase;
  }
  if (n % 2 == 0) {
    R8 s = 0.0;
    for (I8 j = 0; j < n; ++j) s += (j % 2 == 0 ? 1.0 : -1.0) * z[j];
    amp[namp++] = std::sqrt(1.0 / static_cast<R8>(n)) * s;
  }
}

}  // namespace qvx
