#pragma once
// The engine's module statements as the main program dispatches them, for the
// statement loop of the command-stream fixture.
#include "engine/core/module.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx_test {

inline bool module_statement() {
  for (const qvx::Module* m : qvx::installed_modules())
    for (const qvx::Statement& s : m->statements)
      if (qvx::wdn(s.key, s.n) && s.handler != nullptr) {
        s.handler();
        return true;
      }
  return false;
}

}  // namespace qvx_test
