#include "engine/xray/reflections/module.hpp"

namespace qvx {

const Module xray_reflections_module{.name = "the reflection data"};

}  // namespace qvx
