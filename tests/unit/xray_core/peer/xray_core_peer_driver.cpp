// Answers one request per input line:
//   SSQ a b c alpha beta gamma h k l -> 1/d^2 of (h, k, l) from the cell's
//                                       fractionalisation matrix, or "REFUSED"
//   PHASE re im                      -> amplitude and phase
//   BINS n low high                  -> the n+1 bin limits (1/d^2) between the
//                                       two limits given as 1/d
#include <cstdio>
#include <cstring>

#include "engine/structure/cell.hpp"
#include "engine/xray/core/bins.hpp"
#include "engine/xray/core/database.hpp"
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
    } else if (std::strcmp(kind, "BINS") == 0) {
      long long n = 0;
      if (std::scanf("%lld %lf %lf", &n, &qvx::dxcryst.binres_low, &qvx::dxcryst.binres_high) != 3) return 2;
      if (n < 1 || n > qvx::MAXBIN) return 2;
      qvx::ixcryst.bin_count = n;
      qvx::ixcryst.bin_mode = 1;
      qvx::xmakebin();
      for (long long i = 0; i <= n; ++i) std::printf("%.17g%c", qvx::dxcryst.bin_shell[i], i == n ? '\n' : ' ');
    } else {
      return 2;
    }
  }
  return 0;
}
