#include "engine/nonbonded/records.hpp"

#include <algorithm>

#include "engine/core/reset.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

Nbnd nbnd;
// Zero-filled system storage: the per-slot bookkeeping is about a megabyte,
// and only the slots in use are ever touched.
Ibnd& ibnd = zeroed_record<Ibnd>();
Lbnd& lbnd = zeroed_record<Lbnd>();

void nb_mark_slot(I8 slot) {
  if (slot < 1 || slot > NPIGMAX) return;
  lbnd.UPINTRA[slot] = lbnd.UPIMAGE[slot] = lbnd.UPFULL[slot] = 1;
}

void nb_mark_all() {
  for (I8* f : {lbnd.UPINTRA, lbnd.UPIMAGE, lbnd.UPFULL}) std::fill(f + 1, f + NPIGMAX + 1, I8{1});
}

void nb_mark_images() { std::fill(lbnd.UPIMAGE + 1, lbnd.UPIMAGE + NPIGMAX + 1, I8{1}); }

void nb_mark_types() { lbnd.QLJUPD = 1; }

void nb_reset_records() {
  nbnd = Nbnd{};
  clear_record(ibnd);
  clear_record(lbnd);
}

void nbdini() {
  nb_reset_records();  // counts, pointers and list heads 0
  nbnd.TOLE = 0.5;
  nbnd.CUTNB = 8.5;
  nbnd.WMIN = 1.5;
  nbnd.EPS = 1.0;
  nbnd.E14FAC = 1.0;
  nbnd.REPEL = 0.0;
  nbnd.RCONST = 100.0;
  nbnd.CTONNB = 6.5;
  nbnd.CTOFNB = 7.5;
  nbnd.INHIBIT = 0.25;
  nbnd.BSHFO = 1.0;
  nbnd.RATTR = 0.0;
  nbnd.DEPTH = 0.0;
  nbnd.SPECIAL = 0.1;
  ibnd.NBXMOD = 5;
  ibnd.REXPON = 2;
  ibnd.IREXPON = 2;
  lbnd.SHFORCE = 0;
  lbnd.GROUP = 0;
  lbnd.CDIE = 1;
  lbnd.SHIFT = 1;
  lbnd.TRUNC = 0;
  nb_mark_all();
  nb_mark_types();
}

}  // namespace qvx
