#pragma once
// The module record of molecular dynamics and trajectories.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module dynamics_module;

// The WRITe TRAJectory record back to its state before start-up (the heap and
// the units are released by the engine reset itself).
void trt_reset();

}  // namespace qvx
