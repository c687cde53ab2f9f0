// Placeholders for the NOE and ambiguous distance restraints until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands.
#include "engine/core/endstack.hpp"
#include "engine/core/modules.hpp"

namespace qvx {

void noeini() {}
void noeres() {}
void noehp(I8) {}
void noeset() { consume_block("NOE>"); }
void qirset() { consume_block("QIRO>"); }

}  // namespace qvx
