#include "gradient_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/structure/store.hpp"

namespace qvx_test {

using namespace qvx;

namespace {

// Small enough for the curvature of bonded terms, large enough above rounding.
constexpr R8 STEP = 1e-6;

void clear_gradient() {
  for (I8 i = 1; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
}

}  // namespace

void expect_gradient(const std::function<double()>& energy, double tol, Tolerance kind) {
  clear_gradient();
  energy();
  std::vector<R8> g;
  for (I8 i = 1; i <= imtf.NATOM; ++i) g.insert(g.end(), {deriv.DX[i], deriv.DY[i], deriv.DZ[i]});
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    R8* c[3] = {&coord.X[i], &coord.Y[i], &coord.Z[i]};
    for (int a = 0; a < 3; ++a) {
      const R8 keep = *c[a];
      *c[a] = keep + STEP;
      const R8 ep = energy();
      *c[a] = keep - STEP;
      const R8 em = energy();
      *c[a] = keep;
      const R8 want = (ep - em) / (2 * STEP);
      const R8 bound = kind == Tolerance::relative ? tol * std::max(1.0, std::fabs(want)) : tol;
      EXPECT_NEAR(g[static_cast<std::size_t>(3 * (i - 1) + a)], want, bound) << "atom " << i << " axis " << a;
    }
  }
  // The term's own gradient stays behind for the caller to look at.
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    const std::size_t k = static_cast<std::size_t>(3 * (i - 1));
    deriv.DX[i] = g[k];
    deriv.DY[i] = g[k + 1];
    deriv.DZ[i] = g[k + 2];
  }
}

}  // namespace qvx_test
