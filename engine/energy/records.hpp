#pragma once
// Records of the energy subsystem beside the structure store: the scalar
// restraint fields, the restraint and interaction-group integers and flags,
// and the parameter-update flags. The per-atom restraint arrays (cnstd) and
// the derivatives (deriv) are the structure store's. Heap pointers are 0 when
// nothing is allocated.
#include "engine/core/types.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

inline constexpr I8 NPIGMAX = 5000;  // interaction-group pairs

// Dihedral-restraint scale, the planar harmonic normal, the z-harmonic bounds.
struct Cnstp {
  R8 CDISCALE;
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

// True: the type-based values of that kind are copied again from the
// parameter store before their next use.
struct Upcod {
  I8 UPBOND = 1, UPANGL = 1, UPDIHE = 1, UPIMPR = 1;
};

extern Cnstp cnstp;
extern Cnsti cnsti;
extern Cnstl cnstl;
extern Upcod upcod;

}  // namespace qvx
