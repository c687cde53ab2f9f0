// Runs the conjugate-gradient core on an analytic function named on standard
// input and prints its return code, the number of evaluations and the point.
//   input:  KIND N ACCURACY LIMIT DFPRED, then N start values, then N
//           parameters (the diagonal of a quadratic; ignored by rosenbrock)
//   output: CODE EVALUATIONS, then the N coordinates of the end point
// KIND: rosenbrock or quadratic (analytic.hpp).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "analytic.hpp"
#include "engine/minimize/cg.hpp"

namespace {

using qvx::I8;
using qvx::R8;

struct Problem {
  std::string kind;
  std::vector<R8> a;
  I8 calls = 0;
};

void evaluate(I8 n, R8* x, R8& f, R8* g, void* context) {
  auto& p = *static_cast<Problem*>(context);
  ++p.calls;
  f = peer::analytic(p.kind, p.a, n, x, g);
}

}  // namespace

int main() {
  Problem p;
  I8 n = 0, limit = 0;
  R8 accuracy = 0, dfpred = 0;
  if (!(std::cin >> p.kind >> n >> accuracy >> limit >> dfpred) || n < 0) return 2;
  std::vector<R8> x(n), g(n), w(6 * n + 1);
  p.a.resize(n);
  for (R8& v : x) std::cin >> v;
  for (R8& v : p.a) std::cin >> v;
  if (!std::cin) return 2;
  R8 f = 0;
  const I8 code = qvx::zxcgr(evaluate, &p, n, accuracy, limit, dfpred, x.data(), g.data(), f, w.data());
  std::printf("%lld %lld\n", static_cast<long long>(code), static_cast<long long>(p.calls));
  for (R8 v : x) std::printf("%.17g\n", v);
  return 0;
}
