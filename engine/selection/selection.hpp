#pragma once
// The atom-selection parser and the atom-property expression statements.
#include "engine/core/types.hpp"

namespace qvx {

namespace sel {
// A selection expression read from the command stream, evaluated over x, y, z
// (x[i-1] is atom i); flags[i-1] becomes 1 for a selected atom. Other modules
// reach it through the core's selcta.
void selcta(I8* flags, I8& count, const R8* x, const R8* y, const R8* z, bool qcoor);
}  // namespace sel

// The expression tables back to their start-up state (an engine reset).
void reset_expressions();

void eval();    // EVALuate statement
void scdo();    // DO statement
void sciden();  // IDENtity statement
void scshow();  // SHOW statement

}  // namespace qvx
