#pragma once
// Real-to-complex and complex-to-real 3-D transforms on fft3c. Both do one
// complex transform of half the length along the third (slowest) axis and
// untangle pairs of planes, so a real map never needs a full complex box.
//
// Box: ld1 x ld2 x (n3/2 + 1) double complex numbers, first index fastest,
// n1 <= ld1, n2 <= ld2, n3 even. Packed real data: element (x, y, m) holds
// r(x, y, 2m) + i r(x, y, 2m+1) for 0 <= m < n3/2. Half spectrum: element
// (h, k, l) holds R(h, k, l) = sum of r exp(+2 pi i (hx/n1 + ky/n2 + lz/n3))
// for 0 <= l <= n3/2, unnormalised. work: at least n1 complex numbers.
// ierr is 0, or what fft3c set when it refused the transform (it reports).
#include "engine/core/types.hpp"

namespace qvx {

// Packed real data in, half spectrum out. Plane n3/2 + 1 is ignored on entry.
// On a refusal the box holds only the half-length transform.
void fft3rc2(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* box, C8* work, I8& ierr);

// Half spectrum in, packed real data out. Planes 0 and n3/2 need only their
// master half (rows 0 .. n2/2, and in the self-mirror rows elements
// 0 .. n1/2); the rest of those planes is overwritten. Plane n3/2 + 1 holds
// scratch values on return.
void fft3cr2(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* box, C8* work, I8& ierr);

}  // namespace qvx
