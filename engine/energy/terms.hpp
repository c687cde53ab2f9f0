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

// ---- nonbonded term of one interaction-group pair ---------------------------------------
// Adds to the VDW, ELEC, PVDW and PELE values of both pair vectors.
void enbond(R8& vdw1, R8& elec1, R8& pvdw1, R8& pele1, R8& vdw2, R8& elec2, R8& pvdw2, R8& pele2,
            I8 pair, I8 lastpair, std::string_view mode);

// ---- restraint terms evaluated once per call of the driver ------------------------------
void ecnstr(R8& e, const R8* refx, const R8* refy, const R8* refz, const R8* harmonic, I8 natom,
            I8 hexpo, bool hplanar, const R8* hnormal);
void ezharm(R8& e, const R8* zharmonic, I8 natom, I8 zhexpo, R8 zmax, R8 zmin);
void enoe(R8& e, std::string_view mode, I8 flag);
void emmdg(R8& e);
void xrener(R8& e);
void enencs(R8& e);
void enepln(R8& e);
void ecoup(R8& e, std::string_view mode);
void ecshift(R8& e, std::string_view mode);
void eprotonshift(R8& e, std::string_view mode);
void eonebond(R8& e, std::string_view mode);
void evean(R8& e, std::string_view mode);
void esani(R8& e, std::string_view mode);
void edani(R8& e, std::string_view mode);
void expcs(R8& e, std::string_view mode);
void exrdc(R8& e, std::string_view mode);
void exccr(R8& e, std::string_view mode);
void exangles(R8& e, std::string_view mode);
void erama(R8& e, std::string_view mode);
void eangledb(R8& e, std::string_view mode);
void ecollapse(R8& e);

// Energy of the last tensor fit; the driver clears it on every evaluation.
extern R8 fenerg;

}  // namespace qvx
