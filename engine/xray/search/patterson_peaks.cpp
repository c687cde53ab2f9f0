#include "engine/xray/search/patterson_peaks.hpp"

#include <algorithm>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/sort.hpp"

namespace qvx {

namespace {

struct Range {
  I8 lo, hi;
};

// The reduced box of one axis: the grid points that vectors up to rmax can
// reach, never beyond the map box.
Range reduced(I8 n, R8 star, R8 rmax, I8 bmin, I8 bmax) {
  const I8 k = static_cast<I8>(static_cast<R8>(n) * star * rmax + 1e-10);
  return {std::max(bmin, -k - 1), std::min(bmax, k + 1)};
}

// Work arrays: one entry per candidate (value negated, vector) and the order.
struct Work {
  I8 size = 0;
  R8* val = nullptr;
  R8* wx = nullptr;
  R8* wy = nullptr;
  R8* wz = nullptr;
  I8* perm = nullptr;  // 1-based
};

// Visits the reduced box, c outermost and a innermost, calling f(value, v)
// for every point in the shell.
template <class F>
void shell_points(const PattersonMap& m, const Range (&r)[3], R8 rmin, R8 rmax, F f) {
  const SectionMapHeader& h = m.h;
  const I8 sa = h.amax - h.amin + 1, sb = h.bmax - h.bmin + 1;
  // A point exactly on a shell limit belongs to the shell; the cell matrices
  // carry rounding of about 1e-14, which must not push it out.
  constexpr R8 TOL = 1e-9;  // squared angstrom, far below any grid spacing
  const R8 lo2 = rmin * rmin - TOL, hi2 = rmax * rmax + TOL;
  for (I8 c = r[2].lo; c <= r[2].hi; ++c)
    for (I8 b = r[1].lo; b <= r[1].hi; ++b)
      for (I8 a = r[0].lo; a <= r[0].hi; ++a) {
        const R8 g[3] = {R8(a), R8(b), R8(c)};
        R8 v[3];
        for (int i = 0; i < 3; ++i) v[i] = m.intr[i] * g[0] + m.intr[i + 3] * g[1] + m.intr[i + 6] * g[2];
        const R8 d2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (d2 < lo2 || d2 > hi2) continue;
        f(m.box[(a - h.amin) + sa * ((b - h.bmin) + sb * (c - h.cmin))], v);
      }
}

void matrix_dump(const char* title, const R8* t) {
  outln(title);
  for (int j = 0; j < 3; ++j) outln(fF(t[3 * j], 10, 5) + fF(t[3 * j + 1], 10, 5) + fF(t[3 * j + 2], 10, 5));
}

// Records of at most six fields; the last may be short.
void records(const std::string (&fields)[6], int n) {
  std::string line;
  for (int i = 0; i < n; ++i) line += fields[i];
  outln(line);
}

void debug_dump(const PattersonMap& m, const Range (&r)[3], I8 npeaks, const R8* height, const R8* x,
                const R8* y, const R8* z) {
  matrix_dump(" P1-TR", m.tr);
  matrix_dump(" P1-INTR", m.intr);
  outln(" P1 map in reduced box");
  outln(fI(r[0].hi, 6) + fI(r[0].lo, 6) + fI(r[1].hi, 6) + fI(r[1].lo, 6) + fI(r[2].hi, 6) + fI(r[2].lo, 6));
  outln(" Writing z=0 section of map P1");
  const SectionMapHeader& h = m.h;
  const I8 sa = h.amax - h.amin + 1, sb = h.bmax - h.bmin + 1;
  const I8 c = std::max<I8>(r[2].lo, 0);
  for (I8 b = r[1].lo; b <= r[1].hi; ++b) {
    std::string f[6];
    int n = 0;
    for (I8 a = r[0].lo; a <= r[0].hi; ++a) {
      f[n++] = fE(m.box[(a - h.amin) + sa * ((b - h.bmin) + sb * (c - h.cmin))], 12, 5);
      if (n == 6) records(f, n), n = 0;
    }
    if (n > 0 || r[0].lo > r[0].hi) records(f, n);
  }
  outln(" List of peaks: x,y,z, value");
  for (I8 j = 0; j < npeaks; ++j) {
    const R8 v[3] = {x[j], y[j], z[j]};
    std::string line;
    for (int i = 0; i < 3; ++i) {
      const R8 g = m.tr[i] * v[0] + m.tr[i + 3] * v[1] + m.tr[i + 6] * v[2];
      line += fI(static_cast<I8>(g + 10000.0000000001) - 10000, 10);
    }
    outln(line + fF(x[j], 12, 5) + fF(y[j], 12, 5) + fF(z[j], 12, 5) + fG(height[j], 14, 6));
  }
}

void selpe2(R8 rmin, R8 rmax, R8 thresh, I8& npeaks, const PattersonMap& m, const Range (&r)[3], Work& w,
            R8* height, R8* x, R8* y, R8* z, bool debug) {
  I8 shell = 0, found = 0;
  bool overflow = false;
  shell_points(m, r, rmin, rmax, [&](R8 value, const R8* v) {
    ++shell;
    if (value <= thresh) return;
    if (found >= w.size) return void(overflow = true);
    w.val[found] = -value, w.wx[found] = v[0], w.wy[found] = v[1], w.wz[found] = v[2];
    ++found;
  });
  if (overflow) wrndie(-5, "SELPE2", "Fatal coding error: IPEAK > TPDIM");
  outln(" XPATRT: " + fI(shell, 8) + " peaks of P1 have coordinates between" + fF(rmin, 10, 5));
  outln(" and " + fF(rmax, 10, 5) + " A relative to the origin.");
  outln(" XPATRT: of those " + fI(found, 8) + " peaks have values that are above" + fG(thresh, 14, 6));
  // With nothing found the work arrays may not exist: no 1-based view of them.
  if (found > 0) sortp(found, w.perm, ordrrr(w.val - 1));
  npeaks = std::max<I8>(0, std::min(npeaks, found));
  for (I8 j = 0; j < npeaks; ++j) {
    const I8 p = w.perm[j + 1] - 1;
    height[j] = -w.val[p], x[j] = w.wx[p], y[j] = w.wy[p], z[j] = w.wz[p];
  }
  outln(" XPATRT: of those the " + fI(npeaks, 8) + " highest peaks will be used");
  if (debug) debug_dump(m, r, npeaks, height, x, y, z);
}

}  // namespace

void selpek(R8 rmin, R8 rmax, R8 thresh, I8& npeaks, const PattersonMap& m, R8* height, R8* x, R8* y, R8* z,
            bool debug) {
  const SectionMapHeader& h = m.h;
  const Range r[3] = {reduced(h.na, m.cell[6], rmax, h.amin, h.amax),
                      reduced(h.nb, m.cell[7], rmax, h.bmin, h.bmax),
                      reduced(h.nc, m.cell[8], rmax, h.cmin, h.cmax)};
  Work w;
  shell_points(m, r, rmin, rmax, [&](R8 value, const R8*) { w.size += value > thresh; });
  // The heap refuses empty arrays; a selection without candidates needs none.
  I8 pv = 0, px = 0, py = 0, pz = 0, pp = 0;
  if (w.size > 0) {
    const BlockGrowth real = {-1, ireal8(w.size)};
    const BlockGrowth blocks[] = {real, real, real, real, {-1, integ4(w.size + 1)}};
    grant_growth(blocks, "ALLHP");
    pv = allhp(ireal8(w.size)), px = allhp(ireal8(w.size)), py = allhp(ireal8(w.size));
    pz = allhp(ireal8(w.size)), pp = allhp(integ4(w.size + 1));
    w.val = hp<R8>(pv), w.wx = hp<R8>(px), w.wy = hp<R8>(py), w.wz = hp<R8>(pz), w.perm = hp<I8>(pp);
  }
  selpe2(rmin, rmax, thresh, npeaks, m, r, w, height, x, y, z, debug);
  if (w.size > 0) {
    frehp(pp, integ4(w.size + 1)), frehp(pz, ireal8(w.size)), frehp(py, ireal8(w.size));
    frehp(px, ireal8(w.size)), frehp(pv, ireal8(w.size));
  }
}

}  // namespace qvx
