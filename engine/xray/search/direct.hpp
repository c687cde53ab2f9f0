#pragma once
// The direct translation search: the translation function computed point by
// point from the XRAY target, with the reflection symmetry tables that let it
// sum structure factors only over one reflection of each symmetry class.
#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_symmetry.hpp"

namespace qvx {

// Operators S(s, r, c), s fastest (s + cap*(r + 3*c), all 0-based), columns
// 0..2 the rotation and 3 the translation in units of den.
struct DirOps {
  const I8* s = nullptr;
  I8 cap = 192;
  I8 m = 0;
  I8 den = 24;
  I8 at(I8 op, I8 r, I8 c) const { return s[op + cap * (r + 3 * c)]; }
};

// The image h.R of index h under operator op with its phase shift (mod den,
// 0..den-1); with Hermitian data folded into the stored half (sign -1: the
// structure factor is the conjugate).
struct HklImage {
  I8 h[3];
  I8 sign;
  I8 shift;
};
HklImage hkl_image(const DirOps& ops, I8 op, const I8 h[3], bool herm);

// True when index b ranks above index a in the choice of a class representative.
bool cmphkl(const I8 a[3], const I8 b[3]);

// rep: two entries per reflection (r, e): (0, 0) for a representative,
// otherwise the signed position of the representative and the phase shift.
void hklasypt(I8 n, const I8* h, const I8* k, const I8* l, const I8* sel, I8* rep, bool herm, const DirOps& ops,
              I8 msglev);
// mates: n*m entries, (s, i) at s*n + i: signed 1-based position of the image of i under s.
void settjref(I8 n, const I8* h, const I8* k, const I8* l, const I8* sel, bool herm, const DirOps& ops, I8* mates,
              bool lessmem);
// Look-up table over the box lo..hi (x fastest): position of each selected
// reflection, 0 where none; a later duplicate replaces an earlier one.
void setliref3d(I8 n, const I8* h, const I8* k, const I8* l, const I8* sel, bool herm, const I8 lo[3],
                const I8 hi[3], I8* table);
I8 getliref3d(const I8 lo[3], const I8 hi[3], const I8* table, I8 h, I8 k, I8 l);

// Site multiplicity of translation t: operators with R t + T/den == t (mod 1).
I8 site_multiplicity(const DirOps& ops, const R8 t[3]);
// Counts N into nsite and returns m / N; N == 0 or not dividing m is fatal.
I8 xspfac(const R8 t[3], I8& nsite, const DirOps& ops);

// TRFC of the model moved by t and completed by the operators, every
// contribution divided by nsite; unselected reflections stay zero.
void fcatx(I8 n, const I8* h, const I8* k, const I8* l, const I8* sel, const C8* p1fc, const I8* rep,
           const I8* mates, const DirOps& ops, const R8 t[3], I8 nsite, C8* trfc);

struct ConvtsArgs {
  I8 n = 0;
  const I8* h = nullptr;
  const I8* k = nullptr;
  const I8* l = nullptr;
  const I8* sel = nullptr;
  I8 p1fcalc = 0;  // heap pointers (complex, n entries)
  I8 trfcalc = 0;
  bool herm = true;
  DirOps ops;
  I8 grid[3] = {0, 0, 0};
  R4* map = nullptr;
  const I8* flags = nullptr;  // flag map: < 1 independent, q >= 1 takes the value of point q
  bool special = false;
  bool fft = false;  // recompute only special positions
  bool verbose = false;
  bool lessmem = false;
  I8 independent = 0;
  // What the target's symmetry-dependent words see: the operators of ops,
  // since the crystal itself is P1.
  SymmetryContext target_sym;
};
// Fills the map with 1 - E/WA over the independent points, then propagates.
void convts(const ConvtsArgs& a);

}  // namespace qvx
