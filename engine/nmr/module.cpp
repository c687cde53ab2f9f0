#include "engine/nmr/module.hpp"

#include "engine/energy/energy.hpp"
#include "engine/nmr/angledb.hpp"
#include "engine/nmr/cshift.hpp"
#include "engine/nmr/collapse.hpp"
#include "engine/nmr/coup.hpp"
#include "engine/nmr/hshift.hpp"
#include "engine/nmr/oneb.hpp"
#include "engine/nmr/rama.hpp"

namespace qvx {

namespace {

const Statement statements[] = {
    {"ANGL", 4, "ANGLedb", readangledb},
    {"CARB", 4, "CARBon", readcshift},
    {"CONF", 4, "CONFormation", readrama},
    {"RAMA", 4, "RAMA", readrama},
    {"COUP", 4, "COUPling", readcoup},
    {"ONEB", 4, "ONEBond", readonebond},
    {"PROT", 4, "PROTonshifts", readhshift},
    {"COLL", 4, "COLLapse", readcollapse},
};

void startup() {
  cshiftinit();
  coupinit();
  oneinit();
  ramainit();
  collapseinit();
  angledbinit();
  hshiftinit();
}

void reset() {
  cshift_reset();
  coup_reset();
  one_reset();
  rama_reset();
  collapse_reset();
  angledb_reset();
  hshift_reset();
}

void end_of_run() {
  carbhp();
  couphp();
  onehp();
  ramahp();
  angledbfree();
  hshiftshp();
}

// Warned whenever the tables are set up, whether or not they hold restraints.
const EraseStep erase[] = {
    {cshift_allocated, "Carbon chemical shift database", EraseWarning::always, scrcsft},
    {hshift_allocated, "proton chemical shift database", EraseWarning::always, scrhsft},
    {coup_allocated, "j-coupling database", EraseWarning::always, scrcupp},
    {one_allocated, "one-bond coupling database", EraseWarning::always, scroneb},
    {rama_allocated, "ramachandran database", EraseWarning::always, scrrama},
    {angledb_allocated, "angle database", EraseWarning::always, scrangdb},
};

const TermEntry terms[] = {
    {.slot = ANDB, .evaluate = [](R8& e) { eangledb(e, "ENERGY "); }},
    {.slot = COUP, .evaluate = [](R8& e) { ecoup(e, "ENERGY "); }},
    {.slot = CARB, .evaluate = [](R8& e) { ecshift(e, "ENERGY "); }},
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
