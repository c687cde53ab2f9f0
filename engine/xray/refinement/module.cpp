#include "engine/xray/refinement/module.hpp"

#include "engine/core/readers.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/refinement/likelihood.hpp"
#include "engine/xray/refinement/ml_targets.hpp"
#include "engine/xray/refinement/optimize_bfactor.hpp"
#include "engine/xray/refinement/optimize_frame.hpp"
#include "engine/xray/refinement/optimize_group.hpp"
#include "engine/xray/refinement/optimize_overall.hpp"
#include "engine/xray/refinement/multiscale.hpp"
#include "engine/xray/refinement/predict.hpp"
#include "engine/xray/refinement/special.hpp"
#include "engine/xray/refinement/xdo_functions.hpp"

namespace qvx {

namespace {
// The tables of the likelihood functions are built once here.
void startup() {
  // The DO functions this folder computes.
  install_do_functions(refinement_do_functions());
  cheini();
}
void reset() {
  chereset();
  reset_xropt();
  reset_xoverall();
}
// The crystallographic target enters the energy through slot 18, XREF, after
// the dihedral restraints and before the NCS restraints.
const TermEntry terms[] = {
    {.slot = 18, .name = "XREF", .run = 60, .cpu_label = " ENERGY: after XREFIne term", .evaluate = xrener}};

void optimize() {
  Name4 w;
  nexta4("optimize-qualifier=", w);
  if (wd4("BFAC") || wd4("B-FA")) {
    xray_reduce_first();
    return xropti();
  }
  // Group refinement reduces the data itself, in each structure-factor calculation.
  if (wd4("GROU")) return xgroup();
  if (wd4("OVER")) {
    xray_reduce_first();
    return xoverb();
  }
  xray_unknown_qualifier("optimize-qualifier=", "optimize-qualifier", "unknown qualifier");
}

// The XRAY sub-statements of refinement; `at` places each among the rows of
// the other modules. SCALe and MULTiscale are one statement.
const SubStatement xray_statements[] = {
    {"OPTI", 4, "OPTImize", optimize, 0, 200},
    {"SCAL", 4, "SCALe", xscale, xray_reduce, 210},
    {"MULT", 4, "MULTiscale", xscale, xray_reduce, 220},
    {"SPEC", 4, "SPECial", xrspecl, 0, 340},
    {"PRED", 4, "PREDict", xpred, xray_reduce, 590},
};
}  // namespace

const Module xray_refinement_module{.name = "crystallographic refinement",
                                    .startup = startup,
                                    .reset = reset,
                                    .terms = terms,
                                    .xray_statements = xray_statements};

}  // namespace qvx
