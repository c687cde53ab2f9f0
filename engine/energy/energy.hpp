#pragma once
// The energy term table, the energy driver and the statements around it
// (FLAGs, ENERgy, IGROup). Every statement that needs an energy gets it from
// `energy`; no statement calls a term routine for an energy evaluation.
//
// Slots are numbered 1..NTERM; index 0 of the per-slot arrays is unused.
#include <string_view>

#include "engine/core/module.hpp"
#include "engine/core/types.hpp"
#include "engine/energy/records.hpp"

namespace qvx {

inline constexpr I8 NTERM = 45;

// The slots of this folder: the driver's results and its own terms. Every
// other slot is numbered by the module that provides its term, in its record.
// The numbers are the table's: FLAGs, the $<name> symbols, the listing and
// the sum into ENER go in slot order.
inline constexpr I8 ENER = 3, GRAD = 5;
inline constexpr I8 BOND = 6, ANGL = 7, DIHE = 8, IMPR = 9;
inline constexpr I8 HARM = 14, CDIH = 15, NCS = 16, PLAN = 19, ZHAR = 40;

// Names, blank for a slot without a term.
struct Caenr {
  Name4 ANER[NTERM + 1];
};
// On/off flag of each slot.
struct Enaccm {
  I8 QETERM[NTERM + 1];
};
// Values. The interaction-group pairs carry two weight tables and two value
// vectors: the first weights (default 1.0) give the energy and gradient, the
// second weights (default 0.0) scale a second value vector that the nonbonded
// term fills alongside; with its default weights it stays 0.
struct Dener {
  R8 ETERM[NTERM + 1];
  R8 ESAVE[NTERM + 1];
  R8 ESUM[NTERM + 1];
  R8 ESUM2[NTERM + 1];
  R8 EPAIR[NTERM + 1];
  R8 EPAIR2[NTERM + 1];
  R8 PWEIGHT[NPIGMAX * NTERM];   // slot index fastest, a pair's weights together: (pair-1)*NTERM + (slot-1)
  R8 PWEIGHT2[NPIGMAX * NTERM];
  R8 TBATH;                      // bath temperature of the dynamics statements
};

extern Caenr caenr;
extern Enaccm enaccm;
extern Dener& dener;

inline R8& pweight(I8 pair, I8 slot) { return dener.PWEIGHT[(pair - 1) * NTERM + (slot - 1)]; }
inline R8& pweight2(I8 pair, I8 slot) { return dener.PWEIGHT2[(pair - 1) * NTERM + (slot - 1)]; }
inline bool qterm(I8 slot) { return enaccm.QETERM[slot] != 0; }
// Below this absolute value a pair weight switches its term off for that
// pair: the pair is then not evaluated at all for the term.
inline constexpr R8 PAIR_WEIGHT_EPS = 1e-10;
// Whether either weight of the pair brings the slot's term into the energy.
bool pair_weighted(I8 pair, I8 slot);

// ---- term table and driver -------------------------------------------------------------
// The table from the installed module records: the names, the flags at
// start-up and the order in which the routines run; every value cleared; then
// the flag symbols. A slot given twice, a run position given twice among the
// routines of one kind, or a malformed entry is a fault of the build:
// std::logic_error.
void eneini();
void energy();
// Bonded and nonbonded terms of one interaction-group pair (codes: the pair's
// atom-code array, codes[i-1] for atom i).
void energ2(const I8* codes, I8 pair);
// True in err when an atom of the pair (code at most 9998) has no known coordinate.
void atmchk(const I8* codes, bool& err);
// $EFLAG.<name> for every named slot.
void eflagsymbols();

// ---- statements and listing --------------------------------------------------------------
void eflags(std::string_view mode);
void pgete(I8& count);
void print2(bool totals, const R8* values);  // values[slot], slot 1..NTERM
void printe(const R8* values);

// ---- interaction groups ------------------------------------------------------------------
void pigrset(std::string_view mode);
void pig();
void pig2(I8* flags1, I8* flags2);
void pigint(const I8* flags1, const I8* flags2, I8* codes);
// The atom-code array of a pair (codes[i-1] for atom i).
I8* pigcodes(I8 pair);

// ---- finite-difference check of the gradient -----------------------------------------------
// TEST FIRSt over the natom atoms of the coordinate set x, y, z (x[i] atom i).
void testfd(I8 natom, R8* x, R8* y, R8* z);

}  // namespace qvx
