#pragma once
// A small crystal for the structure-factor kernels: a cell, crystal
// operators, atoms with one form-factor class each (written into the main
// coordinate set) and the reflections to a resolution.
#include <array>
#include <cmath>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/sf_kernels.hpp"

namespace qvx_test {

using qvx::C8;
using qvx::I8;
using qvx::R8;

// Carbon-like coefficients.
inline constexpr R8 CA[4] = {2.31, 1.02, 1.5886, 0.865};
inline constexpr R8 CB[4] = {20.8439, 10.2075, 0.5687, 51.6512};
inline constexpr R8 CC = 0.2156;

struct SfModel {
  R8 cell[9] = {};
  R8 xrtr[9] = {}, xrintr[9] = {};
  R8 volume = 0.0;
  std::vector<std::array<std::array<I8, 4>, 3>> ops;
  std::vector<I8> h, k, l, flags;
  std::vector<I8> atoms, classes;
  std::vector<R8> weight{0.0};  // by atom number
  std::vector<std::array<R8, 4>> a, b;
  std::vector<R8> c, fp, fdp;

  explicit SfModel(R8 ca, R8 cb, R8 cc, R8 al = 90, R8 be = 90, R8 ga = 90) {
    R8 p[9] = {ca, cb, cc, al, be, ga, 0, 0, 0};
    qvx::xrfrac_calc(p, xrtr, xrintr, volume);
    for (int i = 0; i < 9; ++i) cell[i] = p[i];
    add_op({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}});
  }
  void add_op(std::array<std::array<I8, 4>, 3> op) { ops.push_back(op); }

  // An atom at orthogonal (x, y, z) with its own class.
  void add_atom(R8 x, R8 y, R8 z, R8 bf, R8 q, R8 w = 1.0, R8 f1 = 0.0, R8 f2 = 0.0, R8 scale = 1.0) {
    const I8 n = static_cast<I8>(atoms.size()) + 1;
    qvx::coord.X[n] = x, qvx::coord.Y[n] = y, qvx::coord.Z[n] = z;
    qvx::coord.B[n] = bf, qvx::coord.Q[n] = q;
    qvx::imtf.NATOM = n;
    atoms.push_back(n);
    classes.push_back(n);
    weight.push_back(w);
    a.push_back({CA[0] * scale, CA[1] * scale, CA[2] * scale, CA[3] * scale});
    b.push_back({CB[0], CB[1], CB[2], CB[3]});
    c.push_back(CC * scale);
    fp.push_back(f1);
    fdp.push_back(f2);
  }

  R8 ssq(I8 hh, I8 kk, I8 ll) const {
    R8 s2 = 0.0;
    for (int j = 0; j < 3; ++j) {
      const R8 s = hh * xrtr[3 * j] + kk * xrtr[3 * j + 1] + ll * xrtr[3 * j + 2];
      s2 += s * s;
    }
    return s2;
  }
  // Every (h, k, l) but 0 with d >= dmin; half of them (l >= 0) when half.
  void reflections(R8 dmin, bool half = false) {
    const I8 hm = static_cast<I8>(cell[0] / dmin) + 1, km = static_cast<I8>(cell[1] / dmin) + 1,
             lm = static_cast<I8>(cell[2] / dmin) + 1;
    for (I8 hh = -hm; hh <= hm; ++hh)
      for (I8 kk = -km; kk <= km; ++kk)
        for (I8 ll = half ? 0 : -lm; ll <= lm; ++ll) {
          if ((hh == 0 && kk == 0 && ll == 0) || ssq(hh, kk, ll) > 1.0 / (dmin * dmin)) continue;
          h.push_back(hh), k.push_back(kk), l.push_back(ll), flags.push_back(1);
        }
  }

  qvx::SfReflections refl() const { return {static_cast<I8>(h.size()), h.data(), k.data(), l.data(), flags.data()}; }
  qvx::SfAtoms list() const {
    return {1, static_cast<I8>(atoms.size()), atoms.data(), classes.data(), weight.data()};
  }
  qvx::SfClasses tables() const {
    return {reinterpret_cast<const R8(*)[4]>(a.data()), reinterpret_cast<const R8(*)[4]>(b.data()), c.data(),
            fp.data(), fdp.data()};
  }
  qvx::SfCrystal crystal() const {
    return {static_cast<I8>(ops.size()), reinterpret_cast<const I8(*)[3][4]>(ops.data()), cell, xrtr, xrintr,
            volume};
  }
  // Form factor of class e (from 0) at s^2 = 1/d^2, without B.
  R8 f0(std::size_t e, R8 s2) const {
    R8 v = c[e] + fp[e];
    for (int j = 0; j < 4; ++j) v += a[e][j] * std::exp(-b[e][j] * s2 / 4);
    return v;
  }
};

// A strict NCS operator beyond the identity: rotation rows r, translation t.
inline void add_ncs(const R8 r[3][3], const R8 t[3]) {
  const I8 n = ++qvx::ncs2.NCSNREL;
  ++qvx::ncs2.NCSNX;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) qvx::ncs1.NCSOP[n][i + 1][j + 1] = r[i][j];
    qvx::ncs1.NCSOP[n][i + 1][4] = t[i];
  }
}

}  // namespace qvx_test
