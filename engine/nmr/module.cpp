#include "engine/nmr/module.hpp"

namespace qvx {

namespace {
// Recognised, not built yet: each stops the run as not available.
const Statement statements[] = {
    {"ANGL", 4, "ANGLedb", nullptr},
    {"CARB", 4, "CARBon", nullptr},
    {"CONF", 4, "CONFormation", nullptr},
    {"RAMA", 4, "RAMA", nullptr},
    {"COUP", 4, "COUPling", nullptr},
    {"ONEB", 4, "ONEBond", nullptr},
    {"PROT", 4, "PROTonshifts", nullptr},
    {"COLL", 4, "COLLapse", nullptr},
};
}  // namespace

const Module nmr_module{.name = "the NMR restraint terms", .statements = statements};

}  // namespace qvx
