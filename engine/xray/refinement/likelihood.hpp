#pragma once
// The maximum-likelihood amplitude targets over reflections: the expected
// amplitude <F> and variance V of the Gaussian approximation of the
// amplitude distribution that a partial model with error implies (Rice for
// acentric, folded normal for centric reflections), the negative
// log-likelihood of Fo under it, and its gradient in (Re Fc, Im Fc).
#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"

namespace qvx {

// One reflection's moments; eps is its statistical weight.
struct MlAmplitude {
  R8 mean, var;
};
MlAmplitude ml_amplitude(bool acentric, R8 eps, R8 so, C8 fc, R8 d, R8 sd);
// -ln likelihood of fo, and its complex gradient.
R8 ml_target(bool acentric, R8 eps, R8 fo, R8 so, C8 fc, R8 d, R8 sd);
C8 ml_gradient(bool acentric, R8 eps, R8 fo, R8 so, C8 fc, R8 d, R8 sd);

// The functions MLF, DMLF, MLFF and MLVF on the evaluator's stack: each
// takes its five arguments from levels sp-4..sp (argument 1 lowest), writes
// its value into sp-4 and lowers sp by 4.
void xdomlf(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);
void xdodmlf(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);
void xdomlff(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);
void xdomlvf(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);

// The evaluator's hook for the functions of this layer (false: not one).
bool xdo_refinement_function(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);

}  // namespace qvx
