#pragma once
// The parameter store: force-field parameters by chemical type (bond, angle
// with Urey-Bradley, dihedral and improper tables) and the nonbonded slots
// with their Lennard-Jones pair tables. One global store of fixed capacity;
// nothing of it lives on the heap.
//
// Tables are indexed from 1 (index 0 unused); only entries 1..count are
// meaningful. Keys are chemical types in canonical orientation (orient_*),
// and after parsort every bonded table is in ascending key order, equal keys
// in order of entry, so look-ups use a binary search (parfind).
//
// Nonbonded slots: type-based 1..NNBTYPE, atom-based MAXCN down to
// MAXCN-NNBATOM+1; they never overlap and are never reordered. The six pair
// tables are MAXCN x MAXCN, symmetric, column by column: slots (i, j) are
// element ljx(i, j).
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 MAXCB = 2000;    // bond entries
inline constexpr I8 MAXCT = 20000;   // angle entries
inline constexpr I8 MAXCP = 100000;  // dihedral entries (one per term)
inline constexpr I8 MAXCI = 2000;    // improper entries (one per term)
inline constexpr I8 MAXCN = 1500;    // nonbonded slots; side of the pair tables

// 2^(1/6): the Lennard-Jones minimum in units of sigma, and half of it.
inline constexpr R8 LJ_RMIN = 1.122462048309373;
inline constexpr R8 LJ_RMIN_HALF = 0.5612310241546865;

struct Ipara {
  I8 NBONDPAR;
  I8 NANGLPAR;
  I8 NDIHEPAR;
  I8 DIHEPARPERIOD[MAXCP + 1];
  I8 NIMPRPAR;
  I8 IMPRPARPERIOD[MAXCI + 1];
  I8 NNBTYPE;
  I8 NNBATOM;
};

struct Cpara {
  Name4 BONDPARI[MAXCB + 1], BONDPARJ[MAXCB + 1];
  Name4 ANGLPARI[MAXCT + 1], ANGLPARJ[MAXCT + 1], ANGLPARK[MAXCT + 1];
  Name4 DIHEPARI[MAXCP + 1], DIHEPARJ[MAXCP + 1], DIHEPARK[MAXCP + 1], DIHEPARL[MAXCP + 1];
  Name4 IMPRPARI[MAXCI + 1], IMPRPARJ[MAXCI + 1], IMPRPARK[MAXCI + 1], IMPRPARL[MAXCI + 1];
  Name4 NBPARTYPE[MAXCN + 1];
};

struct Para {
  R8 BONDPARLEN[MAXCB + 1];
  R8 BONDPARFORCE[MAXCB + 1];
  R8 ANGLPARTHETA[MAXCT + 1];  // radians
  R8 ANGLPARFORCE[MAXCT + 1];
  R8 ANGLPARUBDIST[MAXCT + 1];
  R8 ANGLPARUBFORCE[MAXCT + 1];
  R8 DIHEPARPHASE[MAXCP + 1];  // radians
  R8 DIHEPARFORCE[MAXCP + 1];
  R8 IMPRPARPHASE[MAXCI + 1];  // radians
  R8 IMPRPARFORCE[MAXCI + 1];
  R8 LJA[MAXCN * MAXCN + 1];     // 4 eps sigma^12
  R8 LJB[MAXCN * MAXCN + 1];     // 4 eps sigma^6
  R8 LJA14[MAXCN * MAXCN + 1];
  R8 LJB14[MAXCN * MAXCN + 1];
  R8 LJRMIN[MAXCN * MAXCN + 1];  // 2^(1/6) sigma
  R8 LJRMIN14[MAXCN * MAXCN + 1];
};

extern Ipara& ipara;
extern Cpara& cpara;
extern Para& para;

// Element of slots (i, j) in a pair table.
inline constexpr I8 ljx(I8 i, I8 j) { return (j - 1) * MAXCN + i; }

// Start-up: every count 0 (the tables themselves are not read beyond them).
void parini();

// ---- keys ----------------------------------------------------------------------------------
// Canonical orientation of a key, as stored and as looked up (byte order,
// less than or equal keeps the order given).
void orient_bond(Name4& i, Name4& j);
void orient_angle(Name4& i, Name4& k);
void orient_dihe(Name4& i, Name4& j, Name4& k, Name4& l);
void orient_impr(Name4& i, Name4& j, Name4& k, Name4& l);

enum ParKind : I8 { PAR_BOND = 1, PAR_ANGLE = 2, PAR_DIHE = 3, PAR_IMPR = 4 };
// Entries of a table and their key columns (2 to 4 used).
I8 parcount(I8 kind);
// Three-way comparison of entry e's key with a key of the table's width.
int parkeycmp(I8 kind, I8 e, const Name4* key);
// First entry (1..count) of an ordered table whose key equals the given key
// (canonical orientation is the caller's); 0 when there is none. A binary
// search: the tables must have been ordered by parsort.
I8 parfind(I8 kind, const Name4* key);

// ---- ordering and Lennard-Jones conversions ------------------------------------------------
// Orders the four bonded tables (equal keys keep their order of entry) and
// reports keys that occur more than once, and repeated nonbonded types.
void parsort();
// Entry i may stand before entry j of table kind.
bool ordpar(I8 i, I8 j, I8 kind);
void ljabes(R8& a, R8& b, R8 eps, R8 sigma);
// eps and sigma back from A and B; both 0 when A or B is too small or negative.
void ljesab(R8& eps, R8& sigma, R8 a, R8 b);
// The test of ljesab: A and B give usable eps and sigma.
bool ljusable(R8 a, R8 b);

// ---- PARAmeter statement -------------------------------------------------------------------
void parrdr();
// The NBONds block inside PARAmeter: the nonbonded module installs its reader;
// without one the word stops the run as not available.
extern void (*nbonds_block)();
// What the nonbonded module must hear from the statements below it, installed
// with its reader: an interaction-group pair was defined (its lists are
// rebuilt), the strict NCS operators changed (every slot's image lists), or
// chemical types or parameters changed (the per-atom Lennard-Jones look-up;
// every PARAmeter statement says so). `refresh_types` looks the per-atom
// Lennard-Jones types up at once (the verbose parameter listing, before it
// lists the atoms of each slot); `vdw_on` tells whether a van der Waals term
// is switched on (that listing lists the nonbonded parameters only then).
// Null: nothing to tell, and no van der Waals term.
struct NonbondedNotices {
  void (*pair_defined)(I8 pair) = nullptr;
  void (*images_changed)() = nullptr;
  void (*types_changed)() = nullptr;
  void (*refresh_types)() = nullptr;
  bool (*vdw_on)() = nullptr;
};
extern NonbondedNotices nonbonded_notices;
inline void nb_pair_defined(I8 pair) {
  if (nonbonded_notices.pair_defined) nonbonded_notices.pair_defined(pair);
}
inline void nb_images_changed() {
  if (nonbonded_notices.images_changed) nonbonded_notices.images_changed();
}
inline void nb_types_changed() {
  if (nonbonded_notices.types_changed) nonbonded_notices.types_changed();
}
inline void nb_refresh_types() {
  if (nonbonded_notices.refresh_types) nonbonded_notices.refresh_types();
}
inline bool nb_vdw_on() { return nonbonded_notices.vdw_on && nonbonded_notices.vdw_on(); }
// The statement body on its work arrays: four selection flag arrays of NATOM
// integers, two work arrays for REDUce.
void parrd2(I8* sel1, I8* sel2, I8* sel3, I8* sel4, I8* work1, I8* work2);
// An entry is atom-based when the word after its keyword opens a selection
// (the word is put back).
bool paratom(std::string_view prompt);
// A selection into flags, cleared first or starting as a copy of the previous
// selection (so that PREVious names it); the count of selected atoms.
I8 parsel(I8* flags, const I8* previous);
// Nonbonded entries inside the statement (sel1, sel2: selection flag arrays).
void parnonb(I8* sel1);
void parnbfix(I8* sel1, I8* sel2);
// Pair values of slot s from its own values against its partners.
void ljslot(I8 s, R8 eps, R8 sigma, R8 eps14, R8 sigma14);
// RESEt TYPE, ATOM or ALL.
void parreset(bool type, bool atom);

// ---- parameter learning and reduction (their own module) -----------------------------------
// LEARn: reads its qualifier and runs it.
void parlear();
// REDUce block on a selection flag array and two work arrays of 100000.
void parredu(I8* flags, I8* entryidx, I8* count);

// WRITe PARAmeter: style "NORMAL" or "VERBOSE".
void parwtr(std::string_view fname, std::string_view style);

}  // namespace qvx
