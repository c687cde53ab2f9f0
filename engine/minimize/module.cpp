/*
 * Gathers the statements, the erase step, the DG energy term and the startup, reset and end-of-run
 * hooks of minimization and structure analysis into one constant record, through which the engine
 * can reach them without naming their functions.
 */
#include "engine/minimize/module.hpp"

#include "engine/minimize/analysis.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/minimize/distance.hpp"
#include "engine/minimize/lbfgs.hpp"
#include "engine/minimize/minimizers.hpp"
#include "engine/minimize/modes.hpp"
#include "engine/minimize/surface.hpp"

namespace qvx {

namespace {

const Statement statements[] = {
    {"MIND", 4, "MINDistance", mindwr},
    {"CONN", 4, "CONNectivity", connec},
    {"DIST", 4, "DISTance", distan},
    {"MINI", 4, "MINImize", minimi},
    {"MMDG", 4, "MMDG", mmdg},
    {"MODE", 4, "MODEs", modes},
    {"PICK", 4, "PICK", pick},
    {"PRIN", 4, "PRINt", print},
    {"SURF", 4, "SURFace", surfac},
};

// The predicate dg_has_bounds goes with the step, whose action resizes to 0 just as the end_of_run
// hook does.
const EraseStep erase[] = {
    {dg_has_bounds, "distance geometry bounds matrix", EraseWarning::above_four, [] { dgresz(0); }},
};

// Run after the NOE term and before the dihedral restraints.
const TermEntry terms[] = {
    {.slot = 20, .name = "DG  ", .run = 40, .cpu_label = " ENERGY: after DG term", .evaluate = emmdg}};

// Puts both records back to their member defaults; dgresz is not called here but left to the erase
// and end_of_run entries.
void reset() {
  mmdgc = Mmdgc{}, mmdgd = Mmdgd{};
  reset_line_search();
}
}  // namespace

// A namespace-scope const has internal linkage by default; the extern declaration in module.hpp is
// what makes this record linkable from elsewhere.
const Module minimize_module{.name = "minimization, distance geometry and structure analysis",
                             .statements = statements,
                             .startup = dginit,
                             .reset = reset,
                             .erase = erase,
                             .end_of_run = [] { dgresz(0); },
                             .terms = terms};

}  // namespace qvx
