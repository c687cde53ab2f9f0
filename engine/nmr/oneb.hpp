#pragma once
// One-bond scalar coupling restraints over a backbone's phi and psi: the
// ONEBond statement, the ONEB energy term and its violation listing.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/nmr/classes.hpp"

namespace qvx {

inline constexpr I8 MAXONECLASSES = 10;
inline constexpr I8 ONEB_SLOTS = 200;

struct Coneb {
  char name[MAXONECLASSES][8];
};
// Per class: force constant, coefficients A..D and the three phases (radians).
struct Roneb {
  R8 force[MAXONECLASSES];
  R8 a[MAXONECLASSES], b[MAXONECLASSES], c[MAXONECLASSES], d[MAXONECLASSES];
  R8 phase1[MAXONECLASSES], phase2[MAXONECLASSES], phase3[MAXONECLASSES];
};
struct Ioneb1 {
  I8 end[MAXONECLASSES];
  I8 type;  // of every class: 1 square well, 2 harmonic
  I8 capacity, count, current, nclass;
};
// Heap arrays: atoms i, j, k, l (phi) and m, n, p, q (psi); observed value,
// error and calculated value per restraint; then the class-selection flag.
struct Ioneb2 {
  I8 atom[8];
  I8 obs, err, calc;
  I8 flag;
};

extern Coneb coneb;
extern Roneb roneb;
extern Ioneb1 ioneb1;
extern Ioneb2 ioneb2;

ClassRuns one_classes();

void oneinit();
void onedefaults();
void readonebond();
void eonebond(R8& e, std::string_view mode);
void printones(R8 threshold);
bool one_allocated();
void scroneb();
void onehp();
void one_reset();

}  // namespace qvx
