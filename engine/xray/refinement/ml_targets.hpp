#pragma once
// The maximum-likelihood intensity target (MLI, DMLI) and the amplitude
// target with experimental phase information as Hendrickson-Lattman
// coefficients (MLHL, DMLHL). The intensity target integrates the Rice-type
// intensity distribution against the Gaussian error of Io where the
// convolution series sums (SER), and otherwise falls back to the
// distribution without measurement error (EXA) or a Gaussian (GAU). The
// phase target integrates the phase on the grid of phase_circle.hpp where C
// or D_HL make it necessary and uses the closed Bessel forms otherwise.
// Each value leaves out terms that do not depend on the model; the
// gradients are in (Re Fc, Im Fc) as one complex number.
#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/refinement/phase_circle.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"

namespace qvx {

enum class MliForm { series, exact, gauss };

// One reflection of the intensity target: observed Io with its sigma si,
// the model fc with scale d and error sigma sd; eps is its statistical weight.
struct MliArgs {
  R8 io, si;
  C8 fc;
  R8 d, sd;
};
// The form the reflection takes, its -ln likelihood and its gradient.
MliForm mli_form(bool acentric, R8 eps, const MliArgs& a);
R8 mli_target(bool acentric, R8 eps, const MliArgs& a);
C8 mli_gradient(bool acentric, R8 eps, const MliArgs& a);

// One reflection of the phase target: Fo with sigma so, the phase of the
// model in degrees (taken as the phase of fc), fc, the HL coefficients and
// the scale d and error sigma sd of the model.
struct MlhlArgs {
  R8 fo, so, phase;
  C8 fc;
  HlCoefficients hl;
  R8 d, sd;
};
// eps is the weight of ml_hl_epsilon; t the grid of the integrated form.
R8 ml_hl_epsilon(bool centric, I8 mult, bool hermitian, I8 nsym);
R8 mlhl_target(const PhaseTables& t, bool centric, R8 eps, const MlhlArgs& a);
C8 mlhl_gradient(const PhaseTables& t, bool centric, R8 eps, const MlhlArgs& a);

// The stack entries: MLI and DMLI take five arguments from sp-4..sp, MLHL
// and DMLHL ten from sp-9..sp (argument 1 lowest; option holds the phase
// step as constant 1); each writes its value into argument 1's level and
// lowers sp by the number of arguments less one, also for an empty block.
void xdomli(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);
void xdodmli(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);
void xdomlhl(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const XdoReflContext& ctx);
void xdodmlhl(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const XdoReflContext& ctx);

}  // namespace qvx
