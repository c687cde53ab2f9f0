#pragma once
// The module record of the NMR restraint terms.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module nmr_module;

}  // namespace qvx
