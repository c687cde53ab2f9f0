// Runs the translation-search blocks on data read from standard input, for a
// comparison with numpy. Requests:
//   SHR prec n1 n2 n3 u1 u2 u3   then (m1/2)*m2*m3 complex cells (m1 = 2*((G1+3)/2),
//                                m2 = G2 + 1, m3 = G3); prints the N1*N2*N3 map values
//   SWEEP term herm fpart nsym g1 g2 g3 nref
//                                then nsym lines of 12 operator integers (rotation rows,
//                                translation) and nref lines "h k l sel fobs fc.re fc.im
//                                fp.re fp.im"; prints the multiplicities, then for each of
//                                the dense double, dense single and sparse kernels the
//                                (m1/2)*m2*m3 cells (m1 = 2*((G1+3)/2), m2 = G2, m3 = G3)
// One value (or re im pair) a line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/xray/search/tsearch_blocks.hpp"

using namespace qvx;

namespace {

void shr() {
  std::string prec;
  I8 n[3], u[3];
  std::cin >> prec >> n[0] >> n[1] >> n[2] >> u[0] >> u[1] >> u[2];
  const I8 g[3] = {n[0] * u[0], n[1] * u[1], n[2] * u[2]};
  const I8 m[3] = {2 * ((g[0] + 3) / 2), g[1] + 1, g[2]};
  const I8 cells = m[0] / 2 * m[1] * m[2];
  const bool single = prec == "SING";
  std::vector<R8> d(static_cast<std::size_t>(2 * cells));
  for (R8& x : d) std::cin >> x;
  std::vector<R4> space(static_cast<std::size_t>(4 * cells));
  R8* dd = reinterpret_cast<R8*>(space.data());
  for (I8 i = 0; i < 2 * cells; ++i) {
    if (single) {
      space[i] = static_cast<R4>(d[i]);
    } else {
      dd[i] = d[i];
    }
  }
  shrfft(n, m, g, u, single, 2, space.data(), space.data());
  for (I8 i = 0; i < n[0] * n[1] * n[2]; ++i) std::printf("%.9g\n", static_cast<double>(space[i]));
}

void sweep_request() {
  int term, herm, fpart;
  I8 nsym, g[3], nref;
  std::cin >> term >> herm >> fpart >> nsym >> g[0] >> g[1] >> g[2] >> nref;
  std::vector<I8> ops(192 * 12, 0);
  for (I8 j = 0; j < nsym; ++j) {
    for (I8 r = 0; r < 3; ++r)
      for (I8 c = 0; c < 3; ++c) std::cin >> ops[j + 192 * (r + 3 * c)];
    for (I8 r = 0; r < 3; ++r) std::cin >> ops[j + 192 * (r + 9)];
  }
  std::vector<I8> h(nref), k(nref), l(nref), sel(nref), mult(nref);
  std::vector<R8> fobs(nref), di(nref);
  std::vector<C8> fc(nref), fp(nref);
  for (I8 i = 0; i < nref; ++i) {
    R8 a, b, c, e;
    std::cin >> h[i] >> k[i] >> l[i] >> sel[i] >> fobs[i] >> a >> b >> c >> e;
    fc[i] = C8(a, b);
    fp[i] = C8(c, e);
  }
  ftsmult(nref, h.data(), k.data(), l.data(), mult.data(), sel.data(), herm, 192, ops.data(), nsym, false, 0);
  for (I8 m : mult) std::printf("%lld\n", static_cast<long long>(m));
  TsSums sums;
  ftssmh(mult.data(), fobs.data(), fp.data(), di.data(), nref, fpart, sums);
  I8 lo[3], hi[3], nfcg[3];
  dimh3d(nref, h.data(), k.data(), l.data(), sel.data(), herm, lo, hi, nfcg);
  std::vector<C8> fcg(static_cast<std::size_t>(nfcg[0] * nfcg[1] * nfcg[2]));
  fcgset(h.data(), k.data(), l.data(), fc.data(), sel.data(), nref, herm, nfcg, fcg.data());
  std::vector<I8> ih(nsym), ik(nsym), il(nsym);
  std::vector<C8> ftil(nsym);
  const TsSweep s{fcg.data(), nfcg, h.data(), k.data(), l.data(), mult.data(), di.data(), fp.data(), nref,
                  herm != 0, fpart != 0, ops.data(), 192, nsym, 24, ih.data(), ik.data(), il.data(), ftil.data()};
  const I8 m[3] = {2 * ((g[0] + 3) / 2), g[1], g[2]};
  const I8 cells = m[0] / 2 * m[1] * m[2];
  std::vector<C8> w(static_cast<std::size_t>(cells));
  std::vector<C4> w4(static_cast<std::size_t>(cells));
  void (*dense[3])(I8, I8, I8, const I8*, C8*, const TsSweep&) = {dftssw1, dftssw2, dftssw3};
  void (*single[3])(I8, I8, I8, const I8*, C4*, const TsSweep&) = {sftssw1, sftssw2, sftssw3};
  void (*sparse[3])(const I8*, I8, I8*, const TsSweep&) = {tslmsw1, tslmsw2, tslmsw3};
  dense[term - 1](m[0], m[1], m[2], g, w.data(), s);
  for (const C8& z : w) std::printf("%.17g %.17g\n", z.real(), z.imag());
  single[term - 1](m[0], m[1], m[2], g, w4.data(), s);
  for (const C4& z : w4) std::printf("%.9g %.9g\n", static_cast<double>(z.real()), static_cast<double>(z.imag()));
  std::vector<I8> rows(static_cast<std::size_t>(4 * (g[0] / 2) * g[1]), 0);
  sparse[term - 1](g, g[1], rows.data(), s);
  std::vector<C8> ws(static_cast<std::size_t>(cells));
  for (I8 i1 = 0; i1 < g[0] / 2; ++i1)
    for (I8 i2 = 0; i2 < g[1]; ++i2) {
      const I8* row = &rows[4 * (i1 * g[1] + i2)];
      for (I8 e = 0; e < row[ROW_COUNT]; ++e)
        ws[i1 + m[0] / 2 * (i2 + m[1] * hp<I8>(row[ROW_KEYS])[e])] = hp<C8>(row[ROW_VALUES])[e];
    }
  freizcf(g, g[1], rows.data());
  for (const C8& z : ws) std::printf("%.17g %.17g\n", z.real(), z.imag());
}

}  // namespace

int main() {
  inithp();
  std::string kind;
  while (std::cin >> kind) {
    if (kind == "SHR") {
      shr();
    } else if (kind == "SWEEP") {
      sweep_request();
    } else {
      std::fprintf(stderr, "unknown request %s\n", kind.c_str());
      return 2;
    }
  }
  return 0;
}
