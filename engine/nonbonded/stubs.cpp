// Placeholders for the nonbonded interactions until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands.
#include "engine/core/endstack.hpp"
#include "engine/core/modules.hpp"

namespace qvx {

void nbdset(std::string_view mode) {
  // Until the nonbonded options exist, an NBONds block is read to its END so
  // that the enclosing PARAmeter block stays in step.
  if (mode == "PARSE") consume_block("NBDSET>");
}
void fnbset(std::string_view mode) {
  if (mode == "PARSE") consume_block("FASTNB>");
}
void renbnd(I8) {}

}  // namespace qvx
