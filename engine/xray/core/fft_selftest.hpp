#pragma once
// The start-up self-test of the FFT layer: the library properties, a 12 x 15 x 10
// box transformed there and back with the 3-D transform, and the 1-D complex
// transform followed by the complex-to-real one for every admissible length from
// 2 to 270. A failure ends the run through faqdie.
#include "engine/core/types.hpp"

namespace qvx {

// The whole test with the engine's transforms; returns only when it passed.
void vfyfft();

// The transforms under test. The engine tests its own; a test program can hand
// in a broken one to see the failure path.
struct FftOps {
  void (*fft3c)(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* data, I8& ierr);
  void (*sfft1c)(I8 n, R4* data, I8& ierr, I8& wsize, I8& wptr);
  void (*sfft1cr)(I8 n, R4* data, I8& ierr, I8& wsize, I8& wptr);
};
void vfyfft_with(const FftOps& ops);

// Prints the pointer to the documentation and stops the run (status 1).
[[noreturn]] void faqdie();

// The steps of the test. Box: ld1 x ld2 x n3 double complex numbers, the
// pattern on 1..n1, 1..n2, 1..n3. Sequence: n single complex numbers.
void icmap(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* box);    // fill the pattern
void cjgmap(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* box);   // conjugate, divide by n1 n2 n3
// ierr = 0 when the box holds the conjugate of the pattern; otherwise 1 and
// the failure line is printed.
void vfycmap(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, const C8* box, I8& ierr);
void isseq(I8 n, R4* seq);  // fill the sequence pattern
// ierr = 0 when the real results divided by n are the pattern read backwards;
// otherwise 1 and the failure line for n is printed.
void vfysseq(I8 n, const R4* y, I8& ierr);

}  // namespace qvx
