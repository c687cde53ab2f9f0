#include "engine/nonbonded/module.hpp"

namespace qvx {

namespace {
// Recognised, not built yet: each stops the run as not available.
const Statement statements[] = {
    {"FAST", 4, "FASTnb", nullptr},
};
}  // namespace

const Module nonbonded_module{.name = "the nonbonded interactions", .statements = statements};

}  // namespace qvx
