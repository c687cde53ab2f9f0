#pragma once
// Carbon chemical-shift restraints: the CARBon statement and the CARB term.
// Each restraint names the five backbone atoms of phi and psi of a residue
// and its observed CA and CB shifts; tables over (phi, psi) give the expected
// secondary shifts with their errors, and per-atom random-coil values turn
// observed shifts into secondary ones.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/nmr/classes.hpp"

namespace qvx {

inline constexpr I8 MAXSHIFTCLASSES = 10;

struct Ccshif {
  char name[MAXSHIFTCLASSES][8];
};
struct Dcshif {
  R8 force[MAXSHIFTCLASSES];
};
struct Icshif1 {
  I8 end[MAXSHIFTCLASSES];
  I8 type;  // 1 square well, 2 harmonic
  I8 capacity, count, current, nclass;
  I8 phisteps, psisteps;
  I8 flag;   // class selection: 1 created, 2 selected again
  I8 natom;  // atoms the random-coil arrays were sized for
};
// Heap pointers: atoms C(i-1), N, CA, C, N(i+1); observed CA and CB shifts,
// calculated (expected) CA and CB secondary shifts; random-coil CA and CB per
// atom; expected CA, CB and their errors per grid point.
struct Icshif2 {
  I8 atom[5];
  I8 obs_ca, obs_cb, calc_ca, calc_cb;
  I8 rc_ca, rc_cb;
  I8 exp_ca, exp_cb, err_ca, err_cb;
};
struct Lcshif {
  bool set_up;
};

extern Ccshif ccshif;
extern Dcshif dcshif;
extern Icshif1 icshif1;
extern Icshif2 icshif2;
extern Lcshif lcshif;

ClassRuns cshift_classes();

void cshiftinit();
void readcshift();
// Energy of every restraint into e; "ANALYZE" stores the expected shifts in
// the calculated arrays and adds no gradient.
void ecshift(R8& e, std::string_view mode);
void printcshifts(R8 threshold);
bool cshift_allocated();
void scrcsft();
void carbhp();
// Records back to their state before start-up.
void cshift_reset();

// The grid position (1..steps) of a torsion in radians: nearest point, halves
// away from zero, 0 counting as steps.
I8 cshift_position(R8 angle, I8 steps);

}  // namespace qvx
