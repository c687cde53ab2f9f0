#include "engine/noe/module.hpp"

namespace qvx {

namespace {
// Recognised, not built yet: each stops the run as not available.
const Statement statements[] = {
    {"NOE", 4, "NOE", nullptr},
    {"QIRO", 4, "QIRO", nullptr},
};
}  // namespace

const Module noe_module{.name = "the NOE and ambiguous distance restraints", .statements = statements};

}  // namespace qvx
