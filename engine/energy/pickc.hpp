#pragma once
// The analysis record: the values of the object a term kernel last evaluated
// in analysis mode ("ANAL"), read by the analysis statements and listings.
// Every field keeps its last writer's value; nothing clears it. The last two
// fields are the distance cut-offs of the DISTance statement.
#include "engine/core/types.hpp"

namespace qvx {

struct Pickc {
  R8 GEOM = 0.0;    // bond length, or angle in degrees
  R8 ENER = 0.0;    // energy of the kernel's call
  R8 EQUI = 0.0;    // equilibrium length, or angle in degrees
  R8 CONS = 0.0;    // force constant
  R8 DELT = 0.0;    // deviation
  R8 PERI = 0.0;    // periodicity of a torsion term
  R8 CUTON = 0.0;   // DISTance lower cut-off
  R8 CUTOFF = 0.0;  // DISTance upper cut-off
};

extern Pickc pickc;

}  // namespace qvx
