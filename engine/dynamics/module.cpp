#include "engine/dynamics/module.hpp"

namespace qvx {

namespace {
// Recognised, not built yet: each stops the run as not available.
const Statement statements[] = {
    {"DYNA", 4, "DYNAmics", nullptr},
};
}  // namespace

const Module dynamics_module{.name = "molecular dynamics and trajectories", .statements = statements};

}  // namespace qvx
