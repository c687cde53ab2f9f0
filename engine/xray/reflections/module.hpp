#pragma once
// The module record of the reflection data.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module xray_reflections_module;

}  // namespace qvx
