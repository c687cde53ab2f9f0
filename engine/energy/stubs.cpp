// Placeholders for the parameters, energy driver and basic restraints until they are built: start-up, reset and
// end-of-run hooks do nothing; a statement handler reads its block to END.
// Each definition here goes when the real one lands; that holds also for the term routines
// of the other subsystems that the energy driver calls, kept here until those terms are built.
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/help.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/modules.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/terms.hpp"

namespace qvx {

// ---- term routines of the energy driver, each storing 0 until its term is built ----------
// Restraint terms of this subsystem.
// Nonbonded interactions: adds nothing to the pair vectors.
void enbond(R8&, R8&, R8&, R8&, R8&, R8&, R8&, R8&, I8, I8, std::string_view) {}
// NOE restraints, distance geometry, the X-ray term.
void enoe(R8& e, std::string_view, I8) { e = 0.0; }
void emmdg(R8& e) { e = 0.0; }
void xrener(R8& e) { e = 0.0; }
// NMR restraint terms.
void ecoup(R8& e, std::string_view) { e = 0.0; }
void ecshift(R8& e, std::string_view) { e = 0.0; }
void eprotonshift(R8& e, std::string_view) { e = 0.0; }
void eonebond(R8& e, std::string_view) { e = 0.0; }
void erama(R8& e, std::string_view) { e = 0.0; }
void eangledb(R8& e, std::string_view) { e = 0.0; }
void ecollapse(R8& e) { e = 0.0; }
// Anisotropy and paramagnetic restraint terms.
void evean(R8& e, std::string_view) { e = 0.0; }
void esani(R8& e, std::string_view) { e = 0.0; }
void edani(R8& e, std::string_view) { e = 0.0; }
void expcs(R8& e, std::string_view) { e = 0.0; }
void exrdc(R8& e, std::string_view) { e = 0.0; }
void exccr(R8& e, std::string_view) { e = 0.0; }
void exangles(R8& e, std::string_view) { e = 0.0; }
R8 fenerg = 0.0;

}  // namespace qvx
