#include "engine/paramagnetic/module.hpp"

#include "engine/energy/energy.hpp"
#include "engine/paramagnetic/xangle.hpp"
#include "engine/paramagnetic/xccr.hpp"
#include "engine/paramagnetic/xpcs.hpp"
#include "engine/paramagnetic/xrdc.hpp"

namespace qvx {

namespace {
// Null handlers: recognised, not built yet; each stops the run as not available.
const Statement statements[] = {
    {"DANI", 4, "DANIsotropy", nullptr},
    {"SANI", 4, "SANIsotropy", nullptr},
    {"VEAN", 4, "VEAN", nullptr},
    {"XPCS", 4, "XPCS", readxpcs},
    {"XRDC", 4, "XRDC", readxrdc},
    {"XCCR", 4, "XCCR", readxccr},
    {"XANG", 4, "XANGle", readxangles},
    {"XT1D", 4, "XT1D", nullptr},
};

void startup() {
  xpcsinit();
  xrdcinit();
  xccrinit();
  xanglesinit();
}

void reset() {
  xpcs_reset();
  xrdc_reset();
  xccr_reset();
  xangles_reset();
}

// The metal-frame restraints keep their tables across structure changes and
// to the end of the run: no erase step, no end-of-run hook.
const TermEntry terms[] = {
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
                                 .terms = terms};

}  // namespace qvx
