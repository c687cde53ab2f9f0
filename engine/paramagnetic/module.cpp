#include "engine/paramagnetic/module.hpp"

#include "engine/energy/energy.hpp"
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

const TermEntry terms[] = {
    {.slot = VEAN, .evaluate = [](R8& e) { evean(e, "ENERGY "); }},
    {.slot = SANI, .evaluate = [](R8& e) { esani(e, "ENERGY "); }},
    {.slot = DANI, .evaluate = [](R8& e) { edani(e, "ENERGY "); }},
    {.slot = XPCS, .evaluate = [](R8& e) { expcs(e, "ENERGY "); }},
    {.slot = XRDC, .evaluate = [](R8& e) { exrdc(e, "ENERGY "); }},
    {.slot = XCCR, .evaluate = [](R8& e) { exccr(e, "ENERGY "); }},
    {.slot = XANG, .evaluate = [](R8& e) { exangles(e, "ENERGY "); }},
};
}  // namespace

const Module paramagnetic_module{.name = "the anisotropy and paramagnetic restraints",
                                 .statements = statements,
                                 .startup = startup,
                                 .reset = reset,
                                 .erase = erase,
                                 .end_of_run = end_of_run,
                                 .terms = terms};

}  // namespace qvx
