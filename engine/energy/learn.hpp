#pragma once
// Parameter learning: equilibrium values, and in STATistics mode force
// constants, of the selected bonds, angles, dihedrals and impropers from an
// ensemble of coordinate sets. Between INITialize and TERMinate the
// atom-based value slots of the structure store hold the running sums (the
// equilibrium slot the sum, the force-constant slot the sum of squares).
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

struct Qlearn {
  bool LRNIDLE = true;  // no learning run in progress
  bool LRNSTAT = true;  // force constants are learned too
};
struct Ilearn {
  I8 LRNFLAGS = 0;  // heap pointer of the per-atom selection flags
  I8 LRNNATOM = 0;
  I8 LRNNSTRUC = 0;  // structures accumulated since INITialize
  I8 LRNNSEL = 0;
};
extern Qlearn qlearn;
extern Ilearn ilearn;

// kB T / 2 at 298 K: k = KBT2 / variance for a harmonic term k (x - x0)^2.
inline constexpr R8 LRN_KBT2 = 0.296091459;
// Force constant of a spread: KBT2 / var, or 999999.0 for a vanishing variance.
R8 lrnforce(R8 var);

// Start-up, and end-of-run or reset: the run is abandoned, the flags freed.
void prtini();
void prtfre();
// The action on the structure store: "INIT", "ACCU" or "TERM".
// flags: one per atom, LRNNATOM of them.
void parlea2(I8 nsel, const I8* flags, bool qstat, I8& nstruc, std::string_view action);

// Geometry as learned: a length, a bond angle (radians, linear angles give pi)
// and a dihedral angle in the IUPAC sense (radians, -pi..pi). Coordinates are
// x, y, z triples.
R8 lrnbond(const R8* ri, const R8* rj);
R8 lrnangle(const R8* ri, const R8* rj, const R8* rk);
R8 lrndihe(const R8* ri, const R8* rj, const R8* rk, const R8* rl);

// A LEARn flag array exists.
bool learn_has_storage();

}  // namespace qvx
