#pragma once
// Proton chemical-shift restraints: the PROTonshifts statement with its shift
// classes and the description of the molecule the shifts are calculated from
// (random-coil shifts, anisotropic bonds, charges, aromatic rings), and the
// PROT energy term over shifts from C=O/C-N anisotropy, electric field and
// ring currents.
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/nmr/classes.hpp"

namespace qvx {

inline constexpr I8 MAXHSHIFTCLASSES = 10;
inline constexpr I8 MAXPROTONS = 12000;

// Class names.
struct Chshif {
  char name[MAXHSHIFTCLASSES][8];
};
// The print threshold; per class the normal and second force constants and
// the error in ppm.
struct Rhshif {
  R8 threshold;
  R8 force[MAXHSHIFTCLASSES][2];
  R8 error[MAXHSHIFTCLASSES];
};
// Per class the end pointer, the multiplicity (1 or 2 shifts an entry) and
// the potential (1 square well, 2 harmonic); the current class, the number of
// classes and the class-selection flag (1 created, 2 selected again).
struct Ihshif {
  I8 end[MAXHSHIFTCLASSES];
  I8 mult[MAXHSHIFTCLASSES];
  I8 type[MAXHSHIFTCLASSES];
  I8 current, nclass, flag;
};
struct Lhshif {
  bool allocated;
  bool print[MAXHSHIFTCLASSES];
  bool rmsd;
  bool closed[MAXHSHIFTCLASSES];
};
// The counts, the heap pointers of the lists and the number of atoms the
// per-atom lists were sized for.
struct Ihshift {
  I8 nprot, nshift, nanis, ncharge, nring, namide, nalpha;
  I8 prot, obs1, obs2, g1first, g1last, g2first, g2last;
  I8 rcoil, anis_atom, anis_frac, anis_chi, carboxyl, backbone;
  I8 amide, charge_atom, charge, ring, ring_int, alpha;
  I8 natom;
};

extern Chshif chshif;
extern Rhshif rhshif;
extern Ihshif ihshif;
extern Lhshif lhshif;
extern Ihshift ihshift;

// The module's lists as typed pointers (0-based; atom numbers from 1).
// Groups are positions from 1 in the proton list, empty when last < first.
struct HshiftLists {
  const I8* prot;
  const R8 *obs1, *obs2;
  const I8 *g1first, *g1last, *g2first, *g2last;
  const R8* rcoil;  // indexed by atom number - 1
  const I8* anis_atom;  // three atoms an entry
  const R8 *anis_frac, *anis_chi, *carboxyl;  // chi: a pair an entry
  const I8* backbone;
  const I8* amide;
  const I8* charge_atom;
  const R8* charge;
  const I8* ring;  // six atoms (the sixth 0 for five-membered rings) and the size
  const R8* ring_int;
  const I8* alpha;
};
HshiftLists hshift_lists();

ClassRuns hshift_classes();

void hshiftinit();
void readhshift();
void allochshifts();
bool hshift_allocated();
void scrhsft();
void hshiftshp();
// Records back to their state before start-up.
void hshift_reset();

// Energy term PROT into e; "ANALYZE" prints the report of entries beyond the
// threshold and adds no gradient.
void eprotonshift(R8& e, std::string_view mode);

// Same residue id and segment id.
bool sameresidue(I8 i, I8 j);
// Atom i occurs in list[0..n).
bool isanexception(I8 i, const I8* list, I8 n);
// For every atom its partner in the bond list, the last bond that holds it
// winning; 0 for an atom without bonds. Indexed by atom number.
std::vector<I8> directlybonded();

}  // namespace qvx
