#pragma once
// The engine's module table and what the top layer installs from it.
#include <span>

#include "engine/core/module.hpp"

namespace qvx {

// Every module record once, in the engine's fixed order: start-up, the erase
// on structure change and the end of the run walk it from first to last. The
// order matters where it can be seen, in the erase warnings; statement keys
// are distinct, so dispatch takes the first record that has the word.
std::span<const Module* const> engine_modules();

// Installs the table in the core (the energy driver reads the modules' terms
// from it at its start-up) and the atom services; nothing else, and calling
// it again changes nothing.
void install_engine();
// install_engine, then each start-up hook.
void start_modules();
// The end-of-run hooks, in table order.
void end_modules();

// The "?" statement: structure status and open files.
void showal();

}  // namespace qvx
