#include "engine/xray/refinement/module.hpp"

namespace qvx {

const Module xray_refinement_module{.name = "crystallographic refinement"};

}  // namespace qvx
