#pragma once
// Basic restraints: the RESTraints statement with its HARMonic, ZHARmonic,
// DIHEdral and PLANe sub-statements, the FIX statement, and the routines of
// the dihedral and planarity restraints that other statements call. The term
// routines ecnstr, ezharm, enepln and the torsion kernel etor are declared in
// terms.hpp.
#include "engine/core/types.hpp"

namespace qvx {

// Integer power of a real (n < 0: the reciprocal power).
R8 ipow(R8 x, I8 n);

// ---- dihedral restraints -------------------------------------------------------------------
// DIHEDRAL block; work: NATOM integers for the selections.
void rstdih(I8* work);
// One ASSIgn entry into the main lists.
void cdiass(I8* work);
// Draws partitions 1..p for the first n entries of part (p = 0: removes them).
void dihcvs(I8 n, I8* part, I8 p);
// Violation listing of the main lists on unit (selector 0: working set,
// 1: test set); threshold in degrees.
void cdipri(I8 unit, R8 threshold, I8 selector);

// ---- planarity restraints --------------------------------------------------------------------
inline constexpr I8 MAXPGR = 500;
struct Pln1 {
  R8 PLNWEIGHT[MAXPGR + 1];
};
struct Pln2 {
  I8 PLNLIST[MAXPGR + 1];
  I8 PLNNATOM[MAXPGR + 1];
  I8 NPLNGRP;
  I8 PLNSIZE[MAXPGR + 1];
};
extern Pln1 pln1;
extern Pln2 pln2;
// PLANe block.
void plnpar();
// Energy and gradient of one group of n atoms (list: atom numbers) with weight w, added to e.
void enepl2(R8& e, const I8* list, I8 n, R8 w);

// Restraint records and dihedral restraints: start-up, reset on structure
// change and release.
void cstres();
void cdiini();
void cdires();
void cdihp(I8 count);
// Planarity groups: start-up and release; whether any group holds atoms.
void plninr();
void plnfin();
bool pln_has_groups();
// FIX and RESTraints statements.
void fix();
void rstran();

}  // namespace qvx
