#pragma once
// Reduction of the reflection set to the standard asymmetric unit: every
// reflection moved to its representative (phases of complex objects and the
// Hendrickson-Lattman coefficients of HL groups shifted with it), duplicates
// merged (the first nonzero value wins), systematic absences removed, and the
// multiplicity and Friedel-pair code of every reflection recomputed.
#include <vector>

#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

// Does nothing unless needs_reduction is set; clears it in every case (also
// when the symmetry check fails, which leaves the reflections untouched).
void xreduc();

// True when some operator leaves (h, k, l) invariant with a translation phase
// that is not a whole turn.
bool xrsysab(I8 h, I8 k, I8 l);

// The representative of (h, k, l) in the standard asymmetric unit, with the
// operator (1-based) that produced it and the sign -1 when the Friedel mate
// was taken (only for Hermitian data).
struct AsymImage {
  I8 h, k, l;
  I8 op;
  I8 friedel;
};
AsymImage xrasym(I8 h, I8 k, I8 l);

// Multiplicities and Friedel-pair codes of every reflection in use.
void xredu4();

// The pieces that the expansions, DELEte and the Friedel averaging share.
struct Hkl {
  I8 h, k, l;
  bool operator==(const Hkl&) const = default;
  Hkl operator-() const { return {-h, -k, -l}; }
};
struct GroupList;
// The image of h under the reciprocal rotation of operator n (from 0); inline,
// for the loops over every operator at every index.
inline Hkl xrimage(const Hkl& v, I8 n) {
  const I8(&m)[3][3] = ixcryst.sym_inverse_rot[n];
  return {m[0][0] * v.h + m[0][1] * v.k + m[0][2] * v.l, m[1][0] * v.h + m[1][1] * v.k + m[1][2] * v.l,
          m[2][0] * v.h + m[2][1] * v.k + m[2][2] * v.l};
}
// The translation phase of operator n (from 0) at h, in radians.
R8 xrphase(const Hkl& v, I8 n);
// Reflection i (from 0) multiplied by e^(i psi) in every complex object outside
// groups and every complete HL-style group, then conjugated when sigma is -1.
void xrshift(I8 i, R8 psi, R8 sigma, const GroupList& groups);
// Every per-reflection array gathered through the kept reflections (from 1),
// in their order; refl_count becomes their number.
void xrcompact(std::vector<I8>& kept);

// Element copies between object arrays (indices from 1).
inline void xcopy(C8* a, I8 i, const C8* b, I8 j) { a[i - 1] = b[j - 1]; }
inline void xcopyr(R8* a, I8 i, const R8* b, I8 j) { a[i - 1] = b[j - 1]; }
inline void xcopyi(I8* a, I8 i, const I8* b, I8 j) { a[i - 1] = b[j - 1]; }

}  // namespace qvx
