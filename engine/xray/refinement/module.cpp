#include "engine/xray/refinement/module.hpp"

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
// The dispatcher of the core runs MULTiscale (SCALe) through its hook, the
// likelihood functions of DO run through the evaluator's; their tables are
// built once here.
void startup() {
  install_xray_dispatch_hooks({.multiscale = xscale, .predict = xpred, .special = xrspecl, .optimize_bfactor = xropti,
                               .optimize_group = xgroup, .optimize_overall = xoverb});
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
}  // namespace

const Module xray_refinement_module{
    .name = "crystallographic refinement", .startup = startup, .reset = reset, .terms = terms};

}  // namespace qvx
