#include "engine/core/scratc.hpp"

#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/module.hpp"

namespace qvx {

// Every store indexed by atom, module by module in the engine's order: the
// order of the table is the order of the warnings.
void scratc() {
  for (const Module* m : installed_modules()) {
    for (const EraseStep& s : m->erase) {
      const bool say = s.when == EraseWarning::always || wrn_above(4);
      if (s.holds_data && say && s.holds_data()) outln(" SCRATC-warning: " + std::string(s.store) + " erased.");
      if (s.erase) s.erase();
    }
  }
}

}  // namespace qvx
