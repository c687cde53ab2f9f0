// The shrinking half-complex transform of the translation search and the
// point-wise combination of its syntheses.
//
// In-place layout: each pass writes the kept values of a column (or row) as
// single complex numbers back into the first cells of that same column, after
// reading it whole; the final real rows go to the front of the output, which
// never reaches a row still unread because every cell row is wider than a map
// row. So the output may be the workspace itself.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/xray/core/fft.hpp"
#include "engine/xray/search/tsearch_blocks.hpp"

namespace qvx {

namespace {

[[noreturn]] void fatal(std::string_view text) {
  wrndie(-5, "ShrFFT", text);
  die();
}

// One 1-D transform work area with its length.
struct Axis {
  I8 size = 0;
  I8 ptr = 0;
};

// The workspace as cells: cell index i holds a single complex value at its
// first two 4-byte reals once a pass has written it, the input (4-byte or
// 8-byte pair) before.
class Cells {
 public:
  Cells(R4* w, bool single, I8 r4per8) : w_(w), single_(single), stride_(single ? 2 : 2 * r4per8) {}
  C4 input(I8 i) const {
    if (single_) return C4(w_[stride_ * i], w_[stride_ * i + 1]);
    R8 d[2];
    std::memcpy(d, w_ + stride_ * i, sizeof d);
    return C4(static_cast<R4>(d[0]), static_cast<R4>(d[1]));
  }
  C4 kept(I8 i) const { return C4(w_[stride_ * i], w_[stride_ * i + 1]); }
  void keep(I8 i, C4 z) {
    w_[stride_ * i] = z.real();
    w_[stride_ * i + 1] = z.imag();
  }

 private:
  R4* w_;
  bool single_;
  I8 stride_;
};

void transform_c(I8 n, R4* buf, Axis& a) {
  I8 ierr = 0;
  sfft1c(n, buf, ierr, a.size, a.ptr);
  if (ierr != 0) fatal("Fatal: sfft1c failed.");
}

}  // namespace

void shrfft(const I8 n[3], const I8 m[3], const I8 grid[3], const I8 u[3], bool single, I8 r4per8, R4* w,
            R4* out) {
  const I8 h = grid[0] / 2;
  if (std::max({h + 1, grid[1], grid[2]}) > SHRFFT_MAXSEQ) {
    wrndie(-5, "ShrFFT", "MaxSeq too small --> recompile program");
    die();
  }
  const I8 a = m[0] / 2, m2 = m[1];
  auto cell = [&](I8 i1, I8 i2, I8 i3) { return i1 + a * (i2 + m2 * i3); };
  Cells cells(w, single, r4per8);
  // Two reals more than the longest complex-to-real input needs.
  std::vector<R4> buf(static_cast<std::size_t>(2 * SHRFFT_MAXSEQ + 2));
  Axis ax1, ax2, ax3;
  auto load = [&](I8 i, C4 z) {
    buf[2 * i] = z.real();
    buf[2 * i + 1] = z.imag();
  };
  auto stored = [&](I8 i) { return C4(buf[2 * i], buf[2 * i + 1]); };

  for (I8 i2 = 0; i2 < grid[1]; ++i2) {
    for (I8 i1 = 0; i1 <= h; ++i1) {
      for (I8 i3 = 0; i3 < grid[2]; ++i3) load(i3, cells.input(cell(i1, i2, i3)));
      transform_c(grid[2], buf.data(), ax3);
      for (I8 j3 = 0; j3 < n[2]; ++j3) cells.keep(cell(i1, i2, j3), stored(j3 * u[2]));
    }
  }
  for (I8 j3 = 0; j3 < n[2]; ++j3) {
    for (I8 i1 = 0; i1 <= h; ++i1) {
      for (I8 i2 = 0; i2 < grid[1]; ++i2) load(i2, cells.kept(cell(i1, i2, j3)));
      transform_c(grid[1], buf.data(), ax2);
      for (I8 j2 = 0; j2 < n[1]; ++j2) cells.keep(cell(i1, j2, j3), stored(j2 * u[1]));
    }
  }
  for (I8 j3 = 0; j3 < n[2]; ++j3) {
    for (I8 j2 = 0; j2 < n[1]; ++j2) {
      for (I8 i1 = 0; i1 <= h; ++i1) load(i1, cells.kept(cell(i1, j2, j3)));
      I8 ierr = 0;
      sfft1cr(grid[0], buf.data(), ierr, ax1.size, ax1.ptr);
      if (ierr != 0) fatal("Fatal: sfft1cr failed.");
      R4* row = out + n[0] * (j2 + n[1] * j3);
      for (I8 j1 = 0; j1 < n[0]; ++j1) row[j1] = buf[j1 * u[0]];
    }
  }
  I8 ierr = 0;
  sfft1c(0, buf.data(), ierr, ax3.size, ax3.ptr);
  sfft1c(0, buf.data(), ierr, ax2.size, ax2.ptr);
  sfft1cr(0, buf.data(), ierr, ax1.size, ax1.ptr);
}

void ftscw1(const I8 n[3], const R4* u1, const TsSums& sums, R4* map) {
  const I8 np = n[0] * n[1] * n[2];
  for (I8 i = 0; i < np; ++i) {
    if (sums.smh == 0) {
      map[i] = 0;
      continue;
    }
    const R8 s = static_cast<R8>(u1[i]) + sums.smhff;
    const R8 var = static_cast<R8>(map[i]) + sums.smhf2f2 - s * s * (1.0 / static_cast<R8>(sums.smh));
    map[i] = var > 0 ? static_cast<R4>(std::sqrt(var * sums.smhdi2)) : 0.0f;
  }
}

void ftscw2(const I8 n[3], const R4* u2, R8 smhdiff, R4* map) {
  const I8 np = n[0] * n[1] * n[2];
  for (I8 i = 0; i < np; ++i) {
    const R8 num = static_cast<R8>(u2[i]) + smhdiff;
    const R8 d = map[i];
    map[i] = d > std::abs(num * 1e-6) ? static_cast<R4>(num / d) : 0.0f;
  }
}

void comp2real(I8 n, const C8* c, R8* r) {
  for (I8 i = 0; i < n; ++i) r[i] = std::sqrt(c[i].real() * c[i].real() + c[i].imag() * c[i].imag());
}

}  // namespace qvx
