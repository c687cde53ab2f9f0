#pragma once
// The module record of the molecular-replacement and Patterson searches.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module xray_search_module;

}  // namespace qvx
