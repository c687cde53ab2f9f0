#pragma once
// The module record of crystallographic refinement.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module xray_refinement_module;

}  // namespace qvx
