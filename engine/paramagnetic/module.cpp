/*
 * Gathers the anisotropy and paramagnetic restraints into one record of tables and hooks, through
 * which the rest of the program reaches them. The statement table ties input keywords to reader
 * functions, the term table ties energy slots to evaluators, and the remaining hooks cover
 * start-up, reset, erasing and the end of the run. Nothing is computed here: each entry forwards
 * to the restraint's own functions.
 */
#include "engine/paramagnetic/module.hpp"

#include "engine/paramagnetic/ccrfit.hpp"
#include "engine/paramagnetic/dani.hpp"
#include "engine/paramagnetic/sani.hpp"
#include "engine/paramagnetic/tensorfit_drivers.hpp"
#include "engine/paramagnetic/vean.hpp"
#include "engine/paramagnetic/xangle.hpp"
#include "engine/paramagnetic/xccr.hpp"
#include "engine/paramagnetic/xpcs.hpp"
#include "engine/paramagnetic/xrdc.hpp"
#include "engine/paramagnetic/xt1d.hpp"

namespace qvx {

namespace {

// XT1D has a reader but no start-up, reset or energy entry in this module, unlike the seven
// statements above it, which have all three.
const Statement statements[] = {
    {"DANI", 4, "DANIsotropy", readdani},
    {"SANI", 4, "SANIsotropy", readsani},
    {"VEAN", 4, "VEAN", readvean},
    {"XPCS", 4, "XPCS", readxpcs},
    {"XRDC", 4, "XRDC", readxrdc},
    {"XCCR", 4, "XCCR", readxccr},
    {"XANG", 4, "XANGle", readxangles},
    {"XT1D", 4, "XT1D", xt1dist},
};

void startup() {
  veaninit();
  saniinit();
  daniinit();
  xpcsinit();
  xrdcinit();
  xccrinit();
  xanglesinit();
}

// Covers more than startup does: the tensor fit and the rate fit have no start-up call, so their
// work records are handled here alone. A new restraint that keeps state needs a line in this list
// too.
void reset() {
  vean_reset();
  sani_reset();
  dani_reset();
  xpcs_reset();
  xrdc_reset();
  xccr_reset();
  xangles_reset();
  tensorfit_reset();
  ccrfit_reset();
}

// The metal-frame restraints keep their tables across structure changes and
// to the end of the run: no erase step, no end-of-run hook.
// The diffusion and susceptibility anisotropy tables are erased on a
// structure change; all three anisotropy tables are freed at the end.
const EraseStep erase[] = {
    {dani_allocated, "diffusion anistropy database", EraseWarning::always, scradani},
    {sani_allocated, "susceptibility anistropy database", EraseWarning::always, scrasani},
};

void end_of_run() {
  veanhp();
  sanihp();
  danihp();
}

// Run between the NMR terms ONEB (run 120) and RAMA (run 200).
const TermEntry terms[] = {
    {.slot = 36, .name = "SANI", .run = 140, .cpu_label = " ENERGY: after Susc-Anisotropy term",
     .evaluate = [](R8& e) { esani(e, "ENERGY "); }},
    {.slot = 37, .name = "DANI", .run = 150, .cpu_label = " ENERGY: after Diff-Anisotropy term",
     .evaluate = [](R8& e) { edani(e, "ENERGY "); }},
    {.slot = 38, .name = "VEAN", .run = 130, .cpu_label = " ENERGY: after VEAN-Anisotropy term",
     .evaluate = [](R8& e) { evean(e, "ENERGY "); }},
    {.slot = 41, .name = "XPCS", .run = 160, .cpu_label = " ENERGY: after PCS term",
     .evaluate = [](R8& e) { expcs(e, "ENERGY "); }},
    {.slot = 42, .name = "XRDC", .run = 170, .cpu_label = " ENERGY: after RDC term",
     .evaluate = [](R8& e) { exrdc(e, "ENERGY "); }},
    {.slot = 43, .name = "XCCR", .run = 180, .cpu_label = " ENERGY: after CCR term",
     .evaluate = [](R8& e) { exccr(e, "ENERGY "); }},
    {.slot = 44, .name = "XANG", .run = 190, .cpu_label = " ENERGY: after ANG term",
     .evaluate = [](R8& e) { exangles(e, "ENERGY "); }},
};
}  // namespace

// A const object at namespace scope has internal linkage by default; the extern declaration in the
// included header is what makes this record visible to other translation units.
const Module paramagnetic_module{.name = "the anisotropy and paramagnetic restraints",
                                 .statements = statements,
                                 .startup = startup,
                                 .reset = reset,
                                 .erase = erase,
                                 .end_of_run = end_of_run,
                                 .terms = terms};

}  // namespace qvx
