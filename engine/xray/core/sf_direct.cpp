#include "engine/xray/core/sf_kernels.hpp"

#include <cmath>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

// Element (i, j) from 0 of a column-major 3x3 matrix.
inline R8 cm(const R8* m, int i, int j) { return m[3 * j + i]; }

// The combined operator of NCS image n and crystal operator s: fractional
// position p = m x + t of an atom at orthogonal x.
void combined_operator(I8 n, const I8 (*op)[4], const R8* xrtr, R8 m[3][3], R8 t[3]) {
  R8 rf[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R8 v = 0.0;
      for (int k = 0; k < 3; ++k) v += static_cast<R8>(op[i][k]) * cm(xrtr, k, j);
      rf[i][j] = v;
    }
  const auto& nop = ncs1.NCSOP[n];
  for (int i = 0; i < 3; ++i) {
    R8 ti = static_cast<R8>(op[i][3]) / static_cast<R8>(SYMBASE);
    for (int j = 0; j < 3; ++j) {
      R8 v = 0.0;
      for (int k = 0; k < 3; ++k) v += rf[i][k] * nop[k + 1][j + 1];
      m[i][j] = v;
      ti += rf[i][j] * nop[j + 1][4];
    }
    t[i] = ti;
  }
}

}  // namespace

void xrdrct(const SfReflections& r, bool qdxyz, bool qdb, const SfAtoms& at, C8* f, SfGradients g,
            bool anomalous, bool skip_normal, const SfClasses& cl, const SfCrystal& x) {
  R8 start = 0.0;
  if (timer.timer > 0) vcpu(start);
  const I8 nncs = ncs2.NCSNX;
  const I8 count = at.last - at.first + 1;
  if (nncs >= 1 && count > 0) {
    std::vector<R8> px(count), py(count), pz(count);
    const I8* list = at.atoms + (at.first - 1);
    const I8* cls = at.classes + (at.first - 1);
    for (I8 n = 1; n <= nncs; ++n) {
      for (I8 s = 0; s < x.nsym; ++s) {
        R8 m[3][3], t[3];
        combined_operator(n, x.op[s], x.xrtr, m, t);
        for (I8 e = 0; e < count; ++e) {
          const I8 a = list[e];
          const R8 ax = coord.X[a], ay = coord.Y[a], az = coord.Z[a];
          px[e] = m[0][0] * ax + m[0][1] * ay + m[0][2] * az + t[0];
          py[e] = m[1][0] * ax + m[1][1] * ay + m[1][2] * az + t[1];
          pz[e] = m[2][0] * ax + m[2][1] * ay + m[2][2] * az + t[2];
        }
        for (I8 j = 0; j < r.n; ++j) {
          if (r.flags[j] == 0) continue;
          const R8 h = static_cast<R8>(r.h[j]), k = static_cast<R8>(r.k[j]), l = static_cast<R8>(r.l[j]);
          R8 s2 = 0.0;
          for (int i = 0; i < 3; ++i) {
            const R8 sg = h * cm(x.xrtr, 0, i) + k * cm(x.xrtr, 1, i) + l * cm(x.xrtr, 2, i);
            s2 += sg * sg;
          }
          s2 *= 0.25;
          R8 gv[3] = {0.0, 0.0, 0.0};
          if (qdxyz)
            for (int i = 0; i < 3; ++i) gv[i] = XTWOPI * (h * m[0][i] + k * m[1][i] + l * m[2][i]);
          const R8 dre = f[j].real(), dim = f[j].imag();
          R8 sre = 0.0, sim = 0.0;
          for (I8 e = 0; e < count; ++e) {
            const I8 a = list[e], c = cls[e] - 1;
            R8 fr = 0.0;
            if (!skip_normal) {
              for (int q = 0; q < 4; ++q) fr += cl.a[c][q] * std::exp(-cl.b[c][q] * s2);
              fr += cl.c[c] + cl.fp[c];
            }
            const R8 fi = anomalous ? cl.fdp[c] : 0.0;
            const R8 wexp = at.weight[a] * std::exp(-coord.B[a] * s2);
            const R8 tq = wexp * coord.Q[a];
            const R8 phi = XTWOPI * (h * px[e] + k * py[e] + l * pz[e]);
            const R8 cp = std::cos(phi), sp = std::sin(phi);
            const R8 cre = tq * (fr * cp - fi * sp), cim = tq * (fr * sp + fi * cp);
            if (qdxyz) {
              const R8 u = dim * cre - dre * cim;
              for (int i = 0; i < 3; ++i) g.slot[i][a] += gv[i] * u;
            } else if (qdb) {
              g.slot[3][a] -= s2 * (dre * cre + dim * cim);
              // c/Q without dividing, so that Q = 0 still has a derivative
              g.slot[4][a] += wexp * (dre * (fr * cp - fi * sp) + dim * (fr * sp + fi * cp));
              g.slot[0][a] += tq * (dre * cp + dim * sp);
              if (anomalous) g.slot[1][a] += tq * (dim * cp - dre * sp);
            } else {
              sre += cre;
              sim += cim;
            }
          }
          if (!qdxyz && !qdb) f[j] += C8(sre, sim);
        }
      }
    }
  }
  if (timer.timer > 0) {
    R8 now = 0.0;
    vcpu(now);
    outln(" XPRED: CPU-time:  direct structure factor calculation=" + fF(now - start, 10, 4));
  }
}

}  // namespace qvx
