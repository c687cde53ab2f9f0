#pragma once
// Bessel-function helpers of the likelihood code: the exponentially scaled
// I0, the logarithm of I0 and the logarithm of cosh, each overflow-free for
// any argument. The ratio I1/I0 of the same code is xsim (reflections layer).
#include "engine/core/types.hpp"

namespace qvx {

R8 besei0(R8 x);  // exp(-|x|) * I0(x)
R8 logi0(R8 x);   // ln I0(x)
R8 logch(R8 x);   // ln cosh(x)

}  // namespace qvx
