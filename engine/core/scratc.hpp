#pragma once
// Erase on structure change: every statement that changes the atom list
// (structure files, generation, patching, deletion, duplication, peak atoms)
// calls scratc once after updating the structure store. It invalidates or
// erases, in a fixed order, every module's data indexed by atom number and
// names the stores it erased.
#include "engine/core/types.hpp"

namespace qvx {

void scratc();

// What scratc asks of modules whose records are not held by the core. Each
// module defines its own; until it is built, scratc.cpp holds a placeholder
// that reports an empty store (a doubled definition fails at link time).
bool xray_has_scatter();        // scattering-factor assignments of the targets exist
void xray_atoms_changed();      // first-entry and recompute flags of the targets
void nbd_rebuild(I8 npairs);    // pair lists of slots 1..npairs and the type lookup redone
bool noe_has_restraints();
bool dg_has_bounds();
bool learn_has_storage();
bool trt_has_selection();
bool ncs_has_groups();
bool pln_has_groups();

}  // namespace qvx
