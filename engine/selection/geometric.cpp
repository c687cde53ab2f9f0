// Property and geometric selection words (ATTRibute, POINt, FBOX, SFBOX and
// the postfix AROUnd, SAROund). They need the property tables, the crystal
// symmetry and the non-crystallographic operators, which this build does not
// have yet; until then the words are recognised and refused with a clear
// report, and the selection ends as a failure (the caller's flags unchanged).
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/selection/selrpn.hpp"

namespace qvx::sel {

namespace {

bool not_available() {
  wrndie(-5, "SELRPN", "selection word " + std::string(curwd()) + " is not available yet");
  return false;
}

}  // namespace

bool selgeom(Selctx&) { return not_available(); }

bool selarou(Selctx&) { return not_available(); }

}  // namespace qvx::sel
