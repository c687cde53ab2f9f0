// Placeholders for the parameters, energy driver and basic restraints until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands.
#include "engine/core/endstack.hpp"
#include "engine/core/modules.hpp"

namespace qvx {

void cstres() {}
void cdiini() {}
void cdires() {}
void cdihp(I8) {}
void eneini() {}
void parini() {}
void prtini() {}
void prtfre() {}
void pigrset(std::string_view) {}
void ncsinr() {}
void ncsins() {}
void ncsfin() {}
void plninr() {}
void plnfin() {}
void eflags(std::string_view) { consume_block("FLAGS>"); }
void pgete(I8&) { consume_block("ENERGY>"); }
void fix() { consume_block("FIX>"); }
void pig() { consume_block("IGROup>"); }
void ncspar() { consume_block("NCS>"); }
void parrdr() { consume_block("PARRDR>"); }
void rstran() { consume_block("RESTraints>"); }
void energy() {}
void parwtr(std::string_view, std::string_view) {}

}  // namespace qvx
