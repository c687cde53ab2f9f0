// SPECial: the multiplicity of each selected atom's site under the crystal
// operators, stored into an atom property.
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/refinement/predict.hpp"

namespace qvx {

namespace {

constexpr I8 NAME_LENGTH = 264;

// Turns the association's site weights into multiplicities: a weight of 0.25 is stored as 4. Atoms
// outside the association keep the initial 1, and the property receives values for all atoms, not
// just the selected ones.
void xrspec2(std::vector<I8>& flags, const std::string& property) {
  std::vector<R8> result(static_cast<std::size_t>(imtf.NATOM), 1.0);
  Association as;
  // The anomalous flags are the user's or the last calculation's; a site
  // count must not change them.
  xrassoc(flags.data(), hp<I8>(ixtarg.asel_heap), true, "FCALC", as);
  // as.atoms holds atom numbers from 1; as.weight is indexed by that number directly, result by
  // the number less one.
  for (I8 e = 0; e < as.total; ++e) result[as.atoms[e] - 1] = as.weight[as.atoms[e]];
  // A weight that is practically zero stays as it is, which avoids a division by zero.
  for (R8& r : result)
    if (std::abs(r) > 1e-10) r = 1.0 / r;
  cpatpr(property, result.data());
}

}  // namespace

void xrspecl() {
  // At least one element, so that data() points to storage even with no atoms loaded.
  std::vector<I8> flags(static_cast<std::size_t>(std::max<I8>(imtf.NATOM, 1)), 0);
  I8 selected = 0;
  std::string property;
  pusend("SPECial>");
  while (!lcomnd.done) {
    nextwd("SPEcial>");
    bool used = false;
    miscom("SPEcial>", used);
    if (used) continue;
    if (wd4("HELP")) qvxhelp("qvx-xray-special");
    else if (wd4("SELE")) selcta(flags.data(), selected, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    else if (wdn("TO", 2)) nextst("TO=", property, NAME_LENGTH);
    else chkend("SPECial>", lcomnd.done);
  }
  // The flag belongs to the shared command record, so it is cleared for the next command loop that
  // tests it.
  lcomnd.done = false;
  if (selected == 0) {
    outln(" %XSPEcial-ERR: zero atoms selected.");
    return wrndie(-5, "XSPEcial", "zero atoms selected.");
  }
  // Catches both an absent name and one made only of blanks. As with an empty selection, the
  // command ends here without writing a property.
  if (property.find_first_not_of(' ') == std::string::npos) {
    outln(" %XSPEcial-ERR: atom object not specified.");
    return wrndie(-5, "XSPEcial", "atom object missing.");
  }
  xrspec2(flags, property);
}

}  // namespace qvx
