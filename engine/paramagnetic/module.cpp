#include "engine/paramagnetic/module.hpp"

namespace qvx {

namespace {
// Recognised, not built yet: each stops the run as not available.
const Statement statements[] = {
    {"DANI", 4, "DANIsotropy", nullptr},
    {"SANI", 4, "SANIsotropy", nullptr},
    {"VEAN", 4, "VEAN", nullptr},
    {"XPCS", 4, "XPCS", nullptr},
    {"XRDC", 4, "XRDC", nullptr},
    {"XCCR", 4, "XCCR", nullptr},
    {"XANG", 4, "XANGle", nullptr},
    {"XT1D", 4, "XT1D", nullptr},
};
}  // namespace

const Module paramagnetic_module{.name = "the anisotropy and paramagnetic restraints", .statements = statements};

}  // namespace qvx
