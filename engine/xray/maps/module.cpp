#include "engine/xray/maps/module.hpp"

namespace qvx {

const Module xray_maps_module{.name = "the electron-density maps"};

}  // namespace qvx
