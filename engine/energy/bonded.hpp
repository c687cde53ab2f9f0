#pragma once
// Bonded terms of the molecular structure: bond stretch, angle bend with the
// Urey-Bradley 1-3 term, and the torsion kernel of dihedrals, impropers and
// dihedral restraints; with the lazy type-based look-ups that fill the
// structure's per-interaction values from the parameter store.
//
// Lists follow the term convention: list[k-1] is entry k (an atom number),
// codes[i-1] is the interaction-group code of atom i. The energy mode word is
// anything but "ANAL"; analysis mode takes every entry whatever the codes and
// fills the analysis record. Energies: e1 and e2 get the sum times w1 and w2,
// the gradient DX, DY, DZ gets it times w1. Angles and phases in radians.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Kernels.
void ebond2(R8& e1, R8& e2, const I8* ib, const I8* jb, const I8* codes, I8 n, const R8* force,
            const R8* len, std::string_view mode, R8 w1, R8 w2);
void eangle2(R8& e1, R8& e2, const I8* it, const I8* jt, const I8* kt, const I8* codes, I8 n,
             const R8* force, const R8* theta, std::string_view mode, R8 w1, R8 w2);

// Type-based look-ups over n interactions: every entry with a flag set gets the
// flagged values of its table entry; the flags stay set. Each missing entry is
// reported, then one error for the call; the result is the number missing.
I8 codbon(I8 n, const I8* ib, const I8* jb, R8* force, R8* len, const I8* qforce, const I8* qlen);
I8 codang(I8 n, const I8* it, const I8* jt, const I8* kt, R8* force, R8* theta, R8* ubforce,
          R8* ubdist, const I8* qforce, const I8* qtheta, const I8* qubforce, const I8* qubdist);
I8 coddih(I8 n, const I8* ip, const I8* jp, const I8* kp, const I8* lp, R8* force, R8* phase,
          I8* period, const I8* qforce, const I8* qphase, const I8* qperiod);
I8 codimp(I8 n, const I8* ip, const I8* jp, const I8* kp, const I8* lp, R8* force, R8* phase,
          I8* period, const I8* qforce, const I8* qphase, const I8* qperiod);

// Table entries of chemical types (any orientation); 0 when absent. Torsion
// searches give the m-th entry of the run of equal keys.
I8 binbon(const Name4& ti, const Name4& tj);
I8 binang(const Name4& ti, const Name4& tj, const Name4& tk);
I8 bindih(const Name4& ti, const Name4& tj, const Name4& tk, const Name4& tl, I8 m);
I8 binimp(const Name4& ti, const Name4& tj, const Name4& tk, const Name4& tl, I8 m);

// Runs the pending look-ups of the structure's bonded values (the upcod
// flags); a kind whose look-up found something missing stays pending.
void bonded_lookup_bond();
void bonded_lookup_angle();
void bonded_lookup_dihe();
void bonded_lookup_impr();

}  // namespace qvx
