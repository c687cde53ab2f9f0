/*
 * Collects the entry points of the NMR restraint terms into one constant record, through which the
 * core reads their statements, sets up, resets and frees their tables, and evaluates their
 * energies. A term's slot and run numbers are independent: ANDB has slot 30 but run 210, while
 * COUP has slot 31 and run 90. The lambdas supply the mode word that a two-argument evaluator
 * needs. For the one-bond term "ENERGY " yields energy and gradient, whereas its listing passes
 * "ANALYZE" and leaves the gradient alone.
 */
#include "engine/nmr/module.hpp"

#include "engine/nmr/angledb.hpp"
#include "engine/nmr/cshift.hpp"
#include "engine/nmr/collapse.hpp"
#include "engine/nmr/coup.hpp"
#include "engine/nmr/hshift.hpp"
#include "engine/nmr/oneb.hpp"
#include "engine/nmr/rama.hpp"

namespace qvx {

namespace {

// CONF and RAMA are two keywords for the same reader, so either one continues work on the same
// classes, grids and assignments.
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

// These calls have to precede the statements: oneinit fills the class defaults and zeroes the heap
// handles, while ramainit only raises the flag that makes the first RAMA statement set up its
// tables.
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

// onehp and ramahp test for allocated tables themselves, so a run that used neither statement
// needs no check here.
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

// Run after the planarity restraints: COUP, CARB, PROT and ONEB before the
// anisotropy and paramagnetic terms (runs 130 to 190), RAMA, ANDB and COLL
// after them.
const TermEntry terms[] = {
    {.slot = 30, .name = "ANDB", .run = 210, .cpu_label = " ENERGY: after angle DB term",
     .evaluate = [](R8& e) { eangledb(e, "ENERGY "); }},
    {.slot = 31, .name = "COUP", .run = 90, .cpu_label = " ENERGY: after J coupling term",
     .evaluate = [](R8& e) { ecoup(e, "ENERGY "); }},
    {.slot = 32, .name = "CARB", .run = 100, .cpu_label = " ENERGY: after carbon shift term",
     .evaluate = [](R8& e) { ecshift(e, "ENERGY "); }},
    {.slot = 33, .name = "PROT", .run = 110, .cpu_label = " ENERGY: after proton shift term",
     .evaluate = [](R8& e) { eprotonshift(e, "ENERGY "); }},
    {.slot = 34, .name = "ONEB", .run = 120, .cpu_label = " ENERGY: after one bond coup term",
     .evaluate = [](R8& e) { eonebond(e, "ENERGY "); }},
    {.slot = 35, .name = "RAMA", .run = 200, .cpu_label = " ENERGY: after torsion DB term",
     .evaluate = [](R8& e) { erama(e, "ENERGY "); }},
    {.slot = 39, .name = "COLL", .run = 220, .cpu_label = " ENERGY: after Rg term", .evaluate = ecollapse},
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
