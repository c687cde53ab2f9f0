// Placeholders for the anisotropy and paramagnetic restraints until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands.
#include "engine/core/endstack.hpp"
#include "engine/core/modules.hpp"

namespace qvx {

void veaninit() {}
void saniinit() {}
void daniinit() {}
void xpcsinit() {}
void xrdcinit() {}
void xccrinit() {}
void xanglesinit() {}
void readvean() { consume_block("VEANORANGLES>"); }
void readsani() { consume_block("SANI>"); }
void readdani() { consume_block("DANI>"); }
void readxpcs() { consume_block("XDIPO_PCS>"); }
void readxrdc() { consume_block("XDIPO_RDC>"); }
void readxccr() { consume_block("XCCR>"); }
void readxangles() { consume_block("XANGLE>"); }
void xt1dist() { consume_block("XT1D>"); }
void danihp() {}
void sanihp() {}
void veanhp() {}
void scradani() {}
void scrasani() {}

}  // namespace qvx
