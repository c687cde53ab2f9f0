// Placeholders for the molecular dynamics and trajectories until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands.
#include "engine/core/endstack.hpp"
#include "engine/core/modules.hpp"

namespace qvx {

void trtini() {}
void trtfre() {}
void torini() {}
void torhp(I8, I8) {}
void dynmcs() { consume_block("DYNAmics>"); }
void readdp() { consume_block("READ-TRAJectory>"); }
void trtdyn() { consume_block("WRITE-TRAJectory>"); }

}  // namespace qvx
