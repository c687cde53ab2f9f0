#include "engine/core/main_program.hpp"

namespace qvx {
int qvx_main(int, char**) { return 0; }
}  // namespace qvx
