// Answers one request per input line, for independent checks of the rotation
// conventions and the unit-cell matrices:
//   CELL a b c alpha beta gamma -> "OK" volume a* b* c* XRINTR XRTR (rows), or "REFUSED"
//   EULE|LATT|SPHE t1 t2 t3     -> the matrix (rows)
//   AXIS x y z kappa            -> psi phi and the matrix (rows)
//   QUAT q0 q1 q2 q3            -> the matrix (rows)
//   DECO conv u11 u12 ... u33   -> t1 t2 t3, the axis and the quaternion of
//                                  the matrix given by rows, then "OK" or "BAD"
#include <cstdio>
#include <cstring>

#include "engine/structure/cell.hpp"
#include "engine/structure/rotations.hpp"

namespace {

using qvx::R8;

void print_rows(const R8* u) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) std::printf(" %.17g", qvx::m3(u, i, j));
}

}  // namespace

int main() {
  char kind[8];
  while (std::scanf("%7s", kind) == 1) {
    R8 u[9] = {}, q[4] = {}, axis[3] = {}, t1 = 0, t2 = 0, t3 = 0;
    if (std::strcmp(kind, "CELL") == 0) {
      R8 cell[9] = {}, xrtr[9], xrintr[9], volume = 0.0;
      for (int k = 0; k < 6; ++k)
        if (std::scanf("%lf", &cell[k]) != 1) return 2;
      if (!qvx::xrfrac_calc(cell, xrtr, xrintr, volume)) {
        std::puts("REFUSED");
        continue;
      }
      std::printf("OK %.17g %.17g %.17g %.17g", volume, cell[6], cell[7], cell[8]);
      print_rows(xrintr);
      print_rows(xrtr);
    } else if (std::strcmp(kind, "DECO") == 0) {
      char conv[8];
      if (std::scanf("%7s", conv) != 1) return 2;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          if (std::scanf("%lf", &qvx::m3(u, i, j)) != 1) return 2;
      R8 rebuilt[9];
      const qvx::MatrotFindings f = qvx::matrot_calc(u, t1, t2, t3, q, axis, conv, rebuilt);
      std::printf("%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %s", t1, t2, t3,
                  axis[0], axis[1], axis[2], q[0], q[1], q[2], q[3],
                  f.not_unitary || f.no_quaternion || f.inconsistent ? "BAD" : "OK");
    } else {
      if (std::strcmp(kind, "AXIS") == 0) {
        if (std::scanf("%lf %lf %lf %lf", &axis[0], &axis[1], &axis[2], &t3) != 4) return 2;
      } else if (std::strcmp(kind, "QUAT") == 0) {
        if (std::scanf("%lf %lf %lf %lf", &q[0], &q[1], &q[2], &q[3]) != 4) return 2;
      } else if (std::scanf("%lf %lf %lf", &t1, &t2, &t3) != 3) {
        return 2;
      }
      if (!qvx::rotmat_calc(u, t1, t2, t3, q, axis, kind)) std::printf("ZERO ");
      if (std::strcmp(kind, "AXIS") == 0) std::printf("%.17g %.17g", t1, t2);
      print_rows(u);
    }
    std::puts("");
  }
  return 0;
}
