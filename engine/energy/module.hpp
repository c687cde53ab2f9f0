#pragma once
// The module records of the parameters, the energy driver, the bonded terms
// and the basic restraints. Three records, because their stores take three
// places in the engine's erase order on a structure change: the driver's own
// state with the interaction groups and dihedral restraints, the LEARn
// selection, and the NCS and planarity restraint groups.
#include "engine/core/module.hpp"

namespace qvx {

extern const Module energy_module;
extern const Module learn_module;
extern const Module ncs_plane_module;

}  // namespace qvx
