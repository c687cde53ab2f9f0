#pragma once
// The module record of the atom selections and atom-property expressions.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module selection_module;

}  // namespace qvx
