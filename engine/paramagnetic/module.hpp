#pragma once
// The module record of the anisotropy and paramagnetic restraints.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module paramagnetic_module;

}  // namespace qvx
