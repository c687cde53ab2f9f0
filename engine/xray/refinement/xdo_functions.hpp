#pragma once
// The functions of the expression language that crystallographic refinement
// computes over reflections: the likelihood targets, the phase-probability
// functions, sigmaA and the bin scaling. The module installs them at start-up.
#include <span>

#include "engine/xray/reflections/xdo_function.hpp"

namespace qvx {

std::span<const DoFunction> refinement_do_functions();

}  // namespace qvx
