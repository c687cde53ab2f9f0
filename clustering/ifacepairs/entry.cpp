#include "clustering/ifacepairs/entry.hpp"

namespace vorlane::ifacepairs {
int run_main(int, char**) { return 0; }
}
