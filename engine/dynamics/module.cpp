/*
 * Ties molecular dynamics into the engine through one constant record, which gathers the DYNAmics
 * statement, the start-up, reset and end-of-run hooks, the erase steps and the named result slots.
 */
#include "engine/dynamics/module.hpp"

#include "engine/dynamics/dynamics.hpp"
#include "engine/dynamics/frames.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/dynamics/torsion.hpp"

namespace qvx {

namespace {
void startup() {
  trtini();
  torini();
  install_frames();
}
void reset() {
  trt_reset();
  tor_reset();
  frames_reset();
}
// With an atom count of 0, torhp releases arrays 3 to 50 without allocating them anew; the nonzero
// second argument releases the two group lists as well.
void end_of_run() {
  trtfre();
  torhp(0, 1);
}

const Statement statements[] = {
    {"DYNA", 4, "DYNAmics", dynmcs},
};

const EraseStep erase[] = {
    {trt_has_selection, "WRITe TRAJectory selection", EraseWarning::above_four, trtfre},
    {nullptr, "torsion topology", EraseWarning::above_four, tor_discard},
};

// Results written by the integrators, never terms of the driver.
const TermEntry terms[] = {
    {.slot = TOTE, .name = "TOTE"},
    {.slot = TOTK, .name = "TOTK"},
    {.slot = TEMP, .name = "TEMP"},
};
}  // namespace

const Module dynamics_module{.name = "molecular dynamics and trajectories",
                             .statements = statements,
                             .startup = startup,
                             .reset = reset,
                             .erase = erase,
                             .end_of_run = end_of_run,
                             .terms = terms};

}  // namespace qvx
