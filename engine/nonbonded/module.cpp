#include "engine/nonbonded/module.hpp"

#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/fastnb.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/options.hpp"
#include "engine/nonbonded/records.hpp"

namespace qvx {

namespace {

const Statement statements[] = {
    {"FAST", 4, "FASTnb", [] { fnbset("PARSE"); }},
};

// The look-up at once, for a user outside the energy driver; the flag is met.
void refresh_types() {
  lbnd.QLJUPD = 0;
  nbupda();
}

void startup() {
  nbdset("INIT");
  fnbset("INIT");
  nbonds_block = [] { nbdset("PARSE"); };
  nonbonded_notices = {.pair_defined = nb_mark_slot,
                       .images_changed = nb_mark_images,
                       .types_changed = nb_mark_types,
                       .refresh_types = refresh_types,
                       .vdw_on = [] { return qterm(VDW) || qterm(PVDW); }};
}

// The heap behind the slots is released by the engine reset itself.
void reset() {
  nb_reset_records();
  fnb_reset();
  nbonds_block = nullptr;
  nonbonded_notices = {};
}

void end_of_run() {
  for (I8 p = 1; p <= NPIGMAX; ++p) renbnd(SlotSizes::release_all(), p);
}

const EraseStep erase[] = {
    // Every slot's lists and the type look-up are out of date; nothing is said.
    {nullptr, "", EraseWarning::above_four,
     [] {
       nb_mark_all();
       nb_mark_types();
     }},
};

// One routine per pair fills all four slots; it runs after the bonded terms.
const TermEntry terms[] = {
    {.slot = VDW, .name = "VDW ", .run = 50, .cpu_label = " ENERGY: after NONBonded term ", .on_at_start = true,
     .evaluate_pair = nonbonded_pair_term},
    {.slot = ELEC, .name = "ELEC", .on_at_start = true},
    {.slot = PVDW, .name = "PVDW"},
    {.slot = PELE, .name = "PELE"},
};

}  // namespace

const Module nonbonded_module{.name = "the nonbonded interactions",
                              .statements = statements,
                              .startup = startup,
                              .reset = reset,
                              .erase = erase,
                              .end_of_run = end_of_run,
                              .terms = terms};

}  // namespace qvx
