#pragma once
// Per-atom records of the energy subsystem that the structure statements
// initialise, move and copy with the atoms: the restraint records (reals,
// integers, logicals), the derivative store and the parameter-update flags.
// Per-atom arrays are indexed by atom number 1..NATOM (index 0 unused); heap
// pointers are 0 when nothing is allocated.
#include "engine/core/types.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

inline constexpr I8 NPIGMAX = 5000;  // interaction-group pairs

struct Cnstd {
  R8 HARMONIC[MAXA + 1];
  R8 ZHARMONIC[MAXA + 1];
  R8 REFX[MAXA + 1], REFY[MAXA + 1], REFZ[MAXA + 1];
  R8 FBETA[MAXA + 1];
  R8 CDISCALE;
  R8 RMSD[MAXA + 1];
  R8 HNORMAL[3];  // x, y, z
  R8 ZMAX, ZMIN;
};

struct Cnsti {
  I8 HEXPO;
  I8 PIGPTR[NPIGMAX + 1];  // pair j at PIGPTR[j]; pair 1's array has MAXA entries
  I8 CDIIP, CDIJP, CDIKP, CDILP;
  I8 CDICODE;
  I8 CDINUM;
  I8 CDIPER, CDIEXP;
  I8 PIGCNT;
  I8 PIGSIZ;
  I8 CDIEQ, CDIFORCE, CDIRANGE;
  I8 CDIMAX;
  I8 CDINAT;
  I8 CDIPART;
  I8 CDITEST;
  I8 CDIWIP, CDIWJP, CDIWKP, CDIWLP;
  I8 CDIWPER, CDIWEXP, CDIWEQ, CDIWFORCE;
  I8 CDIWNUM;
  I8 CDIWRANGE;
  I8 ZHEXPO;
};

struct Cnstl {
  I8 HPLANAR;
  I8 PIGDEF;
};

struct Deriv {
  R8 DX[MAXA + 1], DY[MAXA + 1], DZ[MAXA + 1];
  R8 VX[MAXA + 1], VY[MAXA + 1], VZ[MAXA + 1];
};

// True: the type-based values of that kind are copied again from the
// parameter store before their next use.
struct Upcod {
  I8 UPBOND = 1, UPANGL = 1, UPDIHE = 1, UPIMPR = 1;
};

extern Cnstd& cnstd;
extern Cnsti cnsti;
extern Cnstl cnstl;
extern Deriv& deriv;
extern Upcod upcod;

}  // namespace qvx
