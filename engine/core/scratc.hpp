#pragma once
// Erase on structure change: every statement that changes the atom list
// (structure files, generation, patching, deletion, duplication, peak atoms)
// calls scratc once after updating the structure store. It walks the erase
// steps of the installed modules in the engine's order: each store that holds
// data is named, then erased or marked for rebuilding.
namespace qvx {

void scratc();

}  // namespace qvx
