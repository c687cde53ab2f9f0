// Placeholders for the crystallographic statements and the crystal database until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands.
#include "engine/core/endstack.hpp"
#include "engine/core/modules.hpp"

namespace qvx {

void xreres() {}
void xray() { consume_block("XRAY>"); }
void xrafre() {}
void xraatm(I8) {}
void xrmapr(I8) {}

}  // namespace qvx
