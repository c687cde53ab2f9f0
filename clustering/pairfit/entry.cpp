#include "clustering/pairfit/entry.hpp"

namespace vorlane::pairfit {
int run_main(int, char**) { return 0; }
}
