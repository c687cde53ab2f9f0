#include "engine/energy/module.hpp"

#include "engine/core/reset.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/learn.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/records.hpp"
#include "engine/energy/restraints.hpp"
#include "engine/energy/terms.hpp"
#include "engine/selection/selection.hpp"

namespace qvx {

namespace {

// ENERgy accumulation count, kept across ENERgy statements.
I8 enecount = 0;

const Statement statements[] = {
    {"ENER", 4, "ENERgy", [] { pgete(enecount); }},
    {"FIX", 3, "FIX", fix},
    {"FLAG", 4, "FLAGs", [] { eflags("PARSE"); }},
    {"IGRO", 4, "IGROup", pig},
    {"NCS", 3, "NCS", ncspar},
    {"PARA", 4, "PARAmeter", parrdr},
    {"REST", 4, "RESTraints", rstran},
};

void startup() {
  install_ncs_images({[] { return ncs2.NCSNX; }, ncsxyz});
  pigrset("INIT");
  prtini();
  upcod = Upcod{};  // every kind looked up again
  cstres();
  cdiini();
  eneini();
  ncsinr();
  ncsins();
  plninr();
  enecount = 0;
  parini();
}

// Heap pointers included: the heap itself is released by the reset.
void reset() {
  renew(caenr);
  renew(enaccm);
  clear_record(dener);
  fenerg = 0.0;
  renew(qlearn);
  renew(ilearn);
  renew(ncs1);
  renew(ncs2);
  renew(ncs3);
  clear_record(ipara);
  clear_record(cpara);
  clear_record(para);
  renew(pickc);
  renew(cnstp);
  renew(cnsti);
  renew(cnstl);
  renew(upcod);
  renew(pln1);
  renew(pln2);
  enecount = 0;
}

void end_of_run() {
  cdihp(0);
  ncsfin();
  plnfin();
  pigrset("FREE");
  prtfre();
}

const EraseStep driver_erase[] = {
    // Type-based values are copied again before their next use.
    {nullptr, "", EraseWarning::above_four, [] { upcod.UPBOND = upcod.UPANGL = upcod.UPDIHE = upcod.UPIMPR = 1; }},
    // Said whatever the message level: the user's interaction groups are gone.
    {[] { return cnstl.PIGDEF != 0; }, "Pairs of Interacting Groups", EraseWarning::always, [] { pigrset("RESE"); }},
    {[] { return cnsti.CDINUM > 0; }, "RESTraints DIHEdral database", EraseWarning::above_four, cdires},
};

const EraseStep learn_erase[] = {
    {learn_has_storage, "PARAmeter LEARn selection", EraseWarning::above_four, prtfre},
};

const EraseStep ncs_plane_erase[] = {
    {ncs_has_groups, "NCS RESTraints database", EraseWarning::above_four,
     [] {
       ncsfin();
       ncsinr();
     }},
    {pln_has_groups, "RESTraints PLANar database", EraseWarning::above_four,
     [] {
       plnfin();
       plninr();
     }},
};

}  // namespace

const Module energy_module{.name = "parameters, energy driver, bonded terms and basic restraints",
                           .statements = statements,
                           .startup = startup,
                           .reset = reset,
                           .erase = driver_erase,
                           .end_of_run = end_of_run};
const Module learn_module{.name = "PARAmeter LEARn", .erase = learn_erase};
const Module ncs_plane_module{.name = "NCS and planarity restraints", .erase = ncs_plane_erase};

}  // namespace qvx
