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

}  // namespace qvx
