#pragma once
// Building blocks of the FFT translation search: reflection multiplicities and
// intensity sums, the box of calculated structure factors, the coefficient
// sweeps of the three syntheses (dense workspace or sparse rows), the
// shrinking half-complex transform onto the map grid and the point-wise
// combination into the correlation coefficient.
//
// Conventions shared by all of them:
// - Operator table `ops` of capacity cap (192): element (j, r, c), all from 1,
//   at ops[(j-1) + cap*((r-1) + 3*(c-1))]; columns 1..3 the integer rotation,
//   column 4 the translation in units of 1/T.
// - Operator image of a Miller index: h_j = h R_j (row vector times matrix).
// - Synthesis grid G = (G1, G2, G3); a dense workspace holds (m1/2) x m2 x m3
//   complex cells, first index fastest, for the coefficients with
//   0 <= g1 < G1 div 2 (the others are the conjugates of -g); g2, g3 wrap.
// - Fatal reports go through wrndie at level -5 and then die.
#include "engine/core/types.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

// ---- multiplicities and intensity sums -----------------------------------------------------------
// M of every reflection: nsym / (operators fixing it), doubled for a
// non-centric reflection of HERMitian data, for the representative of each
// set of equivalents (the one no image outranks); 0 for unselected ones and
// for mates. Prints the four counts when VERBose or WRNLEV > 4.
void ftsmult(I8 nref, const I8* h, const I8* k, const I8* l, I8* mult, const I8* sel, bool herm, I8 cap,
             const I8* ops, I8 nsym, bool verbose, I8 wrnlev);
// Debug check that every dropped selected mate has a used representative.
void ftscheckmult(I8 nref, const I8* h, const I8* k, const I8* l, const I8* sel, const I8* mult, bool herm,
                  I8 cap, const I8* ops, I8 nsym);

// The five sums of the combination steps.
struct TsSums {
  I8 smh = 0;        // sum of M
  R8 smhdi2 = 0;     // sum of M dI^2
  R8 smhff = 0;      // sum of M |FP|^2
  R8 smhdiff = 0;    // sum of M dI |FP|^2
  R8 smhf2f2 = 0;    // sum of M |FP|^4
};
// dI = Fobs^2 - <Io> (weighted by M) of the used reflections, -1 of the others.
void ftssmh(const I8* mult, const R8* fobs, const C8* fp, R8* di, I8 nref, bool fpart, TsSums& sums);

// ---- calculated-structure-factor box ------------------------------------------------------------
// Index limits lo[3], hi[3] (hi = largest |h|, |k|, |l| of the selected
// reflections, lo = -hi except lo[2] = 0 for HERMitian data) and the box
// dimensions nfcg.
void dimh3d(I8 nref, const I8* h, const I8* k, const I8* l, const I8* sel, bool herm, I8 lo[3], I8 hi[3],
            I8 nfcg[3]);
// One axis of n cells: wrapped (|x| <= (n-1) div 2, negative x at x + n) or
// plain (0 <= x < n); -1 when x has no cell.
I8 h2ih(I8 x, I8 n, bool wrap);
// Box cell of (h, k, l), -1 on an axis without one; true when the value found
// there must be conjugated (a negative l of HERMitian data, looked up as its
// Friedel mate).
bool hkl2ihkl(I8 h, I8 k, I8 l, const I8 nfcg[3], bool herm, I8 cell[3]);
// Fills the box (nfcg[0]*nfcg[1]*nfcg[2] cells, first index fastest) with
// Fcalc of the selected reflections; with HERMitian data the plane l = 0
// also gets the Friedel mates.
void fcgset(const I8* h, const I8* k, const I8* l, const C8* fcalc, const I8* sel, I8 nref, bool herm,
            const I8 nfcg[3], C8* fcg);

// ---- coefficient sweeps -------------------------------------------------------------------------
// Image hj = h R_j and phase remainder r = (h.t_j) mod T in 0..T-1; returns
// h.t_j / T truncated toward zero.
I8 hmulmt(I8 h, I8 k, I8 l, const I8* ops, I8 cap, I8 j, I8 t, I8 hj[3], I8& r);
// Image, remainder and Ftil_j = Fcalc(h_j) exp(2 pi i r/T), 0 for an image
// outside the box (fatal instead when outofbox is true).
void ftilset(I8 h, I8 k, I8 l, const I8* ops, I8 cap, I8 j, const I8 nfcg[3], const C8* fcg, bool herm,
             I8 hj[3], I8& r, C8& ftil, I8 t, bool outofbox);
// Workspace cell of coefficient index g; false (cell[0] = -1) when g1 is
// outside 0..G1 div 2 - 1. A g2 or g3 beyond the grid ends the run.
bool hkl2wi(I8 g1, I8 g2, I8 g3, const I8 grid[3], I8 cell[3]);

// The reflection data and operator tables that every sweep reads, and the
// per-reflection work arrays (nsym elements each) that it writes.
struct TsSweep {
  const C8* fcg = nullptr;
  const I8* nfcg = nullptr;  // three dimensions
  const I8* h = nullptr;
  const I8* k = nullptr;
  const I8* l = nullptr;
  const I8* mult = nullptr;
  const R8* di = nullptr;    // read by the second kernel only
  const C8* fp = nullptr;    // read only when fpart is true
  I8 nref = 0;
  bool herm = false;
  bool fpart = false;
  const I8* ops = nullptr;
  I8 cap = 192;
  I8 nsym = 1;
  I8 t = 24;
  I8* ih = nullptr;          // operator images
  I8* ik = nullptr;
  I8* il = nullptr;
  C8* ftil = nullptr;
};

// Dense kernels: clear the workspace of (m1/2)*m2*m3 cells, then accumulate
// the coefficients of U1 (1), U2 (2, weighted by dI) or V (3). The single
// members accumulate in 8-byte reals and store 4-byte sums.
void dftssw1(I8 m1, I8 m2, I8 m3, const I8 grid[3], C8* w, const TsSweep& s);
void dftssw2(I8 m1, I8 m2, I8 m3, const I8 grid[3], C8* w, const TsSweep& s);
void dftssw3(I8 m1, I8 m2, I8 m3, const I8 grid[3], C8* w, const TsSweep& s);
void sftssw1(I8 m1, I8 m2, I8 m3, const I8 grid[3], C4* w, const TsSweep& s);
void sftssw2(I8 m1, I8 m2, I8 m3, const I8 grid[3], C4* w, const TsSweep& s);
void sftssw3(I8 m1, I8 m2, I8 m3, const I8 grid[3], C4* w, const TsSweep& s);

// ---- sparse coefficient rows --------------------------------------------------------------------
// A row descriptor is four words of the row-information array: count,
// capacity, heap pointer of the keys (integ4(capacity)) and of the values
// (icplx8(capacity)). Row (i1, i2) starts at word 4*(i1*G2 + i2). Keys are
// strictly ascending third-axis cells.
inline constexpr I8 ROW_COUNT = 0;
inline constexpr I8 ROW_CAP = 1;
inline constexpr I8 ROW_KEYS = 2;
inline constexpr I8 ROW_VALUES = 3;

// Position (from 1) of key among keys[0..count-1], or where it would be
// inserted; bisection down to 20 entries, then a scan.
I8 findinrow(I8 count, const I8* keys, I8 key, bool& found);
// Adds value to the row's coefficient with that key, inserting it (the row
// grows by one entry when full).
void add2row(I8* row, I8 key, C8 value);
// Every row with a count gets arrays of exactly that many entries, count 0.
void allizcf(const I8 grid[3], I8 g2, I8* rows);
// Frees every row's arrays, keeping the counts for the next allizcf.
void freizcf(const I8 grid[3], I8 g2, I8* rows);
// The dense kernels with every contribution added to its row instead of a cell.
void tslmsw1(const I8 grid[3], I8 g2, I8* rows, const TsSweep& s);
void tslmsw2(const I8 grid[3], I8 g2, I8* rows, const TsSweep& s);
void tslmsw3(const I8 grid[3], I8 g2, I8* rows, const TsSweep& s);

// ---- transform and combination ------------------------------------------------------------------
// Longest 1-D transform of shrfft.
inline constexpr I8 SHRFFT_MAXSEQ = 1024;
// Evaluates the half-complex series held in the workspace w (seen as 4-byte
// reals; cells of two 8-byte reals unless single) at the map points
// t = (j1/N1, j2/N2, j3/N3), G_i = u_i N_i, into out (N1*N2*N3 reals, first
// index fastest). out may be w itself. r4per8 is the number of 4-byte reals
// in an 8-byte one. The workspace contents are consumed.
void shrfft(const I8 n[3], const I8 m[3], const I8 grid[3], const I8 u[3], bool single, I8 r4per8, R4* w,
            R4* out);
// map (holding V) becomes the denominator sqrt(SmHdI2 (V + SmHF2F2 - (U1 + SmHFF)^2 / SmH)).
void ftscw1(const I8 n[3], const R4* u1, const TsSums& sums, R4* map);
// map (holding the denominator D) becomes (U2 + SmHdIFF) / D.
void ftscw2(const I8 n[3], const R4* u2, R8 smhdiff, R4* map);
// Amplitudes of n complex values.
void comp2real(I8 n, const C8* c, R8* r);

}  // namespace qvx
