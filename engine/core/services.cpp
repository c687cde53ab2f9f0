#include "engine/core/services.hpp"

#include <string>

#include "engine/core/errors.hpp"

namespace qvx {

namespace {
AtomServices installed;

// A service used before the top layer installed it is a programming error,
// not something a script can cause.
[[noreturn]] void missing(const char* what) {
  wrndie(-5, "SERVICES", std::string("no ") + what + " installed");
  die();
}
}  // namespace

void install_atom_services(const AtomServices& s) { installed = s; }
const AtomServices& atom_services() { return installed; }

void selcta(I8* flags, I8& count, const R8* x, const R8* y, const R8* z, bool qcoor) {
  if (!installed.select) missing("atom selection");
  installed.select(flags, count, x, y, z, qcoor);
}

}  // namespace qvx
