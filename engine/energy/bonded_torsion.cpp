// Dihedral and improper terms of the molecular structure: the pending
// type-based look-up, then the shared torsion kernel in its periodic and
// harmonic form.
#include "engine/energy/bonded.hpp"
#include "engine/energy/records.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

void edihe(R8& e1, R8& e2, const I8* codes, std::string_view mode, R8 w1, R8 w2) {
  bonded_lookup_dihe();
  const R8 zero = 0.0;
  const I8 izero = 0;
  etor(e1, e2, imtf.DIHE1 + 1, imtf.DIHE2 + 1, imtf.DIHE3 + 1, imtf.DIHE4 + 1, codes, imtf.NPHI, mtf.DIHEFC + 1,
       imtf.DIHEPER + 1, mtf.DIHEPH + 1, "NORMAL", &zero, &izero, mode, w1, w2);
}

void eimpr(R8& e1, R8& e2, const I8* codes, std::string_view mode, R8 w1, R8 w2) {
  bonded_lookup_impr();
  const R8 zero = 0.0;
  const I8 izero = 0;
  etor(e1, e2, imtf.IMPR1 + 1, imtf.IMPR2 + 1, imtf.IMPR3 + 1, imtf.IMPR4 + 1, codes, imtf.NIMPHI,
       mtf.IMPRFC + 1, imtf.IMPRPER + 1, mtf.IMPRPH + 1, "NORMAL", &zero, &izero, mode, w1, w2);
}

}  // namespace qvx
