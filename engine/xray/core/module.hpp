#pragma once
// The module record of the crystallographic core.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module xray_core_module;

}  // namespace qvx
