// Placeholders for the parts of the command language that are not built yet:
// &-parameters and pending lines, module files and the common statements. Each goes when its real
// definition lands (a doubled definition fails at link time).
#include <cstring>

#include "engine/core/deflists.hpp"
#include "engine/core/defstore.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/modules.hpp"
#include "engine/core/paramsub.hpp"

namespace qvx {

// ---- &-parameters and module files -------------------------------------------------------
// Only the scope markers that recorded lines carry for included files; no
// &-parameter is substituted yet.
void defsubpar(char* line, I8, I8& len, I8 pos, bool) {
  if (pos < 1 || pos + 2 > len) return;
  char* p = line + (pos - 1);
  if (p[0] != '&' || p[1] != '%' || (p[2] != 'N' && p[2] != 'K')) return;
  const bool open = p[2] == 'N';
  std::memset(p, ' ', 3);
  if (open) {
    defnewscope();
  } else {
    defkilscope();
  }
}
void defgetlin(char*, I8, I8&, bool& got, bool) { got = false; }
void module() {}

}  // namespace qvx
