#include "engine/energy/records.hpp"

#include "engine/energy/restraints.hpp"

namespace qvx {

Cnstd& cnstd = zeroed_record<Cnstd>();
Cnsti cnsti;
Cnstl cnstl;
Deriv& deriv = zeroed_record<Deriv>();
Upcod upcod;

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
  cnstd.CDISCALE = 1.0;
}

}  // namespace qvx
