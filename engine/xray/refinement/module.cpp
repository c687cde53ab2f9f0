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
#include "engine/xray/refinement/xdo_scale.hpp"

namespace qvx {

namespace {
// The evaluator has one hook for the DO functions of this layer.
bool xdo_functions(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  return xdo_refinement_function(it, sp, depth, v, n, ctx) || xdo_scale_function(it, sp, depth, v, n, ctx) ||
         xdo_ml_target_function(it, sp, depth, v, n, ctx);
}
// The likelihood functions of DO run through the evaluator's hook; their
// tables are built once here.
void startup() {
  install_xdo_functions(xdo_functions);
  cheini();
}
void reset() {
  install_xdo_functions(nullptr);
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
