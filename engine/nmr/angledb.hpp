#pragma once
// The angle database: bond angles (angle classes) or torsion angles (dihedral
// classes) restrained to expected values tabulated over phi and psi. Each
// class has its own 2-D grid and phase corrections; the ANDB term reads the
// grid point whose interval holds the entry's current phi and psi.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/nmr/classes.hpp"

namespace qvx {

inline constexpr I8 MAXANGLEDBCLASSES = 200;
inline constexpr I8 ANGLEDB_NAME = 20;    // characters of a class name
inline constexpr I8 ANGLEDB_ATOMS = 12;   // H J K L (phi), M N P Q (psi), r s t u
inline constexpr I8 ANGLEDB_ANALYSIS = 6;  // expected, current, difference, phi, psi, energy

struct Cangledb {
  char name[MAXANGLEDBCLASSES][ANGLEDB_NAME];
};
struct Iangledb1 {
  I8 end[MAXANGLEDBCLASSES];
  I8 type[MAXANGLEDBCLASSES];  // 1 angle, 2 dihedral
  I8 grid[MAXANGLEDBCLASSES];  // heap pointer of each class's grid
  I8 potential;                // 1 square well, 2 harmonic
  I8 analysis;                 // heap pointer, ANGLEDB_ANALYSIS reals per slot
  I8 capacity, count, current, nclass;
  I8 n1[MAXANGLEDBCLASSES], n2[MAXANGLEDBCLASSES];  // phi and psi steps
  I8 flag;                                          // class selection: 1 created, 2 found
};
// Heap pointers of the atom arrays, one integer per slot each.
struct Iangledb2 {
  I8 atom[ANGLEDB_ATOMS];
};
struct Langledb {
  bool print[MAXANGLEDBCLASSES];
  bool derivatives[MAXANGLEDBCLASSES];
  bool unset = false;
};
struct Dangledb {
  R8 force[MAXANGLEDBCLASSES];
  R8 error[MAXANGLEDBCLASSES];
  R8 phase[MAXANGLEDBCLASSES][9];  // phi, psi, restrained torsion: cut, addend, offset (radians)
};

extern Cangledb cangledb;
extern Iangledb1 iangledb1;
extern Iangledb2 iangledb2;
extern Langledb langledb;
extern Dangledb dangledb;

void angledbinit();
void readangledb();
void scrangdb();
void angledbfree();
// Whether the module is set up (the erase warns then).
bool angledb_allocated();
// Records back to their state before start-up.
void angledb_reset();

ClassRuns angledb_classes();

// Energy of every entry into e; "ANALYZE" fills the analysis records and adds
// no gradient.
void eangledb(R8& e, std::string_view mode);
// The grid position (1..n) of a torsion after its cut p1, addend p2 and offset p3.
I8 angledb_position(R8 angle, const R8* p, I8 n);
// Violation listing of the classes whose print flag is set.
void printangledbs(R8 threshold);

}  // namespace qvx
