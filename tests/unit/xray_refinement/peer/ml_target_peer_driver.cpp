// Evaluates the intensity target and the target with phase probabilities
// through their stack entries for lines read from standard input, one
// result line each (17 significant digits):
//   mli type mult nsym hermitian io si re im d sd
//     -> MLI, Re and Im of DMLI, and the form (0 series, 1 error-free, 2 Gaussian)
//   mlhl type mult nsym hermitian step fo so phase re im a b c dhl d sd
//     -> MLHL, Re and Im of DMLHL
//   bench n step
//     -> seconds of MLI and of MLHL[PHI=step] over one block of n made-up reflections
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/xray/refinement/ml_targets.hpp"
#include "engine/xray/refinement/special.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"

namespace {

using namespace qvx;

// One stack entry over a block of one reflection of nargs arguments.
template <class Op>
C8 entry(Op op, const C8* args, I8 nargs) {
  std::vector<C8> v(args, args + nargs);
  I8 sp = nargs;
  op(sp, nargs, v.data(), 1);
  return sp == 1 ? v[0] : C8(-1e300, -1e300);
}

int mli() {
  long long type, mult, nsym, herm;
  double io, si, re, im, d, sd;
  if (std::scanf("%lld %lld %lld %lld %lf %lf %lf %lf %lf %lf", &type, &mult, &nsym, &herm, &io, &si, &re, &im, &d,
                 &sd) != 10)
    return 2;
  const I8 t = type, m = mult, one = 1;
  const XdoReflContext ctx{&t, &m, nsym, herm != 0, &one};
  const C8 args[5] = {io, si, C8(re, im), d, sd};
  auto run = [&](auto f) { return entry([&](I8& sp, I8 depth, C8* v, I8 n) { f(sp, depth, v, n, ctx); }, args, 5); };
  const C8 g = run(xdodmli);
  const R8 eps = static_cast<R8>(xdo_epsilon(m, t, herm != 0, nsym));
  std::printf("%.17g %.17g %.17g %d\n", run(xdomli).real(), g.real(), g.imag(),
              static_cast<int>(mli_form(t > 0, eps, {io, si, C8(re, im), d, sd})));
  return 0;
}

int mlhl() {
  long long type, mult, nsym, herm;
  double step, a[11];
  if (std::scanf("%lld %lld %lld %lld %lf", &type, &mult, &nsym, &herm, &step) != 5) return 2;
  for (double& x : a)
    if (std::scanf("%lf", &x) != 1) return 2;
  const I8 t = type, m = mult, one = 1;
  const XdoReflContext ctx{&t, &m, nsym, herm != 0, &one};
  const C8 option[4] = {C8(step, 0)};
  const C8 args[10] = {a[0], a[1], a[2], C8(a[3], a[4]), a[5], a[6], a[7], a[8], a[9], a[10]};
  auto run = [&](auto f) {
    return entry([&](I8& sp, I8 depth, C8* v, I8 n) { f(sp, depth, v, n, option, ctx); }, args, 10);
  };
  const C8 g = run(xdodmlhl);
  std::printf("%.17g %.17g %.17g\n", run(xdomlhl).real(), g.real(), g.imag());
  return 0;
}

// Made-up blocks: intensities with errors, and amplitudes with HL coefficients.
void fill_mli(std::vector<C8>& v, I8 n) {
  for (I8 i = 0; i < n; ++i) {
    const R8 t = static_cast<R8>(i);
    const C8 row[5] = {std::fmod(t * 0.37, 400.0) - 20.0, 2.0 + std::fmod(t * 0.11, 10.0),
                       std::polar(std::fmod(t * 0.61, 25.0), t), 0.9, 0.5 + std::fmod(t * 0.13, 3.0)};
    for (I8 j = 0; j < 5; ++j) v[j * n + i] = row[j];
  }
}
void fill_mlhl(std::vector<C8>& v, I8 n) {
  for (I8 i = 0; i < n; ++i) {
    const R8 t = static_cast<R8>(i);
    const R8 ph = std::fmod(t * 7.3, 360.0);
    const C8 row[10] = {5.0 + std::fmod(t * 0.37, 20.0), 1.0, ph, std::polar(std::fmod(t * 0.61, 25.0), ph * 0.0174533),
                        std::fmod(t * 0.7, 4.0) - 2.0, std::fmod(t * 0.3, 4.0) - 2.0, 0.5, -0.25, 0.9,
                        0.5 + std::fmod(t * 0.13, 3.0)};
    for (I8 j = 0; j < 10; ++j) v[j * n + i] = row[j];
  }
}

int bench(I8 n, R8 step) {
  std::vector<I8> type(n), mult(n, 2), list(n);
  for (I8 i = 0; i < n; ++i) type[i] = i % 5 == 0 ? -1 : 1, list[i] = i + 1;
  const XdoReflContext ctx{type.data(), mult.data(), 2, true, list.data()};
  std::vector<C8> v(static_cast<std::size_t>(10 * n));
  fill_mli(v, n);
  I8 sp = 5;
  auto t0 = std::chrono::steady_clock::now();
  xdomli(sp, 5, v.data(), n, ctx);
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  fill_mlhl(v, n);
  const C8 option[4] = {C8(step, 0)};
  sp = 10;
  t0 = std::chrono::steady_clock::now();
  xdomlhl(sp, 10, v.data(), n, option, ctx);
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}

}  // namespace

int main() {
  cheini();
  char name[16];
  while (std::scanf("%15s", name) == 1) {
    int rc = 2;
    if (std::strcmp(name, "mli") == 0) rc = mli();
    else if (std::strcmp(name, "mlhl") == 0) rc = mlhl();
    else if (std::strcmp(name, "bench") == 0) {
      long long n = 0;
      double step = 0;
      return std::scanf("%lld %lf", &n, &step) == 2 && n > 0 ? bench(n, step) : 2;
    }
    if (rc != 0) return rc;
  }
  return 0;
}
