#pragma once
// The module record of molecular dynamics and trajectories.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module dynamics_module;

}  // namespace qvx
