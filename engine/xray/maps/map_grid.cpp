#include "engine/xray/maps/map_grid.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

constexpr I8 AUTO_MEMORY = 2000000;

bool same_edge(R8 x, R8 y) { return std::fabs(x - y) < 1e-4; }

// The operators the grid must hold: the crystal's, and while an EXPAnd can
// still be undone also the space group it saved (kept in the table beyond the
// P1 count), so that the flag map that FMAP builds for that group lies on the
// grid the P1 maps have.
I8 grid_operator_count() {
  const I8 saved = lxcryst.unexpand_possible ? ixcryst.saved_sym_count : 0;
  return std::max(ixcryst.sym_count, saved);
}

// The largest 24/t over the translations along one axis, or 1.
I8 symmetry_factor(int axis) {
  I8 g = 1;
  for (I8 k = 1; k < grid_operator_count(); ++k) {
    const I8 t = ixcryst.sym_op[k][axis][3];
    if (t != 0) g = std::max(g, SYMBASE / t);
  }
  return g;
}

// Sub-grid count L/k for the smallest L >= n0 that is a multiple of g and of
// k (of 2k for an even axis) with L/k (L/2k) PRIMe-smooth.
I8 sub_count(I8 n0, I8 g, I8 k, bool even, I8 prime) {
  const I8 unit = even ? 2 * k : k;
  const I8 m = ilcm(g, unit);
  I8 l = std::max<I8>(m, (n0 + m - 1) / m * m);
  while (!vfygrf(l / unit, prime)) l += m;
  return l / k;
}

// Edges of equal length share a value: b = c first, then a = b, then a = c.
void couple(I8& x, I8& y, I8& z, bool lcm) {
  const R8* c = dxcryst.cell;
  const auto join = [lcm](I8& p, I8& q) {
    if (lcm) p = q = ilcm(p, q);
    else p = q;
  };
  if (same_edge(c[1], c[2])) join(y, z);
  if (same_edge(c[0], c[1])) join(x, y);
  if (same_edge(c[0], c[2])) join(x, z);
}

void automem_line() {
  if (wrn_above(4)) outln(" %XMAPASU-AUTOmem: increasing memory allocation to " + fI(ioxfft.memory, 10));
}

}  // namespace

bool xfgrid2() {
  const I8 prime = ioxfft.prime;
  // No count above 1 would be PRIMe-smooth and the searches would not end.
  if (prime < 2) {
    wrndie(-5, "XMAPASU", "FFT PRIMe must be at least 2.");
    return false;
  }
  if (!(coxfft.grid > 0.0)) {
    wrndie(-5, "XMAPASU", "FFT GRID must be above zero.");
    return false;
  }
  I8 g[3] = {symmetry_factor(0), symmetry_factor(1), symmetry_factor(2)};
  const I8 user[3] = {ioxfft.xgrid, ioxfft.ygrid, ioxfft.zgrid};
  for (int i = 0; i < 3; ++i)
    if (user[i] > 1) g[i] = ilcm(g[i], user[i]);
  couple(g[0], g[1], g[2], true);
  vfyagf(g[0], g[1], g[2], g[0], g[1], g[2], prime);
  const R8 s = 1.0 / (dxcryst.map_resolution * coxfft.grid);
  R8 wanted[3];
  for (int i = 0; i < 3; ++i) wanted[i] = std::max(2.0, std::trunc(dxcryst.cell[i] * s + 1e-10));
  if (!wanted_grid_holds("XMAPASU", wanted)) return false;
  I8 n0[3];
  for (int i = 0; i < 3; ++i) n0[i] = static_cast<I8>(wanted[i]);
  const bool even = lxcryst.hermitian != 0;
  I8 sub[3], k[3] = {1, 1, 1};
  for (int i = 0; i < 3; ++i) sub[i] = sub_count(n0[i], g[i], 1, i == 2 && even, prime);
  couple(sub[0], sub[1], sub[2], false);
  // Split c first, then b, then a, while one sub-grid exceeds MEMOry.
  while (static_cast<R8>(sub[0]) * static_cast<R8>(sub[1]) * static_cast<R8>(sub[2]) >
         static_cast<R8>(ioxfft.memory)) {
    int axis = -1;
    for (int i = 2; i >= 0 && axis < 0; --i)
      if (sub[i] >= 5) axis = i;
    if (axis < 0) break;
    ++k[axis];
    sub[axis] = sub_count(n0[axis], g[axis], k[axis], axis == 2 && even, prime);
    couple(sub[0], sub[1], sub[2], false);
    couple(k[0], k[1], k[2], false);
  }
  const I8 full[3] = {sub[0] * k[0], sub[1] * k[1], sub[2] * k[2]};
  if (!grid_holds("XMAPASU", full, sub)) return false;
  I8* grid[3] = {&ixcryst.NA, &ixcryst.NB, &ixcryst.NC};
  for (int i = 0; i < 3; ++i) {
    *grid[i] = full[i];
    ixcryst.sublattice[i] = sub[i];
    ixcryst.fft_factor[i] = k[i];
  }
  return true;
}

bool xmapgrd() {
  const I8* k = ixcryst.fft_factor;
  for (;;) {
    if (loxfft.automemory && ioxfft.memory < AUTO_MEMORY) {
      ioxfft.memory = AUTO_MEMORY;
      automem_line();
    }
    if (!xfgrid2()) return false;
    if (!loxfft.automemory || k[0] * k[1] * k[2] <= 6) break;
    ioxfft.memory = static_cast<I8>(static_cast<R8>(k[0] * ioxfft.memory * k[1] * k[2]) * 0.16666666666666666);
    automem_line();
  }
  const I8* s = ixcryst.sublattice;
  if (wrn_above(4))
    outln(" XMAPASU: using grid [" + fI(ixcryst.NA, 4) + "," + fI(ixcryst.NB, 4) + "," + fI(ixcryst.NC, 4) +
          "] and sublattice [" + fI(s[0], 4) + "," + fI(s[1], 4) + "," + fI(s[2], 4) + "]");
  declar_dp("NA", static_cast<R8>(ixcryst.NA));
  declar_dp("NB", static_cast<R8>(ixcryst.NB));
  declar_dp("NC", static_cast<R8>(ixcryst.NC));
  const I8 split = k[0] * k[1] * k[2];
  if (split > 12 && wrn_above(4)) {
    const std::string stars = " " + std::string(53, '*');
    outln(stars);
    wrndie(1, "XFFT", "Warning: Extreme factorization of FFT.");
    outln(" %XMAPASU: Factorization of FFT=" + fI(split, 6));
    outln(" %XMAPASU: This may cause excessive CPU time usage.");
    outln(" %XMAPASU: Recommendation: MEMOry=" +
          fI(static_cast<I8>(static_cast<R8>(k[0] * ioxfft.memory * k[1] * k[2]) * 0.08333333333333333), 12) +
          " or larger.");
    outln(stars);
  }
  return true;
}

}  // namespace qvx
