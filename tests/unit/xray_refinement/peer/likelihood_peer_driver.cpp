// Evaluates the likelihood special functions and amplitude targets for lines
// read from standard input, one result line each (17 significant digits):
//   series name x a b (P and Q of anarg, aparg, cnarg or cparg) | chus a b z | cheval j x | besei0 x | derfc x | similar x | logi0 x
//   ml type mult nsym hermitian fo so re im d sd
//   bench n
// where ml prints MLF, Re and Im of DMLF, MLFF and MLVF through the
// evaluator's stack entries, and bench times MLF and DMLF over one block of
// n made-up reflections (seconds of each to standard output).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/xray/refinement/bessel.hpp"
#include "engine/xray/refinement/likelihood.hpp"
#include "engine/xray/refinement/rice_series.hpp"
#include "engine/xray/refinement/special.hpp"
#include "engine/xray/refinement/tricomi.hpp"

namespace {

using namespace qvx;

// One stack entry over a block of one reflection.
C8 entry(void (*op)(I8&, I8, C8*, I8, const XdoReflContext&), const C8 (&args)[5], const XdoReflContext& ctx) {
  C8 v[5];
  for (int i = 0; i < 5; ++i) v[i] = args[i];
  I8 sp = 5;
  op(sp, 5, v, 1, ctx);
  return sp == 1 ? v[0] : C8(-1e300, -1e300);
}

// The stack of one block of n reflections: Fo, so, Fc, D, sigma.
void fill(std::vector<C8>& v, I8 n) {
  for (I8 i = 0; i < n; ++i) {
    const R8 t = static_cast<R8>(i);
    v[i] = 5.0 + std::fmod(t * 0.37, 20.0);
    v[i + n] = 1.0;
    v[i + 2 * n] = std::polar(std::fmod(t * 0.61, 25.0), t);
    v[i + 3 * n] = 0.9;
    v[i + 4 * n] = 0.5 + std::fmod(t * 0.13, 3.0);
  }
}

int bench(I8 n) {
  std::vector<I8> type(n), mult(n, 2), list(n);
  for (I8 i = 0; i < n; ++i) type[i] = i % 5 == 0 ? -1 : 1, list[i] = i + 1;
  const XdoReflContext ctx{type.data(), mult.data(), 1, true, list.data()};
  std::vector<C8> v(static_cast<std::size_t>(5 * n));
  for (auto op : {xdomlf, xdodmlf}) {
    fill(v, n);
    I8 sp = 5;
    const auto t0 = std::chrono::steady_clock::now();
    op(sp, 5, v.data(), n, ctx);
    std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return 0;
}

}  // namespace

int main() {
  cheini();
  char name[16];
  while (std::scanf("%15s", name) == 1) {
    double x = 0;
    if (std::strcmp(name, "bench") == 0) {
      long long n = 0;
      return std::scanf("%lld", &n) == 1 && n > 0 ? bench(n) : 2;
    }
    if (std::strcmp(name, "ml") == 0) {
      long long type, mult, nsym, herm;
      double fo, so, re, im, d, sd;
      if (std::scanf("%lld %lld %lld %lld %lf %lf %lf %lf %lf %lf", &type, &mult, &nsym, &herm, &fo, &so, &re, &im,
                     &d, &sd) != 10)
        return 2;
      const I8 t = type, m = mult, one = 1;
      const XdoReflContext ctx{&t, &m, nsym, herm != 0, &one};
      const C8 args[5] = {fo, so, C8(re, im), d, sd};
      const C8 g = entry(xdodmlf, args, ctx);
      std::printf("%.17g %.17g %.17g %.17g %.17g\n", entry(xdomlf, args, ctx).real(), g.real(), g.imag(),
                  entry(xdomlff, args, ctx).real(), entry(xdomlvf, args, ctx).real());
      continue;
    }
    if (std::strcmp(name, "series") == 0) {
      char which[16];
      double a, b;
      if (std::scanf("%15s %lf %lf %lf", which, &x, &a, &b) != 4) return 2;
      R8 P = 0, Q = 0;
      if (std::strcmp(which, "anarg") == 0) anarg(x, a, b, P, Q);
      else if (std::strcmp(which, "aparg") == 0) aparg(x, a, b, P, Q);
      else if (std::strcmp(which, "cnarg") == 0) cnarg(x, a, b, P, Q);
      else if (std::strcmp(which, "cparg") == 0) cparg(x, a, b, P, Q);
      else return 2;
      std::printf("%.17g %.17g\n", P, Q);
      continue;
    }
    if (std::strcmp(name, "chus") == 0) {
      double a, b, z;
      if (std::scanf("%lf %lf %lf", &a, &b, &z) != 3) return 2;
      std::printf("%.17g\n", chus(a, b, z));
      continue;
    }
    if (std::strcmp(name, "cheval") == 0) {
      long long j;
      if (std::scanf("%lld %lf", &j, &x) != 2 || j < 1 || j > 8) return 2;
      std::printf("%.17g\n", cheval(chebyshev.iche[j - 1], chebyshev.rche[j - 1], che_table(j), x));
      continue;
    }
    if (std::scanf("%lf", &x) != 1) return 2;
    R8 r = 0;
    if (std::strcmp(name, "besei0") == 0) r = besei0(x);
    else if (std::strcmp(name, "derfc") == 0) r = derfc(x);
    else if (std::strcmp(name, "similar") == 0) r = similar(x);
    else if (std::strcmp(name, "logi0") == 0) r = logi0(x);
    else return 2;
    std::printf("%.17g\n", r);
  }
  return 0;
}
