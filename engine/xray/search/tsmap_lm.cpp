// The less-memory path of the translation search: coefficients kept in sparse
// rows, transformed one first-axis plane at a time, so that no dense
// (m1/2) x m2 x m3 workspace is ever held.
#include <algorithm>
#include <cstring>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/xray/core/fft.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/search/tsmap.hpp"

namespace qvx {

// These outlive a single search, which lets a later one on the same grids find its row arrays
// again.
Tsint tsint;
Tsptr tsptr;

namespace {

// Four integers for each of the g[0]/2 * g[1] rows: a 48 x 48 grid has 24*48 = 1152 rows and 4608
// integers. Allocation and release both use this size, so it must depend on the grid alone.
I8 row_words(const I8 g[3]) { return integ4(g[0] / 2 * g[1] * 4); }

// Only forgets the pointers. Arrays still allocated have to be freed before this, unless the heap
// itself was reset.
void empty_slots() {
  tsint = Tsint{};
  tsptr = Tsptr{};
}

// A 1-D transform work area, released when the transform ends.
struct Axis {
  // The transform routine receives both by reference and keeps its state here between calls, so
  // each axis needs its own pair.
  I8 size = 0, ptr = 0;
};

using Transform1d = void (*)(I8, R4*, I8&, I8&, I8&);

void transform(Transform1d f, const char* failure, I8 n, C4* data, Axis& a) {
  I8 ierr = 0;
  f(n, reinterpret_cast<R4*>(data), ierr, a.size, a.ptr);
  if (ierr == 0) return;
  wrndie(-5, "tslmTr", failure);
  die();
}
void c_transform(I8 n, C4* data, Axis& a) { transform(sfft1c, "Fatal: sfft1c failed.", n, data, a); }
void cr_transform(I8 n, C4* data, Axis& a) { transform(sfft1cr, "Fatal: sfft1cr failed.", n, data, a); }

// Brings the slot to a row array for grid g: kept (and its rows pre-sized
// from the last counts) when built for g, else rebuilt empty.
void slot_setup(const I8 g[3], TslmSlot s) {
  const bool same = s.allocated[0] == 1 && std::equal(g, g + 3, s.dims);
  // The kept array still holds the counts of the last synthesis on this grid, from which the rows
  // are sized.
  if (same) return allizcf(g, g[1], hp<I8>(s.rows[0]));
  if (s.allocated[0] == 1) {
    // The size comes from the old dimensions, so this must run before they are overwritten below.
    frehp(s.rows[0], row_words(s.dims));
    s.allocated[0] = 0;
  }
  std::copy(g, g + 3, s.dims);
  s.rows[0] = allhp(row_words(g));
  // A zero count marks a row as empty, so a new array has to start out as all zeros.
  fill4(hp<I8>(s.rows[0]), row_words(g), 0);
  s.allocated[0] = 1;
}

void run_kernel(int term, const I8 g[3], I8* rows, const TsSweep& s) {
  switch (term) {
    case 1: return tslmsw1(g, g[1], rows, s);
    case 2: return tslmsw2(g, g[1], rows, s);
    case 3: return tslmsw3(g, g[1], rows, s);
    default:
      wrndie(-5, "WhichW", "Fatal Coding Error");
      die();
  }
}

void cpu_reading(R8& slot) {
  if (timer.timer >= 0) vcpu(slot);
}

}  // namespace

// k counts from 1. The result points into the two globals, so what slot_setup changes through it
// persists after the call.
TslmSlot tslm_slot(int k) { return {tsint.dims[k - 1], &tsint.allocated[k - 1], &tsptr.rows[k - 1]}; }

void tslmini() { empty_slots(); }

void tslmrst() {
  // The freed size is derived from the stored dimensions, which is why the slots are emptied only
  // after the loop.
  for (int k = 0; k < 2; ++k)
    if (tsint.allocated[k] == 1 && tsptr.rows[k] != 0) frehp(tsptr.rows[k], row_words(tsint.dims[k]));
  empty_slots();
}

// Works axis by axis and drops unneeded points as early as it can: each row is transformed along
// axis 3 and cut to n3 points, each plane along axis 2 and cut to n2, and only then is axis 1
// turned into reals. Only one row, one plane and the reduced array are held at a time.
void tslmtr(const I8 n[3], const I8 g[3], const I8 u[3], const I8* rows, I8 nline, C4* line, I8 pa, I8 pb,
            C4* plane, I8 m1h, C4* reduced, R4* out) {
  const I8 n1 = n[0], n2 = n[1], n3 = n[2];
  // Planes skipped as empty are never written, and neither is the entry i1 = g[0]/2, which the
  // real transform also reads; both must be zero.
  fillc4(reduced, m1h * n2 * n3, C4(0, 0));
  Axis ax1, ax2, ax3;
  for (I8 i1 = 0; i1 < g[0] / 2; ++i1) {
    // Rows without coefficients are not written below, and the previous plane was transformed in
    // place, so old values would otherwise leak into this one.
    fillc4(plane, pa * pb, C4(0, 0));
    bool empty = true;
    for (I8 i2 = 0; i2 < g[1]; ++i2) {
      const I8* row = rows + 4 * (i1 * g[1] + i2);
      if (row[ROW_COUNT] <= 0) continue;
      fillc4(line, nline, C4(0, 0));
      const I8* keys = hp<I8>(row[ROW_KEYS]);
      const C8* values = hp<C8>(row[ROW_VALUES]);
      // A key is the position along axis 3 and must be below nline. Values are assigned, not
      // added, and narrowed from double to single precision.
      for (I8 c = 0; c < row[ROW_COUNT]; ++c) line[keys[c]] = C4(values[c]);
      c_transform(g[2], line, ax3);
      // Keeps the points that fall on the map grid: with u[2] = 2, j3 = 5 takes line[10]. Storing
      // by i2 within column j3 makes the axis 2 data contiguous for the next transform.
      for (I8 j3 = 0; j3 < n3; ++j3) plane[j3 * pa + i2] = line[j3 * u[2]];
      empty = false;
    }
    // The transform of a zero plane is zero, which reduced already holds.
    if (empty) continue;
    for (I8 j3 = 0; j3 < n3; ++j3) {
      C4* col = plane + j3 * pa;
      c_transform(g[1], col, ax2);
      // i1 runs fastest here, so each pair (j2, j3) owns one contiguous half spectrum for the
      // final transform.
      for (I8 j2 = 0; j2 < n2; ++j2) reduced[(j3 * n2 + j2) * m1h + i1] = col[j2 * u[1]];
    }
  }
  for (I8 j3 = 0; j3 < n3; ++j3) {
    for (I8 j2 = 0; j2 < n2; ++j2) {
      C4* half = reduced + (j3 * n2 + j2) * m1h;
      // In place: the g[0]/2 + 1 complex values become g[0] reals in the same storage, so m1h must
      // be at least g[0]/2 + 1.
      cr_transform(g[0], half, ax1);
      const R4* re = reinterpret_cast<const R4*>(half);
      R4* dst = out + (j3 * n2 + j2) * n1;
      for (I8 j1 = 0; j1 < n1; ++j1) dst[j1] = re[j1 * u[0]];
    }
  }
  // Length 0 releases the work areas; line is passed only to fill the argument.
  cr_transform(0, line, ax1);
  c_transform(0, line, ax2);
  c_transform(0, line, ax3);
}

void rowinfostat(const I8 g[3], const I8* rows) {
  const I8 nrow = g[0] / 2 * g[1];
  // lo starts at the row length, the most a row can hold. If no row is used, the minimum is
  // reported as g[2], the maximum as 0 and, through the max below, the mean as 0.
  I8 used = 0, total = 0, lo = g[2], hi = 0;
  for (I8 r = 0; r < nrow; ++r) {
    const I8 c = rows[4 * r + ROW_COUNT];
    if (c <= 0) continue;
    ++used;
    total += c;
    lo = std::min(lo, c);
    hi = std::max(hi, c);
  }
  auto percent = [](I8 part, I8 whole) { return whole > 0 ? 100.0 * static_cast<R8>(part) / static_cast<R8>(whole) : 0.0; };
  outln(ffmt("(1X, A, I11, A, F8.2, A)",
             {"TSMAP: Number of non-empty rows = ", used, " = ", percent(used, nrow), " % of 2D array"}));
  outln(ffmt("(1X, A, I11, A, F8.2, A)", {"TSMAP: Total number of coefficients = ", total, " = ",
                                          percent(total, nrow * g[2]), " % of 3D array"}));
  outln(ffmt("(1X, A, I11)", {"TSMAP: Minimum number of coefficients per non-empty row = ", lo}));
  outln(ffmt("(1X, A, I11)", {"TSMAP: Maximum number of coefficients per non-empty row = ", hi}));
  outln(ffmt("(1X, A, G14.6)", {"TSMAP:    Mean number of coefficients per non-empty row = ",
                                static_cast<R8>(total) / static_cast<R8>(std::max<I8>(used, 1))}));
  outln("");
}

void tslm(bool verbose, R8 cpu[3], int term, const I8 m[3], const I8 g[3], const I8 u[3], I8 avoid,
          const TsSweep& s, const I8 n[3], R4* out, TslmSlot slot) {
  // May replace the row array, so the pointer is read from the slot only afterwards.
  slot_setup(g, slot);
  I8* rows = hp<I8>(slot.rows[0]);
  cpu_reading(cpu[0]);
  run_kernel(term, g, rows, s);
  cpu_reading(cpu[1]);
  // Even, and at least two more than g[2]: 48 gives 2*(51/2) = 50, and 45 gives 2*(48/2) = 48.
  const I8 nline = 2 * ((g[2] + 3) / 2);
  // The plane has n[2] columns rather than g[2], because the rows are cut to the map points before
  // they enter it.
  const I8 shape[2] = {g[1], n[2]};
  I8 pm[2];
  mfftcr(2, shape, avoid, pm);
  // m[0] counts reals, so half of it is the length in complex values.
  const I8 m1h = m[0] / 2, nred = m1h * n[1] * n[2];
  I8 pline = allhp(icplx4(nline));
  I8 pplane = allhp(icplx4(pm[0] * pm[1]));
  I8 pred = allhp(icplx4(nred));
  tslmtr(n, g, u, rows, nline, hp<C4>(pline), pm[0], pm[1], hp<C4>(pplane), m1h, hp<C4>(pred), out);
  cpu_reading(cpu[2]);
  frehp(pred, icplx4(nred));
  frehp(pplane, icplx4(pm[0] * pm[1]));
  frehp(pline, icplx4(nline));
  if (verbose) rowinfostat(g, rows);
  // The row array itself stays in the slot, so the next call on the same grid can reuse it.
  freizcf(g, g[1], rows);
}

}  // namespace qvx
