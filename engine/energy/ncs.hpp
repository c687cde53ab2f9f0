#pragma once
// Non-crystallographic symmetry: the strict operators that generate copies of
// the coordinates, the restraint groups whose copies an energy term keeps
// similar, and the NCS statement that enters both.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/structure/rotations.hpp"

namespace qvx {

inline constexpr I8 MNCSYM = 50;  // strict relations, the identity included
inline constexpr I8 MAXNGR = 50;  // restraint groups

struct Ncs1 {
  R8 NCSWEIGHT[MAXNGR + 1];
  R8 NCSSIGB[MAXNGR + 1];
  // Operator n: rotation NCSOP[n][i][j] (i, j = 1..3), translation column j = 4.
  R8 NCSOP[MNCSYM + 1][4][5];
};
struct Ncs2 {
  I8 NCSTAB[MAXNGR + 1];
  I8 NCSNEQ[MAXNGR + 1];
  I8 NCSNAT[MAXNGR + 1];
  I8 NCSNGR;
  I8 NCSNX;
  I8 NCSNREL;
  I8 NCSTABSIZ[MAXNGR + 1];
};
struct Ncs3 {
  bool NCSRDEF;
  bool NCSSTRICT;
};
extern Ncs1 ncs1;
extern Ncs2 ncs2;
extern Ncs3 ncs3;

// Image n of the coordinates (x[i] atom i, 1..natom): M_n r + T_n for known
// atoms, 9999.0 for the others.
void ncsxyz(I8 natom, const R8* x, const R8* y, const R8* z, I8 n, R8* xn, R8* yn, R8* zn);

void strncs();
void resncs(I8* work1, I8* work2);
// Prints the superpositions of group g's sets and publishes their operators.
void princs(I8 g);
// The NCS restraint energy over all groups, gradient added into DX, DY, DZ.
void enencs(R8& e);

// NCS restraint groups and strict operators: start-up, release, and whether
// group 1 has a table.
void ncsinr();
void ncsins();
void ncsfin();
bool ncs_has_groups();
// NCS statement.
void ncspar();

}  // namespace qvx
