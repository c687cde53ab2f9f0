// Placeholders for the NMR restraint terms until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands.
#include "engine/core/endstack.hpp"
#include "engine/core/modules.hpp"

namespace qvx {

void coupinit() {}
void cshiftinit() {}
void hshiftinit() {}
void oneinit() {}
void ramainit() {}
void angledbinit() {}
void collapseinit() {}
void readcoup() { consume_block("COUPLINGS>"); }
void readcshift() { consume_block("CSHIFTS>"); }
void readhshift() { consume_block("PROTONSHIFTS>"); }
void readonebond() { consume_block("1-BOND COUPLINGS>"); }
void readrama() { consume_block("RAMA>"); }
void readangledb() { consume_block("ANGLE DATABASE>"); }
void readcollapse() { consume_block("COLLAPSE>"); }
void couphp() {}
void carbhp() {}
void hshiftshp() {}
void onehp() {}
void ramahp() {}
void angledbfree() {}
void scrcsft() {}
void scrhsft() {}
void scrcupp() {}
void scroneb() {}
void scrrama() {}
void scrangdb() {}

}  // namespace qvx
