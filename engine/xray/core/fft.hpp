#pragma once
// The FFT layer of the crystallographic code: a 3-D complex transform in double
// precision and two 1-D transforms in single precision (complex, and
// complex-to-real). Every transform runs in place, in the positive-exponent
// direction, unnormalised; callers get the other direction by conjugation:
//
//   X(h) = sum over x of x(x) exp(+2 pi i h x / N)
//
// The calling conventions, the half-complex order of the complex-to-real input
// and the work arrays on the engine heap are those the crystallographic callers
// were written against; the arithmetic is done by FFTW3 (see fft.cpp).
#include <string>

#include "engine/core/types.hpp"

namespace qvx {

// Longest second or third axis of fft3c.
inline constexpr I8 MAXSEQ = 4096;

// Longest transform length or leading dimension: FFTW takes them as int.
inline constexpr I8 MAX_FFT_LENGTH = 2147483647;

// Properties of the transform library that grid choices must respect: every
// length a multiple of base, no prime factor above prime, and leading
// dimensions divisible by avoid padded by one. Also stores base in the FFT
// parameter record's grid-base word.
void fftprp(I8& base, I8& prime, I8& avoid);

// 3-D complex transform of the box data(ld1, ld2, >= n3) of double complex
// numbers; element (i, j, k), 1-based, at (i-1) + (j-1) ld1 + (k-1) ld1 ld2.
// Elements between n1 and ld1 (and n2 and ld2) are neither read nor written.
// ierr = 1 (data untouched, fatal report) when n2 or n3 exceeds MAXSEQ, or
// ld1 exceeds MAX_FFT_LENGTH.
void fft3c(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* data, I8& ierr);

// 1-D complex transform of n single complex numbers (re, im pairs of data).
// wsize/wptr: the caller's work-array handle (0/0 while nothing is held). The
// first call with a length allocates the work array on the heap; a call with
// n < 1 frees it. ierr is always 0.
void sfft1c(I8 n, R4* data, I8& ierr, I8& wsize, I8& wptr);

// 1-D complex-to-real transform. On entry data holds the half spectrum
// c(0), c(1), ..., c(n/2) as (re, im) pairs (at least n+2 reals); on exit
// reals 1..n hold y(j) = sum over k of c(k) exp(+2 pi i j k / n) of the
// Hermitian extension c(n-k) = conj c(k). Im c(0) and, for even n, Im c(n/2)
// are ignored. Handle and ierr as for sfft1c.
void sfft1cr(I8 n, R4* data, I8& ierr, I8& wsize, I8& wptr);

// FFTW's wisdom in its text form: the solutions its planners found, for the
// double-precision (3-D) and the single-precision (1-D) transforms.
struct FftWisdom {
  const char* double_precision;
  const char* single_precision;
};

// Hands the planners wisdom that fft_wisdom gave in a run of this build (qvx
// takes that of the start-up self-test before its own, which then finds its
// plans instead of searching for them). FFTW takes wisdom only from its own
// version with the same set of solvers, a set that depends on the vector
// instructions of the processor; refused wisdom changes nothing, and every
// plan is searched for as without it. Taken, it holds the solutions that
// the search finds on this library and processor, so the plans and every
// result stay the same. True when both planners took theirs.
bool import_fft_wisdom(const FftWisdom& wisdom);

// The wisdom a planner holds now (single: the single-precision one).
std::string fft_wisdom(bool single);

}  // namespace qvx
