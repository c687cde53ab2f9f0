#pragma once
// Three-bond scalar coupling restraints: the COUPling statement, the COUP
// energy term over Karplus curves per class, the violation listing and the
// random partitions for cross-validation.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/nmr/classes.hpp"

namespace qvx {

inline constexpr I8 MAXCOUPCLASSES = 10;
inline constexpr I8 COUP_SLOTS = 200;

// Class names.
struct Ccoup {
  char name[MAXCOUPCLASSES][8];
};
// Per class: two force constants, the Karplus coefficients and the phase (radians).
struct Rcoup {
  R8 force[MAXCOUPCLASSES][2];
  R8 a[MAXCOUPCLASSES], b[MAXCOUPCLASSES], c[MAXCOUPCLASSES], phase[MAXCOUPCLASSES];
};
// Class runs and potentials, the table's size and its heap arrays: atoms
// i, j, k, l, m, n, p, q (integers of capacity length), the observed
// couplings, their errors and the calculated couplings (a pair per
// restraint), and the partition numbers.
struct Icoup {
  I8 end[MAXCOUPCLASSES];
  I8 type[MAXCOUPCLASSES];  // 1 square well, 2 harmonic, 3 multiple
  I8 capacity, count, current, nclass;
  I8 atom[8];
  I8 obs, err, calc;
  I8 flag;  // class selection: 1 created, 2 selected again
  I8 test;  // the test-set partition, 0 = none
  I8 part;
};
// Per class: whether PRINt lists it.
struct Lcoup {
  bool listed[MAXCOUPCLASSES];
};

extern Ccoup ccoup;
extern Rcoup rcoup;
extern Icoup icoup;
extern Lcoup lcoup;

ClassRuns coup_classes();

void coupinit();
void coupdefaults();
void readcoup();
// Energy of the working set into e; "ANALYZE" stores the calculated pairs and
// adds no gradient.
void ecoup(R8& e, std::string_view mode);
// Listing of the working set (set 0) or test set (set 1) above threshold.
// The MULTiple potential of a pair of values v1, v2 against an observed pair
// o1, o2 in either order: k1 on the sum, and on the difference k1 above the
// observed difference, k1 k2 below it. e and the derivatives in v1 and v2.
void multiple_potential(R8 v1, R8 v2, R8 o1, R8 o2, R8 k1, R8 k2, R8& e, R8& d1, R8& d2);
void printcoups(R8 threshold, I8 set);
void jcvs(I8 n, I8* part, I8 parts);
bool coup_allocated();
void scrcupp();
void couphp();
// Records back to their state before start-up.
void coup_reset();

}  // namespace qvx
