#pragma once
// Structure factors of an atom list and their derivatives: the direct sum over
// atoms, strict NCS images and crystal operators, and the FFT of the gridded
// atomic density with space-group symmetry applied in reciprocal space.
//
// F(h) = sum over NCS images n, operators (R, T) and atoms of
//   w Q (sum_j a_j exp(-b_j s^2/4) + c + f' + i f'') exp(-B s^2/4) exp(2 pi i h.(R F N_n x + R F t_n + T/24))
// with s = |F^T h| (1/d), F the fractionalisation matrix and the atoms' x, y,
// z, B, Q from the main coordinate set; the NCS images are the strict
// operators used for structure factors.
//
// Indexing: per-reflection arrays from 0; per-atom arrays by atom number
// (element 0 unused); list positions from 1 (atoms[pos-1]); classes from 1.
// In a derivative mode F holds D, the derivative of the target with respect
// to the real and imaginary parts of F, and the gradients are added to.
#include "engine/core/types.hpp"

namespace qvx {

struct SfReflections {
  I8 n = 0;
  const I8* h = nullptr;
  const I8* k = nullptr;
  const I8* l = nullptr;
  const I8* flags = nullptr;  // a reflection takes part when its flag is not 0
};

struct SfAtoms {
  I8 first = 1, last = 0;         // list positions used
  const I8* atoms = nullptr;      // atom number of each entry
  const I8* classes = nullptr;    // SCATter class of each entry
  const R8* weight = nullptr;     // per atom: 1 / operators mapping it onto itself
};

// Form-factor coefficients, class first (a[class-1][j]).
struct SfClasses {
  const R8 (*a)[4] = nullptr;
  const R8 (*b)[4] = nullptr;
  const R8* c = nullptr;
  const R8* fp = nullptr;
  const R8* fdp = nullptr;
};

// Crystal operators (rotation columns 0..2, translation in 1/24 in column 3)
// and the cell: a, b, c, angles, a*, b*, c*; matrices column-major.
struct SfCrystal {
  I8 nsym = 1;
  const I8 (*op)[3][4] = nullptr;
  const R8* cell = nullptr;
  const R8* xrtr = nullptr;    // orthogonal to fractional
  const R8* xrintr = nullptr;  // fractional to orthogonal
  R8 volume = 0.0;
};

// Per-atom derivative slots 1..5 (slot[0] is slot 1). Coordinate mode: dE/dx,
// dE/dy, dE/dz in slots 1..3. B mode: dE/df' in 1, dE/df'' in 2, dE/dB in 4,
// dE/dQ in 5.
struct SfGradients {
  R8* slot[5] = {};
};

// Direct summation. Without qdxyz and qdb the contributions are added to f;
// with one of them (never both) the gradients are. anomalous: include f'';
// skip_normal: leave out f0 + f' (the f' derivative is still formed).
void xrdrct(const SfReflections& r, bool qdxyz, bool qdb, const SfAtoms& at, C8* f, SfGradients g,
            bool anomalous, bool skip_normal, const SfClasses& cl, const SfCrystal& x);


// One sub-grid of the FFT grid and the atoms' density on it. The box holds
// ldx x ldy x (nz/2 + 1) complex numbers; the real value at sub-grid point
// (ix, iy, iz) is the real (iz even) or imaginary (iz odd) part of element
// (ix, iy, iz/2). Every atom's box of candidate points reaches at most half
// steps from its nearest point along each axis; the wrapped-index maps of x
// and y hold 2 half + 1 entries.
struct FftSubgrid {
  R8 m1[3][3];      // orthogonal A to sub-grid units
  R8 m2[3][3];      // sub-grid units to A
  R8 shift[3];      // of the sublattice, A
  R8 step_volume;   // A^3 per sub-grid point: cell volume / (nx ny nz)
  I8 ldx, ldy, nx, ny, nz;
  I8 half[3];
  C8* box;
};

// The density model of the atoms: form factors, exponential table (null:
// exp() itself), weights and the image coordinates (by atom number).
struct FftDensity {
  const SfAtoms* atoms;
  const SfClasses* classes;
  const R8 *x, *y, *z;
  const R8* table;
  I8 ntab;
  R8 scale;
};

// Clears the elements (0..nx-1, 0..ny-1, 0..nz/2) of the box.
void rhoini(const FftSubgrid& s);

// Density kernel over the atom list. Density mode (no flag): adds each atom's
// density into the box. Derivative mode: reads the gradient map from the box
// and adds to the image coordinate gradients (g slots 1..3) or, with qdb, to
// dE/dB (slot 4), dE/dQ (slot 5) and the constant-term derivative (slot 1).
// fftels allocates the wrapped-index maps, fftes2 takes them.
void fftes2(const FftSubgrid& s, const FftDensity& d, bool qdxyz, bool qdb, SfGradients g, I8* xmap, I8* ymap);
void fftels(const FftSubgrid& s, const FftDensity& d, bool qdxyz, bool qdb, SfGradients g);

// Sublattice (i, j, k) of the full grid (NX, NY, NZ), between the transformed
// box and the reflections. scatter false: adds factor times the box's values,
// phase-shifted and rotated by the operators, to f. scatter true: clears the
// box, scatters f into it the same way (the adjoint) and completes the planes
// l = 0 and nz/2 so that they are Hermitian.
void fftab(const FftSubgrid& s, const I8 full[3], const I8 sub[3], bool scatter, const SfReflections& r, C8* f,
           R8 factor, const SfCrystal& x);

// FFT structure factors (no flag: added to f) or derivatives (f holds D) of
// the atom list on the grid of MAPResolution dmin and the FFT settings.
// Returns false, with f and the gradients as passed in, when some atom's
// B + BSCAle is not positive (its density would not be finite), when the grid
// cannot be chosen or is too coarse for the reflections, when the cell is one
// the density boxes cannot serve (an input error naming the cell), or when a
// transform is refused.
bool xfftup(const SfReflections& r, bool qdxyz, bool qdb, const SfAtoms& at, C8* f, SfGradients g, bool lookup,
            const SfClasses& cl, const SfCrystal& x, R8 dmin);

}  // namespace qvx
