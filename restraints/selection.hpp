#pragma once
#include <vector>

#include "restraints/interactor.hpp"
#include "restraints/sasa.hpp"

namespace vorlane::restraints {

// The structure options with accessibilities computed by the caller, so that
// one structure's surface is computed once however many times it is used.
void set_surface_as_passive(Interactor& x, const std::vector<ExtendedRes>& accessibility);
void remove_buried_residues(Interactor& x, const std::vector<ExtendedRes>& accessibility);

}  // namespace vorlane::restraints
