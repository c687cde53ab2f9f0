#include "engine/xray/core/sf_kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/cos_sin.hpp"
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

// The list's scatterers gathered once, in list order: atom number, slot of
// the atom's class among the classes the list uses, and what the atom carries.
struct Scatterers {
  std::vector<I8> atom, kind;
  std::vector<I8> classes;  // class (from 0) of each slot
  std::vector<R8> weight, b, q;

  Scatterers(const SfAtoms& at, I8 count) : atom(count), kind(count), weight(count), b(count), q(count) {
    const I8* list = at.atoms + (at.first - 1);
    const I8* cls = at.classes + (at.first - 1);
    std::vector<I8> slot;
    for (I8 e = 0; e < count; ++e) {
      const I8 a = list[e], c = cls[e] - 1;
      if (c >= static_cast<I8>(slot.size())) slot.resize(c + 1, -1);
      if (slot[c] < 0) {
        slot[c] = static_cast<I8>(classes.size());
        classes.push_back(c);
      }
      atom[e] = a;
      kind[e] = slot[c];
      weight[e] = at.weight[a];
      b[e] = coord.B[a];
      q[e] = coord.Q[a];
    }
  }
  I8 size() const { return static_cast<I8>(atom.size()); }
};

// What one reflection gives each scatterer whatever the operator: the form
// factor of its class (evaluated once per class), f'', and weight exp(-B s^2)
// with and without the occupancy. The expressions are those of the sum term
// by term, so sharing them changes no bit of the result.
struct ReflectionTerms {
  R8 h = 0.0, k = 0.0, l = 0.0, s2 = 0.0;
  std::vector<R8> class_fr, class_fi;  // per class slot
  std::vector<R8> fr, fi, wexp, tq;    // per scatterer

  explicit ReflectionTerms(const Scatterers& sc)
      : class_fr(sc.classes.size()), class_fi(sc.classes.size()), fr(sc.size()), fi(sc.size()), wexp(sc.size()),
        tq(sc.size()) {}

  void set(const SfReflections& r, I8 j, const Scatterers& sc, const SfClasses& cl, const R8* xrtr, bool anomalous,
           bool skip_normal) {
    h = static_cast<R8>(r.h[j]), k = static_cast<R8>(r.k[j]), l = static_cast<R8>(r.l[j]);
    s2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      const R8 sg = h * cm(xrtr, 0, i) + k * cm(xrtr, 1, i) + l * cm(xrtr, 2, i);
      s2 += sg * sg;
    }
    s2 *= 0.25;
    for (std::size_t u = 0; u < sc.classes.size(); ++u) {
      const I8 c = sc.classes[u];
      R8 f0 = 0.0;
      if (!skip_normal) {
        for (int q = 0; q < 4; ++q) f0 += cl.a[c][q] * std::exp(-cl.b[c][q] * s2);
        f0 += cl.c[c] + cl.fp[c];
      }
      class_fr[u] = f0;
      class_fi[u] = anomalous ? cl.fdp[c] : 0.0;
    }
    for (I8 e = 0; e < sc.size(); ++e) {
      fr[e] = class_fr[sc.kind[e]];
      fi[e] = class_fi[sc.kind[e]];
      wexp[e] = sc.weight[e] * std::exp(-sc.b[e] * s2);
      tq[e] = wexp[e] * sc.q[e];
    }
  }
};

// Fractional positions of every scatterer under a run of operator pairs,
// pair after pair.
struct Images {
  I8 count, pairs = 0;
  std::vector<R8> x, y, z;
  std::vector<std::array<std::array<R8, 3>, 3>> m;  // per pair, for the coordinate gradient

  Images(I8 count, I8 room) : count(count), x(count * room), y(count * room), z(count * room), m(room) {}

  // Pair p (from 0) is NCS image p / NSYM + 1 under crystal operator p % NSYM.
  void fill(I8 first_pair, I8 npairs, const Scatterers& sc, const SfCrystal& cr) {
    pairs = npairs;
    for (I8 o = 0; o < npairs; ++o) {
      const I8 pair = first_pair + o;
      R8 mm[3][3], t[3];
      combined_operator(pair / cr.nsym + 1, cr.op[pair % cr.nsym], cr.xrtr, mm, t);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[o][i][j] = mm[i][j];
      R8 *px = &x[o * count], *py = &y[o * count], *pz = &z[o * count];
      for (I8 e = 0; e < count; ++e) {
        const I8 a = sc.atom[e];
        const R8 ax = coord.X[a], ay = coord.Y[a], az = coord.Z[a];
        px[e] = mm[0][0] * ax + mm[0][1] * ay + mm[0][2] * az + t[0];
        py[e] = mm[1][0] * ax + mm[1][1] * ay + mm[1][2] * az + t[1];
        pz[e] = mm[2][0] * ax + mm[2][1] * ay + mm[2][2] * az + t[2];
      }
    }
  }
};

// cos and sin of the phase of each scatterer of one image, and the terms
// tq (f + i f'') e^{i phi} of the sum, each in a loop that vectorises.
struct Phases {
  std::vector<R8> phi, c, s, re, im;
  explicit Phases(I8 count) : phi(count), c(count), s(count), re(count), im(count) {}

  void set(const Images& images, I8 o, const ReflectionTerms& rt) {
    const I8 n = images.count;
    const R8 *px = &images.x[o * n], *py = &images.y[o * n], *pz = &images.z[o * n];
    const R8 h = rt.h, k = rt.k, l = rt.l;
    R8* p = phi.data();
    for (I8 e = 0; e < n; ++e) p[e] = XTWOPI * (h * px[e] + k * py[e] + l * pz[e]);
    cos_sin(p, c.data(), s.data(), n);
  }

  void terms(const ReflectionTerms& rt) {
    const R8 *cp = c.data(), *sp = s.data(), *fr = rt.fr.data(), *fi = rt.fi.data(), *tq = rt.tq.data();
    R8 *r = re.data(), *i = im.data();
    for (std::size_t e = 0; e < c.size(); ++e) {
      r[e] = tq[e] * (fr[e] * cp[e] - fi[e] * sp[e]);
      i[e] = tq[e] * (fr[e] * sp[e] + fi[e] * cp[e]);
    }
  }
};

// The sum over the scatterers of one image, in list order.
C8 image_sum(Phases& ph, const ReflectionTerms& rt) {
  ph.terms(rt);
  R8 sre = 0.0, sim = 0.0;
  for (std::size_t e = 0; e < ph.re.size(); ++e) {
    sre += ph.re[e];
    sim += ph.im[e];
  }
  return C8(sre, sim);
}

// The derivative of the target through one image's terms, added per atom.
void image_gradient(const Images& im, I8 o, const Phases& ph, const ReflectionTerms& rt, const Scatterers& sc,
                    C8 d, bool qdxyz, bool anomalous, SfGradients g) {
  const R8 dre = d.real(), dim = d.imag();
  R8 gv[3] = {0.0, 0.0, 0.0};
  if (qdxyz)
    for (int i = 0; i < 3; ++i) gv[i] = XTWOPI * (rt.h * im.m[o][0][i] + rt.k * im.m[o][1][i] + rt.l * im.m[o][2][i]);
  for (I8 e = 0; e < im.count; ++e) {
    const I8 a = sc.atom[e];
    const R8 fr = rt.fr[e], fi = rt.fi[e], tq = rt.tq[e];
    const R8 cp = ph.c[e], sp = ph.s[e];
    const R8 cre = tq * (fr * cp - fi * sp), cim = tq * (fr * sp + fi * cp);
    if (qdxyz) {
      const R8 u = dim * cre - dre * cim;
      for (int i = 0; i < 3; ++i) g.slot[i][a] += gv[i] * u;
    } else {
      g.slot[3][a] -= rt.s2 * (dre * cre + dim * cim);
      // c/Q without dividing, so that Q = 0 still has a derivative
      g.slot[4][a] += rt.wexp[e] * (dre * (fr * cp - fi * sp) + dim * (fr * sp + fi * cp));
      g.slot[0][a] += tq * (dre * cp + dim * sp);
      if (anomalous) g.slot[1][a] += tq * (dim * cp - dre * sp);
    }
  }
}

// Atom images held at once; bounds the position buffers (24 bytes an image)
// while sharing each reflection's terms among many operator pairs.
constexpr I8 IMAGE_CHUNK = 1 << 16;

}  // namespace

// Structure factors take the operator pairs in runs: for each reflection the
// terms shared by all pairs are made once, and each pair's sum is added to F
// in pair order, as pair after pair would. A gradient is accumulated per atom
// over pairs, then reflections; one pair a run keeps that order.
void xrdrct(const SfReflections& r, bool qdxyz, bool qdb, const SfAtoms& at, C8* f, SfGradients g,
            bool anomalous, bool skip_normal, const SfClasses& cl, const SfCrystal& x) {
  R8 start = 0.0;
  if (timer.timer > 0) vcpu(start);
  const I8 nncs = ncs2.NCSNX;
  const I8 count = at.last - at.first + 1;
  if (nncs >= 1 && count > 0) {
    const Scatterers sc(at, count);
    ReflectionTerms rt(sc);
    const bool derivs = qdxyz || qdb;
    const I8 npairs = nncs * x.nsym;
    const I8 run = derivs ? 1 : std::clamp<I8>(IMAGE_CHUNK / count, 1, npairs);
    Images im(count, run);
    Phases ph(count);
    for (I8 first = 0; first < npairs; first += run) {
      im.fill(first, std::min(run, npairs - first), sc, x);
      for (I8 j = 0; j < r.n; ++j) {
        if (r.flags[j] == 0) continue;
        rt.set(r, j, sc, cl, x.xrtr, anomalous, skip_normal);
        for (I8 o = 0; o < im.pairs; ++o) {
          ph.set(im, o, rt);
          if (derivs) image_gradient(im, o, ph, rt, sc, f[j], qdxyz, anomalous, g);
          else f[j] += image_sum(ph, rt);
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
