#pragma once
// The search asymmetric unit: the ASYMmetry definition that SEARch ROTAtion,
// DIREct and CLUSter read into one expression slot of their own, apart from
// the map asymmetric unit.
#include "engine/xray/core/database.hpp"

namespace qvx {

ProgramSlot search_asu_program();
// The slot back to "not defined".
void search_asu_reset();

}  // namespace qvx
