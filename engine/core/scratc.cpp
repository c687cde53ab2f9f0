#include "engine/core/scratc.hpp"

#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/modules.hpp"
#include "engine/energy/records.hpp"

namespace qvx {

namespace {

// A store's warning, at the default message level and above.
void warn(bool held, const char* what) {
  if (held && wrn_above(4)) outln(std::string(" SCRATC-warning: ") + what + " erased.");
}

void free_store_arrays() {
  bool freed = false;
  for (int k = 1; k <= 9; ++k) {
    if (scblck.ptr[k] != 0) {
      frehp(scblck.ptr[k], ireal8(scblck.len[k]));
      freed = true;
    }
    scblck.ptr[k] = 0;
    scblck.len[k] = 0;
  }
  warn(freed, "STORe selections");
}

}  // namespace

void scratc() {
  upcod.UPBOND = upcod.UPANGL = upcod.UPDIHE = upcod.UPIMPR = 1;
  nbd_rebuild(cnsti.PIGCNT);

  warn(xray_has_scatter(), "XRAY SCATter database");
  xray_atoms_changed();

  // Said whatever the message level: the user's interaction groups are gone.
  if (cnstl.PIGDEF != 0) outln(" SCRATC-warning: Pairs of Interacting Groups erased.");
  pigrset("RESE");

  warn(cnsti.CDINUM > 0, "RESTraints DIHEdral database");
  cdires();
  warn(noe_has_restraints(), "NOE restraints database");
  noeres();
  warn(dg_has_bounds(), "distance geometry bounds matrix");
  dgresz(0);
  warn(learn_has_storage(), "PARAmeter LEARn selection");
  prtfre();
  warn(trt_has_selection(), "WRITe TRAJectory selection");
  trtfre();
  warn(ncs_has_groups(), "NCS RESTraints database");
  ncsfin();
  ncsinr();
  warn(pln_has_groups(), "RESTraints PLANar database");
  plnfin();
  plninr();

  torhp(0, 1);
  torini();
  free_store_arrays();

  // These print their own lines, whatever the message level.
  scrcsft();
  scrhsft();
  scrcupp();
  scroneb();
  scrrama();
  scrangdb();
  scradani();
  scrasani();
}

// ---- placeholders until the owning modules are built ----------------------------------------
bool xray_has_scatter() { return false; }
void xray_atoms_changed() {}
void nbd_rebuild(I8) {}
bool noe_has_restraints() { return false; }
bool dg_has_bounds() { return false; }
bool trt_has_selection() { return false; }

}  // namespace qvx
