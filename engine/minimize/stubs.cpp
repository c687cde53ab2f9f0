// Placeholders for the minimization, distance geometry and analysis statements until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands.
#include "engine/core/endstack.hpp"
#include "engine/core/modules.hpp"

namespace qvx {

void dginit() {}
void dgresz(I8) {}
void mindwr() { consume_block("MinDistance>"); }
void connec() { consume_block("CONNectivity>"); }
void distan() { consume_block("DISTance>"); }
void minimi() { consume_block("MINImize>"); }
void mmdg() { consume_block("MMDG>"); }
void modes() { consume_block("MODES>"); }
void print() { consume_block("PRINt>"); }
void surfac() { consume_block("SURFAC>"); }
void pick(I8) { consume_block("PICK>"); }

}  // namespace qvx
