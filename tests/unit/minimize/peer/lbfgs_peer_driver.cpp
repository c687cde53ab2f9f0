// Runs the L-BFGS core on an analytic function named on standard input and
// prints the gradient norm of every evaluation and the best point.
//   input:  KIND N EPS MAXITER MAXFEV, then N start values, then N parameters
//           (the diagonal of a quadratic; ignored by rosenbrock)
//   output: EVALUATIONS, then one gradient norm per evaluation, then the N
//           coordinates of XBEST; the core's messages come first
// KIND: rosenbrock or quadratic (analytic.hpp).
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "analytic.hpp"
#include "engine/minimize/lbfgs.hpp"

namespace {

using qvx::I8;
using qvx::R8;

struct Problem {
  std::string kind;
  std::vector<R8> a;
  std::vector<R8> gnorms;
};

void evaluate(I8 n, R8* x, R8& f, R8* g, I8, bool print, void* context) {
  auto& p = *static_cast<Problem*>(context);
  if (print) return;
  f = peer::analytic(p.kind, p.a, n, x, g);
  R8 g2 = 0;
  for (I8 i = 0; i < n; ++i) g2 += g[i] * g[i];
  p.gnorms.push_back(std::sqrt(g2));
}

}  // namespace

int main() {
  Problem p;
  I8 n = 0, maxiter = 0, maxfev = 0;
  R8 eps = 0;
  if (!(std::cin >> p.kind >> n >> eps >> maxiter >> maxfev) || n < 1) return 2;
  std::vector<R8> x(n), g(n), diag(n), xbest(n), w(13 * n + 12);
  p.a.resize(n);
  for (R8& v : x) std::cin >> v;
  for (R8& v : p.a) std::cin >> v;
  if (!std::cin) return 2;
  R8 f = 0;
  qvx::zxlbfgs(evaluate, &p, n, 6, x.data(), g.data(), f, diag.data(), 0, eps, maxiter, w.data(), xbest.data(),
               maxfev);
  std::printf("%zu\n", p.gnorms.size());
  for (R8 v : p.gnorms) std::printf("%.17g\n", v);
  for (R8 v : xbest) std::printf("%.17g\n", v);
  return 0;
}
