#include "engine/energy/records.hpp"

#include <algorithm>

#include "engine/core/heap.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/restraints.hpp"
#include "engine/structure/atoms.hpp"

namespace qvx {

Cnstp cnstp;
Cnsti cnsti;
Cnstl cnstl;
Upcod upcod;

namespace {

// New atoms and copies belong to no interaction group of pair 1 yet.
void clear_pair_codes(I8 first, I8 last) {
  if (cnsti.PIGPTR[1] == 0) return;
  I8* codes = hp<I8>(cnsti.PIGPTR[1]);  // MAXA entries, codes[i-1] is atom i
  std::fill(codes + first - 1, codes + last, I8{0});
}

void types_changed() {
  upcod.UPBOND = upcod.UPANGL = upcod.UPDIHE = upcod.UPIMPR = 1;
  nb_types_changed();
}

// Registered where these records are defined, so that every program that has
// them (the engine and each test) gets the hooks without a start-up call.
[[maybe_unused]] const bool hooks_set = (set_atom_hooks({clear_pair_codes, types_changed}), true);

}  // namespace

// Start-up values of the harmonic restraint fields.
void cstres() {
  cnsti.HEXPO = 2;
  cnsti.ZHEXPO = 2;
  cnstl.HPLANAR = 0;
}

// Start-up values of the dihedral-restraint fields: no lists, full scale.
void cdiini() {
  for (I8* p : {&cnsti.CDIIP, &cnsti.CDIJP, &cnsti.CDIKP, &cnsti.CDILP, &cnsti.CDICODE, &cnsti.CDIPER,
                &cnsti.CDIEXP, &cnsti.CDIEQ, &cnsti.CDIFORCE, &cnsti.CDIRANGE, &cnsti.CDIPART, &cnsti.CDIWIP,
                &cnsti.CDIWJP, &cnsti.CDIWKP, &cnsti.CDIWLP, &cnsti.CDIWPER, &cnsti.CDIWEXP, &cnsti.CDIWEQ,
                &cnsti.CDIWFORCE, &cnsti.CDIWRANGE})
    *p = 0;
  cnsti.CDINUM = cnsti.CDIWNUM = cnsti.CDITEST = cnsti.CDIMAX = cnsti.CDINAT = 0;
  cnstp.CDISCALE = 1.0;
}

}  // namespace qvx
