/*
 * Pushes known integer patterns through the transforms of an FftOps table and checks that they
 * come back, so a broken transform stops the run. vfyfft_with first checks the library properties,
 * then runs test3d once and test1d on a rising series of admissible lengths. Both use forward
 * transforms in pairs: the 3-D box is conjugated and scaled between its two passes, the 1-D
 * sequence comes back reversed and n times too large. A wrong result only sets a flag, so the
 * remaining lengths are still tried before faqdie, whereas a transform that returns an error code
 * ends the run at once.
 */
#include "engine/xray/core/fft_selftest.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/fft.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

// Indices run from 1 and i varies fastest. ld1 and ld2 are the storage dimensions, which may
// exceed n1 and n2, so every step has to be given the same pair.
C8& at(C8* box, I8 ld1, I8 ld2, I8 i, I8 j, I8 k) {
  return box[(i - 1) + (j - 1) * ld1 + (k - 1) * ld1 * ld2];
}
const C8& at(const C8* box, I8 ld1, I8 ld2, I8 i, I8 j, I8 k) {
  return box[(i - 1) + (j - 1) * ld1 + (k - 1) * ld1 * ld2];
}

// Nearest integer, halves away from zero; false for a value that has none.
bool nearest(R8 x, I8& v) {
  // std::lround has no defined result for a NaN, an infinity or a value outside its range, so a
  // wrecked transform has to be caught here and counted as a mismatch.
  if (!std::isfinite(x) || std::fabs(x) > 1e15) return false;
  v = static_cast<I8>(std::lround(x));
  return true;
}

[[noreturn]] void fatal_call(const char* text) {
  outln(std::string(" Fatal Error: ") + text);
  faqdie();
}

// The 3-D round trip; false when the comparison failed. A failed call stops.
bool test3d(const FftOps& ops, I8 base, I8 prime, I8 avoid) {
  // Starting lengths only: with base 2 and prime 5, xprime turns 15 into 16 and leaves 12 and 10
  // alone.
  I8 n1 = 12, n2 = 15, n3 = 10;
  xprime(n1, 1, base, prime);
  xprime(n2, 1, base, prime);
  xprime(n3, 1, base, prime);
  // The same padding rule as mfftcr: with avoid 2, n1 = 12 is stored with ld1 = 13, while an odd
  // 15 stays 15. The last dimension is never padded.
  const I8 ld1 = (avoid > 1 && n1 % avoid == 0) ? n1 + 1 : n1;
  const I8 ld2 = (avoid > 1 && n2 % avoid == 0) ? n2 + 1 : n2;
  const I8 size = icplx8(ld1 * ld2 * n3);
  I8 p = allhp(size);
  C8* box = hp<C8>(p);
  icmap(ld1, ld2, n1, n2, n3, box);
  // The first call always logs which library does the work.
  const I8 level = timer.wrnlev;
  timer.wrnlev = std::max<I8>(level, 11);
  I8 ierr = 0;
  ops.fft3c(ld1, ld2, n1, n2, n3, box, ierr);
  timer.wrnlev = level;
  if (ierr != 0) fatal_call("Call FFT3C 1 failed.");
  // One transform direction is enough: transforming conj(F)/N, with F the transform of x and N the
  // number of points, gives conj(x). That is why vfycmap looks for the conjugate of the pattern.
  cjgmap(ld1, ld2, n1, n2, n3, box);
  ops.fft3c(ld1, ld2, n1, n2, n3, box, ierr);
  if (ierr != 0) fatal_call("Call FFT3C 2 failed.");
  vfycmap(ld1, ld2, n1, n2, n3, box, ierr);
  frehp(p, size);
  return ierr == 0;
}

// One 1-D length; false when the comparison failed. A failed call stops.
bool test1d(const FftOps& ops, I8 n) {
  const I8 csize = icplx4(n);
  I8 p = allhp(csize);
  isseq(n, hp<R4>(p));
  I8 ierr = 0, wsize = 0, wptr = 0;
  ops.sfft1c(n, hp<R4>(p), ierr, wsize, wptr);
  if (ierr != 0) fatal_call("CALL SFFT1C 1 failed.");
  // The call with length 0 gets the wsize and wptr that the transform call left, so they must not
  // be cleared between the two.
  ops.sfft1c(0, hp<R4>(p), ierr, wsize, wptr);
  if (ierr != 0) fatal_call("CALL SFFT1C 2 failed.");
  // Real storage of the complex-to-real transform, contents kept.
  I8 m = 0;
  // The input was real, so its spectrum is fixed by the first n/2 + 1 complex numbers and the
  // complex-to-real call needs no more. For n = 4, mfftcr gives (4+3)/2 = 3 complex numbers, m = 6
  // reals.
  mfftcr(1, &n, 0, &m);
  const I8 rsize = ireal4(m);
  p = reahp(p, csize, rsize);
  wsize = wptr = 0;
  ops.sfft1cr(n, hp<R4>(p), ierr, wsize, wptr);
  if (ierr != 0) fatal_call("CALL SFFT1CR 1 failed.");
  ops.sfft1cr(0, hp<R4>(p), ierr, wsize, wptr);
  if (ierr != 0) fatal_call("CALL SFFT1CR 2 failed.");
  vfysseq(n, hp<R4>(p), ierr);
  frehp(p, rsize);
  return ierr == 0;
}

}  // namespace

void icmap(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* box) {
  for (I8 k = 1; k <= n3; ++k)
    for (I8 j = 1; j <= n2; ++j)
      for (I8 i = 1; i <= n1; ++i) {
        // The remainders by 11 and 13 repeat together only after 143 steps, and the index sums of
        // a 12 x 15 x 10 box run from 3 to 37, so each sum has its own value. A sum of 12 gives
        // (1, 12).
        const R4 re = static_cast<R4>((i + j + k) % 11);
        const R4 im = static_cast<R4>((i + j + k) % 13);
        at(box, ld1, ld2, i, j, k) = C8(re, im);
      }
}

void cjgmap(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* box) {
  // Counts transformed points, not stored ones: 12 x 15 x 10 gives 1800 even when ld1 is 13.
  const R8 scale = static_cast<R8>(n1 * n2 * n3);
  for (I8 k = 1; k <= n3; ++k)
    for (I8 j = 1; j <= n2; ++j)
      for (I8 i = 1; i <= n1; ++i) {
        C8& x = at(box, ld1, ld2, i, j, k);
        x = std::conj(x) / scale;
      }
}

void vfycmap(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, const C8* box, I8& ierr) {
  ierr = 0;
  for (I8 k = 1; k <= n3; ++k)
    for (I8 j = 1; j <= n2; ++j)
      for (I8 i = 1; i <= n1; ++i) {
        const C8& x = at(box, ld1, ld2, i, j, k);
        I8 re = 0, im = 0;
        if (nearest(x.real(), re) && nearest(x.imag(), im) && re == (i + j + k) % 11 &&
            im == -((i + j + k) % 13))
          continue;
        outln(" Fatal Error: Test of FFT3C failed.");
        ierr = 1;
        return;
      }
}

void isseq(I8 n, R4* seq) {
  for (I8 m = 1; m <= n; ++m) {
    seq[2 * (m - 1)] = static_cast<R4>((m + 3) % 7);
    seq[2 * (m - 1) + 1] = 0.0f;
  }
}

void vfysseq(I8 n, const R4* y, I8& ierr) {
  ierr = 0;
  for (I8 c = 0; c < n; ++c) {
    I8 v = 0;
    // Two forward passes return element c at place (n - c) % n, multiplied by n. For n = 4 the
    // sequence 4, 5, 6, 0 comes back, after division, as 4, 0, 6, 5; c = 1 reads y[3] and expects
    // (1+4) % 7 = 5.
    if (nearest(static_cast<R8>(y[(n - c) % n]) / static_cast<R8>(n), v) && v == (c + 4) % 7)
      continue;
    outln(" Fatal Error: Test of SFFT1C & SFFT1CR failed for N = " + fI(n, 3));
    ierr = 1;
    return;
  }
}

void faqdie() {
  outln("Check the FAQ in the online documentation to see how to fix this problem");
  die();
}

void vfyfft_with(const FftOps& ops) {
  I8 base = 0, prime = 0, avoid = 0;
  fftprp(base, prime, avoid);
  // xprime can only reach a multiple of base if base itself has no prime factor above prime, and
  // the same goes for the grid base set by the user.
  if (!(prime > 1 && vfygrf(base, prime) && vfygrf(ioxfft.gridbase, prime))) {
    outln(" Fatal Coding Error: BASE & PRIME as returned by FFTPRP are not consistent.");
    die();
  }
  bool failed = !test3d(ops, base, prime, avoid);
  // From here the lengths must suit both bases: 4 and 6 give steps of 12.
  if (ioxfft.gridbase > 1) base = ilcm(base, ioxfft.gridbase);
  // Every admissible length from 2 up to the first above 256.
  I8 n = 1;
  // The test of n comes after the transform, so the first admissible length above 256 is still
  // tried.
  do {
    ++n;
    xprime(n, 1, base, prime);
    if (!test1d(ops, n)) failed = true;
  } while (n <= 256);
  if (failed) faqdie();
}

void vfyfft() { vfyfft_with(FftOps{fft3c, sfft1c, sfft1cr}); }

}  // namespace qvx
