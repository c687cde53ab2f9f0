// Reads cells (a b c alpha beta gamma per line) from standard input and
// writes, per cell, "OK" and the volume, a*, b*, c*, XRINTR and XRTR (both
// row by row), or "REFUSED".
#include <cstdio>

#include "engine/structure/cell.hpp"

int main() {
  qvx::R8 cell[9];
  while (std::scanf("%lf %lf %lf %lf %lf %lf", &cell[0], &cell[1], &cell[2], &cell[3], &cell[4],
                    &cell[5]) == 6) {
    qvx::R8 xrtr[9], xrintr[9], volume = 0.0;
    if (!qvx::xrfrac_calc(cell, xrtr, xrintr, volume)) {
      std::puts("REFUSED");
      continue;
    }
    std::printf("OK %.17g %.17g %.17g %.17g", volume, cell[6], cell[7], cell[8]);
    for (const qvx::R8* m : {xrintr, xrtr})
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) std::printf(" %.17g", m[i + 3 * j]);
    std::puts("");
  }
  return 0;
}
