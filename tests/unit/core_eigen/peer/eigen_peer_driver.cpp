// Reads symmetric matrices from standard input and writes their eigenvalues
// and eigenvectors, for an independent check of the solvers.
//
// Input, repeated until end of file: a mode letter ("d" for diagsq, "g" for
// giveis), N, NEV (ignored for "d"), then the N*N elements column by column.
// Output per matrix: "IERR k", the N eigenvalues, then NEV vectors of N
// elements each, one number per line.
#include <cstdio>
#include <vector>

#include "engine/core/eigen.hpp"

int main() {
  using qvx::I8;
  using qvx::R8;
  char mode = 0;
  long long n = 0, nev = 0;
  while (std::scanf(" %c %lld %lld", &mode, &n, &nev) == 3) {
    if (n < 1) return 2;
    if (mode == 'd') nev = n;
    std::vector<R8> a(static_cast<std::size_t>(n * n));
    for (R8& x : a)
      if (std::scanf("%lf", &x) != 1) return 2;
    std::vector<R8> root(static_cast<std::size_t>(n), 0.0);
    std::vector<R8> vect(static_cast<std::size_t>(n * (nev > 0 ? nev : 1)), 0.0);
    I8 ierr = 0;
    if (mode == 'd') {
      qvx::diagsq(n, n, a.data(), vect.data(), root.data());
    } else {
      std::vector<R8> packed(static_cast<std::size_t>(n * (n + 1) / 2));
      std::vector<R8> work(static_cast<std::size_t>(8 * n));
      std::vector<I8> iwork(static_cast<std::size_t>(n));
      qvx::csqltr(n, n, a.data(), packed.data());
      qvx::giveis(n, nev, n, packed.data(), work.data(), iwork.data(), root.data(),
                  vect.data(), ierr);
    }
    std::printf("IERR %lld\n", static_cast<long long>(ierr));
    for (R8 r : root) std::printf("%.17g\n", r);
    for (I8 k = 0; k < n * nev; ++k) std::printf("%.17g\n", vect[static_cast<std::size_t>(k)]);
  }
  return 0;
}
