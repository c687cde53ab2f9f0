#pragma once
// The nonbonded options: start-up defaults and the NBONds block of PARAmeter.
#include <string_view>

namespace qvx {

// "INIT": the defaults (nbdini); "PARSE": reads the NBONds block, then applies
// the consistency resets; any other mode does nothing.
void nbdset(std::string_view mode);
// The option table.
void nbdpri();

}  // namespace qvx
