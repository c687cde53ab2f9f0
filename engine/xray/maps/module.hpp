#pragma once
// The module record of the electron-density maps.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module xray_maps_module;

}  // namespace qvx
