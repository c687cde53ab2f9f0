// Answers one request per input line:
//   SSQ a b c alpha beta gamma h k l -> 1/d^2 of (h, k, l) from the cell's
//                                       fractionalisation matrix, or "REFUSED"
//   PHASE re im                      -> amplitude and phase
#include <cstdio>
#include <cstring>

#include "engine/structure/cell.hpp"
#include "engine/xray/core/xutils.hpp"

int main() {
  char kind[8];
  while (std::scanf("%7s", kind) == 1) {
    if (std::strcmp(kind, "SSQ") == 0) {
      qvx::R8 cell[9] = {}, xrtr[9], xrintr[9], volume = 0.0;
      long long h = 0, k = 0, l = 0;
      for (int i = 0; i < 6; ++i)
        if (std::scanf("%lf", &cell[i]) != 1) return 2;
      if (std::scanf("%lld %lld %lld", &h, &k, &l) != 3) return 2;
      if (!qvx::xrfrac_calc(cell, xrtr, xrintr, volume)) {
        std::puts("REFUSED");
        continue;
      }
      qvx::R8 s2 = 0.0;
      qvx::xrssq(h, k, l, s2, xrtr);
      std::printf("%.17g\n", s2);
    } else if (std::strcmp(kind, "PHASE") == 0) {
      double re = 0, im = 0;
      if (std::scanf("%lf %lf", &re, &im) != 2) return 2;
      qvx::R8 a = 0, p = 0;
      qvx::xphase(qvx::C8(re, im), a, p);
      std::printf("%.17g %.17g\n", a, p);
    } else {
      return 2;
    }
  }
  return 0;
}
