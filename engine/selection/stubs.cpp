// Placeholders for the atom-property statements until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands.
#include "engine/core/endstack.hpp"
#include "engine/core/modules.hpp"

namespace qvx {

Scblck scblck;
void eval() {}
void scdo() { consume_block("DO>"); }
void sciden() { consume_block("IDENtity>"); }
void scshow() { consume_block("SHOW>"); }

}  // namespace qvx
