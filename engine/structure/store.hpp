#pragma once
// The molecular structure store: the engine's one description of the
// molecule (atoms, bonded lists, exclusions, groups, atom-based parameter
// values with their lookup flags), the main and comparison coordinate sets,
// the per-atom restraint values, derivatives and velocities, and the STORE
// arrays. Statements and energy terms read and write the records directly;
// engine/structure/atoms.hpp lists every per-atom array.
//
// Every array is indexed from 1 (index 0 is unused and stays 0, which also
// gives iblo[0] = 0); only entries 1..count are meaningful. Integers and flags
// are 8-byte words (flags 0/1), reals doubles, names 4 blank-padded
// characters. The records are zero-filled storage obtained at start-up
// without touching it, so the ~730 MB cost nothing until atoms are added.
#include <cstdio>
#include <cstdlib>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 MAXA = 1000000;
inline constexpr I8 MAXB = 1000000;
inline constexpr I8 MAXT = 2000000;
inline constexpr I8 MAXP = 2000000;
inline constexpr I8 MAXIMP = 1000000;
inline constexpr I8 MAXNB = 1000000;
inline constexpr I8 MAXGRP = 1000000;

// A coordinate of 9999.0 is not set; a position is known below 9998.9.
inline constexpr R8 UNSET_COORD = 9999.0;
// Lookups return it when nothing is found; written into an atom index it marks
// the atom or interaction for removal.
inline constexpr I8 REMOVE_MARK = -9999;

struct Imtf {
  I8 NATOM;
  I8 CHEMIDX[MAXA + 1];
  I8 FIXED[MAXA + 1];
  I8 NNB;
  I8 inb[MAXNB + 1];
  I8 iblo[MAXA + 1];
  I8 NBOND;
  I8 BOND1[MAXB + 1], BOND2[MAXB + 1];
  I8 NTHETA;
  I8 ANGL1[MAXT + 1], ANGL2[MAXT + 1], ANGL3[MAXT + 1];
  I8 NPHI;
  I8 DIHE1[MAXP + 1], DIHE2[MAXP + 1], DIHE3[MAXP + 1], DIHE4[MAXP + 1];
  I8 DIHEPER[MAXP + 1];
  I8 NIMPHI;
  I8 IMPR1[MAXIMP + 1], IMPR2[MAXIMP + 1], IMPR3[MAXIMP + 1], IMPR4[MAXIMP + 1];
  I8 IMPRPER[MAXIMP + 1];
  I8 NGRP;
  I8 GROUPBASE[MAXGRP + 2];  // 1..NGRP+1
};

struct Mtf {
  R8 CHARGE[MAXA + 1];
  R8 MASS[MAXA + 1];
  R8 BONDEQ[MAXB + 1], BONDFC[MAXB + 1];
  R8 ANGLEQ[MAXT + 1], ANGLFC[MAXT + 1];
  R8 UBEQ[MAXT + 1], UBFC[MAXT + 1];
  R8 DIHEPH[MAXP + 1], DIHEFC[MAXP + 1];
  R8 IMPRPH[MAXIMP + 1], IMPRFC[MAXIMP + 1];
};

struct Cmtf {
  Name4 NAME[MAXA + 1];
  Name4 SEGID[MAXA + 1];
  char ALTID[MAXA + 1];
  Name4 RESNAME[MAXA + 1];
  Name4 RESID[MAXA + 1];
  Name4 CHEMICAL[MAXA + 1];
};

// True: the value is type-based and filled from the parameter store before use.
struct Qmtf {
  I8 QCHEM[MAXA + 1];
  I8 QBONDEQ[MAXB + 1], QBONDFC[MAXB + 1];
  I8 QANGLEQ[MAXT + 1], QANGLFC[MAXT + 1], QUBEQ[MAXT + 1], QUBFC[MAXT + 1];
  I8 QDIHEPH[MAXP + 1], QDIHEFC[MAXP + 1], QDIHEPER[MAXP + 1];
  I8 QIMPRPH[MAXIMP + 1], QIMPRFC[MAXIMP + 1], QIMPRPER[MAXIMP + 1];
};

struct Coord {
  R8 X[MAXA + 1], Y[MAXA + 1], Z[MAXA + 1], B[MAXA + 1], Q[MAXA + 1];
};
struct Coordc {
  R8 XCOMP[MAXA + 1], YCOMP[MAXA + 1], ZCOMP[MAXA + 1], BCOMP[MAXA + 1], QCOMP[MAXA + 1];
};

// Per-atom restraint values: harmonic and z-harmonic force constants with the
// reference positions, friction coefficients and the last RMS differences.
struct Cnstd {
  R8 HARMONIC[MAXA + 1];
  R8 ZHARMONIC[MAXA + 1];
  R8 REFX[MAXA + 1], REFY[MAXA + 1], REFZ[MAXA + 1];
  R8 FBETA[MAXA + 1];
  R8 RMSD[MAXA + 1];
};

// Energy derivatives and velocities (internal time units).
struct Deriv {
  R8 DX[MAXA + 1], DY[MAXA + 1], DZ[MAXA + 1];
  R8 VX[MAXA + 1], VY[MAXA + 1], VZ[MAXA + 1];
};

// STORE1..STORE9: heap pointers, then lengths in atoms (index 1..9). The
// arrays are indexed by atom number, so whatever renumbers the atoms frees them.
struct Scblck {
  I8 ptr[10] = {};
  I8 len[10] = {};
};

// A record of fixed capacity in zero-filled storage from the system: pages
// are committed only when first written, so large records cost nothing at
// start-up. Used for the store's records and for other per-atom records.
template <class T>
T& zeroed_record() {
  void* p = std::calloc(1, sizeof(T));
  if (!p) {
    std::fputs("qvx: not enough memory for the fixed records\n", stderr);
    std::abort();
  }
  return *static_cast<T*>(p);
}

extern Imtf& imtf;
extern Mtf& mtf;
extern Cmtf& cmtf;
extern Qmtf& qmtf;
extern Coord& coord;
extern Coordc& coordc;
extern Cnstd& cnstd;
extern Deriv& deriv;
extern Scblck scblck;

// Empties the store: all counts 0; nothing else is touched.
void mtfres();
// Initial per-atom values of atoms first..last (coordinates unset, occupancy
// 1, free, restraint and derivative values cleared), as the per-atom table
// gives them, and what other subsystems keep per atom cleared through the
// new-atoms hook. Names, charges, masses, type flags and lists are the caller's.
void atmini(I8 first, I8 last);
// Zeroes elements first..last of a per-atom word array (a[i] is atom i).
void atmin2(I8* a, I8 first, I8 last);
// Frees every STORE slot's array.
void release_store_slots();
// Status report (five lines at message level 5 or more).
void show();

}  // namespace qvx
