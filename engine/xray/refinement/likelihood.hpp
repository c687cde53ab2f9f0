#pragma once
// The maximum-likelihood amplitude targets over reflections: the expected
// amplitude <F> and variance V of the Gaussian approximation of the
// amplitude distribution that a partial model with error implies (Rice for
// acentric, folded normal for centric reflections), the negative
// log-likelihood of Fo under it, and its gradient in (Re Fc, Im Fc).
#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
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

// Runs f(out, acentric, eps, a1, a2, a3, a4, a5) over the block for the
// five-argument targets: the arguments at sp-4..sp (3 complex, the others
// real parts), out the element's place at sp-4, where f (or a later call)
// stores its value; sp drops by 4, also for an empty block.
template <class F>
void five_argument_each(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx, F f) {
  if (sp - 4 >= 1 && sp <= depth) {
    const C8* a = v + (sp - 5) * n;
    C8* out = v + (sp - 5) * n;
    for (I8 i = 0; i < n; ++i) {
      const I8 r = ctx.list[i] - 1;
      const bool acentric = ctx.type[r] > 0;
      const R8 eps = static_cast<R8>(xdo_epsilon(ctx.mult[r], ctx.type[r], ctx.hermitian, ctx.nsym));
      f(out + i, acentric, eps, a[i].real(), a[i + n].real(), a[i + 2 * n], a[i + 3 * n].real(), a[i + 4 * n].real());
    }
  }
  sp = sp > 4 ? sp - 4 : 0;
}

// five_argument_each with f(acentric, eps, a1, a2, a3, a4, a5) giving the
// value at once.
template <class F>
void five_argument(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx, F f) {
  five_argument_each(sp, depth, v, n, ctx, [&](C8* out, bool acentric, R8 eps, R8 a1, R8 a2, C8 a3, R8 a4, R8 a5) {
    *out = f(acentric, eps, a1, a2, a3, a4, a5);
  });
}

// The functions MLF, DMLF, MLFF and MLVF on the evaluator's stack: each
// takes its five arguments from levels sp-4..sp (argument 1 lowest), writes
// its value into sp-4 and lowers sp by 4.
void xdomlf(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);
void xdodmlf(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);
void xdomlff(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);
void xdomlvf(I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);

}  // namespace qvx
