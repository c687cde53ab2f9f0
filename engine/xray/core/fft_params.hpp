#pragma once
// FFT parameters and the integer arithmetic that turns a wanted sampling into
// admissible transform lengths: the settings record of every FFT
// structure-factor calculation, the admissible-length search, the grid-factor
// test, real-to-complex box dimensions, the FFT grid with its sublattices, the
// check that a grid resolves the reflections, and the exponential table.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Real settings and working values.
struct CoxfftRec {
  R8 grid = 1.0 / 3.0;  // grid spacing as a fraction of MAPResolution
  R8 bscale = 20.0;     // artificial B-factor added while densities are gridded
  R8 elimit = 7.0;      // densities are followed out to exp(-elimit)
  // Working values written by each structure-factor calculation.
  R8 gridvol = 0.0;  // cell volume / points of the full grid
  R8 xrad = 0.0;     // grid points per angstrom along x, y, z
  R8 yrad = 0.0;
  R8 zrad = 0.0;
};
// Integer settings.
struct IoxfftRec {
  I8 xgrid = 1;  // factors the map grid dimensions must contain
  I8 ygrid = 1;
  I8 zgrid = 1;
  I8 memory = 500000;  // largest number of points of one FFT sub-grid
  I8 gridbase = 1;     // every length a multiple of it (library BASE)
  I8 prime = 5;        // largest prime factor of a transform length
  I8 avoid = 2;        // leading dimensions divisible by it are enlarged by one
};
// Logical settings.
struct LoxfftRec {
  bool automemory = false;  // raise memory until at most 6 sublattices are needed
};
extern CoxfftRec coxfft;
extern IoxfftRec ioxfft;
extern LoxfftRec loxfft;

// Restores the defaults and takes base, prime and avoid from the library.
void xfftin();

// Smallest h >= n with (mult h) a multiple of base (when base > 1) and no prime
// factor above prime; n in and out. Callers keep prime >= 2 (no length > 1 is
// admissible otherwise, and n is then returned unchanged).
void xprime(I8& n, I8 mult, I8 base, I8 prime);

// True when n < 2, or prime > 1 and n has no prime factor above prime.
bool vfygrf(I8 n, I8 prime);

// Copies the grid factors, replacing (with a fatal report) each factor above 1
// that has a prime factor above prime by 1.
void vfyagf(I8 xg, I8 yg, I8 zg, I8& xo, I8& yo, I8& zo, I8 prime);

// Storage dimensions m(1..ndim) of a real-to-complex box of dimensions
// n(1..ndim): the first axis counted in reals for (n(1)+3)/2 complex numbers;
// every dimension but the last enlarged by one when divisible by avoid > 0.
void mfftcr(I8 ndim, const I8* n, I8 avoid, I8* m);

// The largest grids, shared by the structure-factor grid and the map grid.
// wanted_grid_holds: the start counts of a grid (points per axis asked for
// by the resolution, before admissible lengths and splits) hold no more
// points than HEAP_MAX_WORDS, nor more than the machine's memory holds at
// 4 bytes a point, and none is longer than MAX_FFT_LENGTH (each is searched
// for as one transform length first), so that the search for the grid ends
// promptly.
// grid_holds: the chosen grid of full points per axis, transformed in
// sub-grids of sub points, fits what the FFT layer and the heap can take:
// its points within HEAP_MAX_WORDS and, at 4 bytes a point, within the
// machine's memory (heap_can_hold; a map over it takes at least that, and
// the sublattices cover every point), every sub-grid axis with its padding
// within MAX_FFT_LENGTH, and the sub-grid's complex transform box within
// the machine's memory (heap_can_hold). Each returns false
// after an input error " %<prompt>-ERR: grid of NX x NY x NZ points ...".
bool wanted_grid_holds(std::string_view prompt, const R8 n0[3]);
bool grid_holds(std::string_view prompt, const I8 full[3], const I8 sub[3]);

// The FFT grid for structure factors at resolution dmin in the cell (a, b, c
// first): full grid (NX, NY, NZ) = (sx nx, sy ny, sz nz), sub-grid (nx, ny, nz)
// of at most MEMOry points where possible (nz even), leading dimensions ldx,
// ldy. A fatal report, outputs untouched, when dmin is 0 or GRID is not
// positive, and the input error of grid_holds for a grid too large (returns
// false then).
struct FftGrid {
  I8 nxf = 0, nyf = 0, nzf = 0;  // full grid NX, NY, NZ
  I8 nx = 0, ny = 0, nz = 0;     // sub-grid
  I8 sx = 0, sy = 0, sz = 0;     // sublattice counts
  I8 ldx = 0, ldy = 0;           // leading dimensions of the transform box
};
bool xfgrid(FftGrid& g, const R8* cell, R8 dmin);

// xfgrid under the AUTOmemory rule: MEMOry is raised to at least 2,000,000 and,
// for a structure-factor (not derivative) calculation, multiplied up until at
// most 6 sublattices are needed. Without AUTOmemory it is xfgrid.
bool xfgrid_auto(FftGrid& g, const R8* cell, R8 dmin, bool derivative);

// Fatal report when the grid cannot resolve the largest |h|, |k|, |l| of the
// reflections that count: flags(i) != 0 when useflags, else |values(i)|^2 > 1e-20.
// False after the report, so that a calculation that goes on under a lowered
// abort level can stop.
bool xfgrchk(I8 nxf, I8 nyf, I8 nzf, I8 n, bool useflags, const I8* flags, const I8* h,
             const I8* k, const I8* l, const C8* values);

// Exponential table t(0..ntab), t(i) = exp(-i/scale), scale = (ntab-1)/(3+ELIMit).
void xflook(I8 ntab, R8* table, R8& scale);

// An atom's density is a sum of Gaussians whose widths are B plus extra (the
// FFT's BSCAle; nothing for the map of PREDict): at B + extra = 0 the terms
// (4 pi / B)^1.5 and 4 pi^2 / B are infinite, below it not real, and the
// density is no density at all. Below MIN_DENSITY_B the width is taken as 0:
// no grid samples so narrow a Gaussian.
constexpr R8 MIN_DENSITY_B = 1e-10;

// True when b[a] + extra >= MIN_DENSITY_B for the n atoms a of atoms. Else
// " %<routine>-ERR: <width> is less or equal to zero for some atoms. ..." and
// a level -5 report "<symbol> <=0 for some atoms.", and false.
bool density_widths_positive(std::string_view routine, std::string_view width, std::string_view symbol,
                             const I8* atoms, I8 n, const R8* b, R8 extra);

}  // namespace qvx
