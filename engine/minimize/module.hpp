#pragma once
// The module record of minimization, distance geometry and structure analysis.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module minimize_module;

}  // namespace qvx
