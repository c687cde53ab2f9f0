#include "engine/energy/pickc.hpp"

namespace qvx {

Pickc pickc;

}  // namespace qvx
