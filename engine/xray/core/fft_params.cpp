#include "engine/xray/core/fft_params.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/sizes.hpp"
#include "engine/xray/core/fft.hpp"

namespace qvx {

CoxfftRec coxfft;
IoxfftRec ioxfft;
LoxfftRec loxfft;

void xfftin() {
  coxfft = CoxfftRec{};
  ioxfft = IoxfftRec{};
  loxfft = LoxfftRec{};
  I8 base = 1, prime = 5, avoid = 2;
  fftprp(base, prime, avoid);
  ioxfft.gridbase = base;
  ioxfft.prime = prime;
  ioxfft.avoid = avoid;
}

namespace {

// No prime factor of h above prime: divide by every d from min(h, prime) down
// to 2 as often as it divides.
bool admissible(I8 h, I8 prime) {
  I8 r = h;
  for (I8 d = std::min(h, prime); d >= 2; --d)
    while (r % d == 0) r /= d;
  return r <= 1;
}

// Smallest admissible length >= n0 (>= 1), or the smallest even one.
I8 next_admissible(I8 n0, I8 prime, bool even) {
  I8 h = std::max<I8>(n0, even ? 2 : 1);
  if (even && h % 2 != 0) ++h;
  while (!admissible(h, prime)) h += even ? 2 : 1;
  return h;
}

I8 ceil_div(I8 a, I8 b) { return (a + b - 1) / b; }

std::string grid_text(const R8 n[3]) {
  return "grid of " + count_text(n[0]) + " x " + count_text(n[1]) + " x " + count_text(n[2]) + " points";
}

void refuse_grid(std::string_view prompt, const R8 full[3], std::string_view why) {
  dsperr(prompt, grid_text(full) + std::string(why));
}

// The least a grid can take: one 4-byte real per point for any map over it.
// Sublattices serve a MEMOry smaller than the grid, not a grid larger than
// the machine: one that could never be held would be transformed piece by
// piece for days.
constexpr I8 POINT_BYTES = 4;

}  // namespace

bool wanted_grid_holds(std::string_view prompt, const R8 n0[3]) {
  R8 points = 1.0;
  for (int i = 0; i < 3; ++i) points *= std::max(n0[i], 1.0);
  // Written so that a NaN count fails too.
  const R8 most = std::min(static_cast<R8>(HEAP_MAX_WORDS), static_cast<R8>(heap_limit_bytes() / POINT_BYTES));
  if (!(points <= most)) {
    refuse_grid(prompt, n0, " is more than the memory can hold");
    return false;
  }
  // Each start count is searched for, and transformed, as one length first.
  for (int i = 0; i < 3; ++i)
    if (n0[i] > static_cast<R8>(MAX_FFT_LENGTH)) {
      refuse_grid(prompt, n0, ": an axis of " + count_text(n0[i]) + " points is longer than the FFT can take");
      return false;
    }
  return true;
}

bool grid_holds(std::string_view prompt, const I8 full[3], const I8 sub[3]) {
  const R8 shown[3] = {static_cast<R8>(full[0]), static_cast<R8>(full[1]), static_cast<R8>(full[2])};
  I8 points = 1, box = 1;
  bool fits = true;
  for (int i = 0; i < 3; ++i) fits = fits && checked_mul(points, full[i], points);
  if (!fits || points > HEAP_MAX_WORDS || !heap_can_hold(points, POINT_BYTES)) {
    refuse_grid(prompt, shown, " is more than the memory can hold");
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    // The padded leading dimension is the longest length handed to the library.
    if (sub[i] + 1 > MAX_FFT_LENGTH) {
      refuse_grid(prompt, shown, ": a sub-grid axis of " + fI(sub[i], 0) + " points is longer than the FFT can take");
      return false;
    }
    fits = fits && checked_mul(box, sub[i] + 1, box);
  }
  // The transform box, complex numbers of four heap words, bounds every
  // layout of the sub-grid's transform with its padding.
  if (!fits || !heap_can_hold(box, icplx8(1) * static_cast<I8>(sizeof(I8)))) {
    refuse_grid(prompt, shown, ": its sub-grid is more than the memory can hold");
    return false;
  }
  return true;
}

void xprime(I8& n, I8 mult, I8 base, I8 prime) {
  // Without a prime of at least 2, or with a base that itself has a factor
  // above prime, no length above 1 qualifies and the search would not end.
  if (prime < 2 || (base > 1 && !vfygrf(base, prime))) return;
  I8 h = n - 1;
  for (;;) {
    ++h;
    if (base > 1 && (mult * h) % base != 0) h = h + base - (mult * h) % base;
    if (admissible(h, prime)) break;
  }
  n = h;
}

bool vfygrf(I8 n, I8 prime) {
  if (n < 2) return true;
  if (prime <= 1) return false;
  while (n % 2 == 0) n /= 2;
  for (I8 d = 3; d <= prime; d += 2)
    while (n % d == 0) n /= d;
  return n == 1;
}

void vfyagf(I8 xg, I8 yg, I8 zg, I8& xo, I8& yo, I8& zo, I8 prime) {
  xo = xg;
  yo = yg;
  zo = zg;
  struct Axis {
    I8& f;
    const char* text;
  };
  const Axis axes[] = {{xo, "XGRIdfactor not consistent with PRIMe"},
                       {yo, "YGRIdfactor not consistent with PRIMe"},
                       {zo, "ZGRIdfactor not consistent with PRIMe"}};
  for (const Axis& a : axes) {
    if (a.f > 1 && !vfygrf(a.f, prime)) {
      wrndie(-5, "VFYAGF", a.text);
      a.f = 1;
    }
  }
}

void mfftcr(I8 ndim, const I8* n, I8 avoid, I8* m) {
  if (ndim < 1) return;
  I8 c = (n[0] + 3) / 2;
  for (I8 d = 1; d < ndim; ++d) m[d] = n[d];
  if (ndim > 1 && avoid > 0) {
    if (c % avoid == 0) ++c;
    for (I8 d = 1; d < ndim - 1; ++d)
      if (m[d] % avoid == 0) ++m[d];
  }
  m[0] = 2 * c;
}

bool xfgrid(FftGrid& g, const R8* cell, R8 dmin) {
  if (dmin == 0.0) {
    wrndie(-5, "XFGRID", "MAPResolution is not set.");
    return false;
  }
  // A grid spacing of zero would ask for infinitely many points.
  if (!(coxfft.grid > 0.0)) {
    wrndie(-5, "XFGRID", "FFT GRID must be above zero.");
    return false;
  }
  const I8 prime = ioxfft.prime;
  if (prime < 2) {
    wrndie(-5, "XFGRID", "FFT PRIMe must be at least 2.");
    return false;
  }
  const R8 t = 1.0 / (coxfft.grid * dmin);
  const R8 wanted[3] = {std::floor(cell[0] * t + 1e-10), std::floor(cell[1] * t + 1e-10),
                        std::floor(cell[2] * t + 1e-10)};
  if (!wanted_grid_holds("XFFT", wanted)) return false;
  const I8 n0x = static_cast<I8>(wanted[0]);
  const I8 n0y = static_cast<I8>(wanted[1]);
  const I8 n0z = static_cast<I8>(wanted[2]);
  I8 nx = next_admissible(n0x, prime, false);
  I8 ny = next_admissible(n0y, prime, false);
  I8 nz = next_admissible(n0z, prime, true);
  I8 sx = 1, sy = 1, sz = 1;
  // Split z first, then y, then x, until a sub-grid fits into MEMOry.
  while (static_cast<R8>(nx) * static_cast<R8>(ny) * static_cast<R8>(nz) >
         static_cast<R8>(ioxfft.memory)) {
    if (nz > 4) {
      ++sz;
      nz = next_admissible(ceil_div(n0z, sz), prime, true);
    } else if (ny > 4) {
      ++sy;
      ny = next_admissible(ceil_div(n0y, sy), prime, false);
    } else if (nx > 4) {
      ++sx;
      nx = next_admissible(ceil_div(n0x, sx), prime, false);
    } else {
      break;
    }
  }
  const I8 full[3] = {sx * nx, sy * ny, sz * nz}, sub[3] = {nx, ny, nz};
  if (!grid_holds("XFFT", full, sub)) return false;
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  g.sx = sx;
  g.sy = sy;
  g.sz = sz;
  g.nxf = full[0];
  g.nyf = full[1];
  g.nzf = full[2];
  const I8 avoid = ioxfft.avoid;
  g.ldx = (avoid > 0 && nx % avoid == 0) ? nx + 1 : nx;
  g.ldy = (avoid > 0 && ny % avoid == 0) ? ny + 1 : ny;
  return true;
}

namespace {
void automem_line() {
  outln(" %XFFT-AUTOmem: increasing memory allocation to " + fI(ioxfft.memory, 10));
}
}  // namespace

bool xfgrid_auto(FftGrid& g, const R8* cell, R8 dmin, bool derivative) {
  if (!loxfft.automemory) return xfgrid(g, cell, dmin);
  for (;;) {
    if (ioxfft.memory < 2000000) {
      ioxfft.memory = 2000000;
      automem_line();
    }
    if (!xfgrid(g, cell, dmin)) return false;
    const I8 subl = g.sx * g.sy * g.sz;
    // A derivative must use the grid of the structure factors it differentiates.
    if (subl <= 6 || derivative) return true;
    ioxfft.memory = static_cast<I8>(std::floor(static_cast<R8>(ioxfft.memory) *
                                               static_cast<R8>(subl) * 0.16666666666666666));
    if (timer.wrnlev > 4) automem_line();
  }
}

bool xfgrchk(I8 nxf, I8 nyf, I8 nzf, I8 n, bool useflags, const I8* flags, const I8* h,
             const I8* k, const I8* l, const C8* values) {
  I8 mh = 0, mk = 0, ml = 0;
  for (I8 i = 0; i < n; ++i) {
    const bool counts = useflags ? flags[i] != 0 : std::norm(values[i]) > 1e-20;
    if (!counts) continue;
    mh = std::max(mh, std::abs(h[i]));
    mk = std::max(mk, std::abs(k[i]));
    ml = std::max(ml, std::abs(l[i]));
  }
  const char* text = nullptr;
  if ((nxf - 1) / 2 < mh)
    text = "Grid in x-direction too coarse (FFT GRID or MAPRes).";
  else if ((nyf - 1) / 2 < mk)
    text = "Grid in y-direction too coarse (FFT GRID or MAPRes).";
  else if ((nzf - 1) / 2 < ml)
    text = "Grid in z-direction too coarse (FFT GRID or MAPRes).";
  if (!text) return true;
  wrndie(-5, "XFGRCHK", text);
  return false;
}

void xflook(I8 ntab, R8* table, R8& scale) {
  scale = static_cast<R8>(ntab - 1) / (3.0 + coxfft.elimit);
  if (ntab < 0) return;
  table[0] = 1.0;
  for (I8 i = 1; i <= ntab; ++i) table[i] = std::exp(-static_cast<R8>(i) / scale);
}

bool density_widths_positive(std::string_view routine, std::string_view width, std::string_view symbol,
                             const I8* atoms, I8 n, const R8* b, R8 extra) {
  for (I8 e = 0; e < n; ++e) {
    if (b[atoms[e]] + extra >= MIN_DENSITY_B) continue;
    outln(" %" + std::string(routine) + "-ERR: " + std::string(width) + " is less or equal to zero for" +
          " some atoms.  The electron density generation program " + " does not support this situation.");
    wrndie(-5, routine, std::string(symbol) + " <=0 for some atoms.");
    return false;
  }
  return true;
}

}  // namespace qvx
