// Structure factors of one crystal read from standard input:
//   a b c alpha beta gamma
//   nsym, then nsym operators of 12 integers (rows of rotation | translation in 1/24)
//   nncs, then nncs strict NCS operators beyond the identity (rows of rotation | translation)
//   natom, then per atom: x y z B Q weight f' f'' scale (form factor: scale times carbon's)
//   nref, then h k l per reflection
//   the method: DIRECT, or FFT with the resolution (exponential table on)
//   and optionally GRID and ELIMit, and after them BSCAle
// Writes "re im" per reflection, after the FFT's grid line.
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/energy/ncs.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "tests/unit/xray_core/sf_model.hpp"

int main() {
  double p[6];
  for (double& v : p)
    if (std::scanf("%lf", &v) != 1) return 2;
  qvx_test::SfModel m(p[0], p[1], p[2], p[3], p[4], p[5]);
  m.ops.clear();
  long long n = 0;
  if (std::scanf("%lld", &n) != 1 || n < 1 || n > qvx::XRMSYM) return 2;
  for (long long s = 0; s < n; ++s) {
    std::array<std::array<qvx::I8, 4>, 3> op{};
    for (auto& row : op)
      for (auto& v : row) {
        long long x = 0;
        if (std::scanf("%lld", &x) != 1) return 2;
        v = x;
      }
    m.add_op(op);
  }
  // the identity alone, as after start-up
  qvx::ncs2.NCSNX = qvx::ncs2.NCSNREL = 1;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) qvx::ncs1.NCSOP[1][i][j] = i == j ? 1.0 : 0.0;
  if (std::scanf("%lld", &n) != 1 || n < 0 || n >= qvx::MNCSYM) return 2;
  for (long long o = 0; o < n; ++o) {
    double r[3][3], t[3];
    for (int i = 0; i < 3; ++i) {
      if (std::scanf("%lf %lf %lf %lf", &r[i][0], &r[i][1], &r[i][2], &t[i]) != 4) return 2;
    }
    qvx_test::add_ncs(r, t);
  }
  if (std::scanf("%lld", &n) != 1 || n < 1 || n > qvx::MAXA) return 2;
  for (long long a = 0; a < n; ++a) {
    double v[9];
    for (double& x : v)
      if (std::scanf("%lf", &x) != 1) return 2;
    m.add_atom(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
  }
  if (std::scanf("%lld", &n) != 1 || n < 1) return 2;
  for (long long j = 0; j < n; ++j) {
    long long h = 0, k = 0, l = 0;
    if (std::scanf("%lld %lld %lld", &h, &k, &l) != 3) return 2;
    m.h.push_back(h), m.k.push_back(k), m.l.push_back(l), m.flags.push_back(1);
  }
  char method[16];
  if (std::scanf("%15s", method) != 1) return 2;
  std::vector<qvx::C8> f(m.h.size(), qvx::C8(0, 0));
  if (std::strcmp(method, "DIRECT") == 0) {
    qvx::xrdrct(m.refl(), false, false, m.list(), f.data(), {}, true, false, m.tables(), m.crystal());
  } else if (std::strcmp(method, "FFT") == 0) {
    double dmin = 0, grid = 0, elimit = 0;
    if (std::scanf("%lf", &dmin) != 1) return 2;
    if (std::scanf("%lf %lf", &grid, &elimit) == 2) qvx::coxfft.grid = grid, qvx::coxfft.elimit = elimit;
    double bscale = 0;
    if (std::scanf("%lf", &bscale) == 1) qvx::coxfft.bscale = bscale;
    if (!qvx::xfftup(m.refl(), false, false, m.list(), f.data(), {}, true, m.tables(), m.crystal(), dmin)) return 1;
  } else {
    return 2;
  }
  for (const qvx::C8& v : f) std::printf("%.17g %.17g\n", v.real(), v.imag());
  return 0;
}
