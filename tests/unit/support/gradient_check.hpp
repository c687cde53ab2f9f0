#pragma once
// The analytic gradient of an energy term against central differences of its
// energy, over every coordinate of every atom of the store.
#include <functional>

namespace qvx_test {

enum class Tolerance { absolute, relative };

// energy() must add its gradient into DX, DY, DZ and return its energy. The
// gradient is cleared before the first call, and the term's analytic gradient
// is left in DX, DY, DZ at the end; with Tolerance::relative a difference
// counts against tol * max(1, |expected|).
void expect_gradient(const std::function<double()>& energy, double tol = 1e-6, Tolerance kind = Tolerance::absolute);

}  // namespace qvx_test
