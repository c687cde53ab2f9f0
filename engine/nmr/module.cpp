#include "engine/nmr/module.hpp"

#include "engine/energy/energy.hpp"
#include "engine/nmr/collapse.hpp"
#include "engine/nmr/coup.hpp"
#include "engine/nmr/hshift.hpp"
#include "engine/nmr/oneb.hpp"
#include "engine/nmr/rama.hpp"

namespace qvx {

namespace {

// Null handlers: recognised, not built yet; each stops the run as not available.
const Statement statements[] = {
    {"ANGL", 4, "ANGLedb", nullptr},
    {"CARB", 4, "CARBon", nullptr},
    {"CONF", 4, "CONFormation", readrama},
    {"RAMA", 4, "RAMA", readrama},
    {"COUP", 4, "COUPling", readcoup},
    {"ONEB", 4, "ONEBond", readonebond},
    {"PROT", 4, "PROTonshifts", readhshift},
    {"COLL", 4, "COLLapse", readcollapse},
};

void startup() {
  coupinit();
  oneinit();
  ramainit();
  collapseinit();
  hshiftinit();
}

void reset() {
  coup_reset();
  one_reset();
  rama_reset();
  collapse_reset();
  hshift_reset();
}

void end_of_run() {
  couphp();
  onehp();
  ramahp();
  hshiftshp();
}

// Warned whenever the tables are set up, whether or not they hold restraints.
// The carbon and proton shift stores come before these when they land.
const EraseStep erase[] = {
    {hshift_allocated, "proton chemical shift database", EraseWarning::always, scrhsft},
    {coup_allocated, "j-coupling database", EraseWarning::always, scrcupp},
    {one_allocated, "one-bond coupling database", EraseWarning::always, scroneb},
    {rama_allocated, "ramachandran database", EraseWarning::always, scrrama},
};

const TermEntry terms[] = {
    {.slot = COUP, .evaluate = [](R8& e) { ecoup(e, "ENERGY "); }},
    {.slot = ONEB, .evaluate = [](R8& e) { eonebond(e, "ENERGY "); }},
    {.slot = RAMA, .evaluate = [](R8& e) { erama(e, "ENERGY "); }},
    {.slot = COLL, .evaluate = ecollapse},
    {.slot = PROT, .evaluate = [](R8& e) { eprotonshift(e, "ENERGY "); }},
};

}  // namespace

const Module nmr_module{.name = "the NMR restraint terms",
                        .statements = statements,
                        .startup = startup,
                        .reset = reset,
                        .erase = erase,
                        .end_of_run = end_of_run,
                        .terms = terms};

}  // namespace qvx
