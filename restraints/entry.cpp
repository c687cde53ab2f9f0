#include "restraints/entry.hpp"

namespace vorlane::restraints {
int run_main(int, char**) { return 0; }
}
