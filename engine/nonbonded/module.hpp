#pragma once
// The module record of the nonbonded interactions.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module nonbonded_module;

}  // namespace qvx
