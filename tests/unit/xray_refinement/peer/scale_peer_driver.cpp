// Runs the scaling cycles on data sets read from standard input:
//   nsets target aniso diag ncyc eps
//   a b c alpha beta gamma
//   n, then n lines "h k l re_1 im_1 ... re_nsets im_nsets"
//   the np starting parameters, then the np fixed flags
// with the overall scale fixed at 1; prints "STOP code err" and the np
// refined parameters, one per line; the time of the cycles goes to stderr.
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/structure/cell.hpp"
#include "tests/unit/xray_refinement/scale_fixture.hpp"

int main() {
  using namespace qvx;
  long long nsets = 0, target = 0, aniso = 0, diag = 0, ncyc = 0, n = 0;
  double eps = 0;
  R8 cell[9] = {}, xrtr[9], xrintr[9], volume = 0;
  if (std::scanf("%lld %lld %lld %lld %lld %lf", &nsets, &target, &aniso, &diag, &ncyc, &eps) != 6) return 2;
  for (int i = 0; i < 6; ++i)
    if (std::scanf("%lf", &cell[i]) != 1) return 2;
  if (std::scanf("%lld", &n) != 1 || n < 1 || nsets < 1) return 2;
  if (!xrfrac_calc(cell, xrtr, xrintr, volume)) return 2;
  std::vector<I8> h(n), k(n), l(n), sel(n), map(n);
  std::vector<C8> stk(static_cast<std::size_t>(n * nsets)), vals(nsets);
  for (I8 q = 0; q < n; ++q) {
    long long hh, kk, ll;
    if (std::scanf("%lld %lld %lld", &hh, &kk, &ll) != 3) return 2;
    h[q] = hh, k[q] = kk, l[q] = ll, sel[q] = q + 1, map[q] = q + 1;
    for (I8 j = 0; j < nsets; ++j) {
      double re, im;
      if (std::scanf("%lf %lf", &re, &im) != 2) return 2;
      stk[q + j * n] = C8(re, im);
    }
  }
  ScaleSets s = test::stack_sets(nsets, n, stk.data(), map.data(), h.data(), k.data(), l.data(), xrtr, aniso != 0,
                                 vals.data());
  s.target = target;
  xrabcs(s.rlen, s.rcos, cell, volume);
  const I8 np = s.nps * nsets;
  std::vector<R8> p(np), delta(np + 1), saved(np), a(np * (np + 1)), m(np * (np + 1)), scal(np + 1);
  std::vector<I8> fixed(np), freel(np + 1);
  for (R8& x : p)
    if (std::scanf("%lf", &x) != 1) return 2;
  for (I8& f : fixed) {
    long long v;
    if (std::scanf("%lld", &v) != 1) return 2;
    f = v;
  }
  LsqControl c;
  c.ncyc = ncyc;
  c.diag = diag;
  c.eps = eps;
  c.report = 1000000;  // no cycle report
  ScaleFactors f;
  f.ffk_free = false;
  std::vector<ScaleAmplitudes> amps(static_cast<std::size_t>(n));
  LsqWork w{delta.data(), saved.data(), freel.data(), a.data(), m.data(), scal.data(), amps.data()};
  I8 err = 0, stop = 0;
  const auto t0 = std::chrono::steady_clock::now();
  xsclsq(s, c, n, sel.data(), p.data(), fixed.data(), f, w, err, stop);
  const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
  std::fprintf(stderr, "TIME %.6f\n", dt.count());
  std::printf("STOP %lld %lld\n", static_cast<long long>(stop), static_cast<long long>(err));
  for (R8 x : p) std::printf("%.17g\n", x);
  return 0;
}
