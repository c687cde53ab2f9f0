#include "engine/nonbonded/records.hpp"

#include <array>
#include <cstring>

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

namespace {

// The flags of every slot set, copied from a row of ones as one block: every
// erase and start-up sets them all, and an element loop costs far more under
// coverage instrumentation.
void mark_every_slot(I8* flags) {
  static const auto ones = [] {
    std::array<I8, NPIGMAX> a{};
    a.fill(1);
    return a;
  }();
  std::memcpy(flags + 1, ones.data(), sizeof ones);
}

}  // namespace

void nb_mark_all() {
  for (I8* f : {lbnd.UPINTRA, lbnd.UPIMAGE, lbnd.UPFULL}) mark_every_slot(f);
}

void nb_mark_images() { mark_every_slot(lbnd.UPIMAGE); }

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
