#pragma once
// The module record of the molecular structure and coordinates.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module structure_module;

}  // namespace qvx
