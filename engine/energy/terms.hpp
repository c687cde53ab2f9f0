#pragma once
// The term routines that the energy driver calls. Each stores its energy in
// the slot value it is given (overwriting it) and adds its gradient into
// deriv.DX, DY, DZ; none clears the gradient or calls another term.
// Atom lists and codes are 1-based in meaning: list[k-1] is entry k and
// codes[i-1] belongs to atom i.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// ---- bonded terms of one interaction-group pair ---------------------------------------
// e1 and e2 receive the energy times the first and the second pair weight;
// the gradient carries the first weight.
void ebond(R8& e1, R8& e2, const I8* codes, std::string_view mode, R8 w1, R8 w2);
void eangle(R8& e1, R8& e2, const I8* codes, std::string_view mode, R8 w1, R8 w2);
void edihe(R8& e1, R8& e2, const I8* codes, std::string_view mode, R8 w1, R8 w2);
void eimpr(R8& e1, R8& e2, const I8* codes, std::string_view mode, R8 w1, R8 w2);
// Torsion kernel; form "NORMAL" (periodic and harmonic torsions) or "GENERAL"
// (dihedral restraints with flat ranges and exponents).
void etor(R8& e1, R8& e2, const I8* ip, const I8* jp, const I8* kp, const I8* lp, const I8* codes,
          I8 n, const R8* force, const I8* period, const R8* phase, std::string_view form,
          const R8* range, const I8* expo, std::string_view mode, R8 w1, R8 w2);

// ---- restraint terms of this folder, evaluated once per call of the driver ---------------
// (the terms of other modules come through their module records)
void ecnstr(R8& e, const R8* refx, const R8* refy, const R8* refz, const R8* harmonic, I8 natom,
            I8 hexpo, bool hplanar, const R8* hnormal);
void ezharm(R8& e, const R8* zharmonic, I8 natom, I8 zhexpo, R8 zmax, R8 zmin);
void enencs(R8& e);
void enepln(R8& e);
// The routines of the driver's table: the harmonic and z-harmonic kernels on
// the restraint records, and the torsion kernel in GENERAL form on the
// dihedral restraints' working set when cross-validation is on (CDITEST > 0),
// else on the main set.
void harmonic_term(R8& e);
void zharmonic_term(R8& e);
void dihedral_restraint_term(R8& e);

// Energy of the last tensor fit; the driver clears it on every evaluation.
extern R8 fenerg;

}  // namespace qvx
