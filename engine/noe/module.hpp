#pragma once
// The module record of the NOE and ambiguous distance restraints.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module noe_module;

}  // namespace qvx
