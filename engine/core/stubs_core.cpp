// Placeholders for the parts of the command language that are not built yet:
// &-parameters and pending lines, module files, the common statements,
// READ/WRITe/TEST and the erase on structure change. Each goes when its real
// definition lands (a doubled definition fails at link time).
#include "engine/core/deflists.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/modules.hpp"
#include "engine/core/paramsub.hpp"

namespace qvx {

// ---- &-parameters and module files -------------------------------------------------------
void defsubpar(char*, I8, I8&, I8, bool) {}
void defgetlin(char*, I8, I8&, bool& got, bool) { got = false; }
void module() {}

// ---- READ, WRITe, TEST and the erase on structure change -------------------------------------
void readd() { consume_block("READ>"); }
void writt() { consume_block("WRITE>"); }
void testqvx() { consume_block("TEST>"); }
void scratc() {}

}  // namespace qvx
