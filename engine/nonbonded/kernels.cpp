#include "engine/nonbonded/kernels.hpp"

#include <algorithm>
#include <cmath>

#include "engine/energy/param.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/structure/images.hpp"
#include "engine/structure/store.hpp"

// g++ on x86-64 can clone a template for AVX2 and FMA; other compilers get the baseline copy only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PAIR_LOOP_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define PAIR_LOOP_CLONES
#endif

namespace qvx {

namespace {

// Per-call constants.
struct Consts {
  R8 c2on, c2off, kswitch;  // switch in r^2: sw = (c2off - ru)^2 (c2off - ru - 3 (c2on - ru)) K
  R8 ctofnb, inv_ctofnb, b, rb1;  // force shift: R, 1/R, exponent, R^(b+1)
};

Consts constants() {
  Consts c{};
  c.c2on = nbnd.CTONNB * nbnd.CTONNB;
  c.c2off = nbnd.CTOFNB * nbnd.CTOFNB;
  const R8 span = c.c2off - c.c2on;
  c.kswitch = span != 0.0 ? 1.0 / (span * span * span) : 0.0;
  c.ctofnb = nbnd.CTOFNB;
  c.inv_ctofnb = nbnd.CTOFNB != 0.0 ? 1.0 / nbnd.CTOFNB : 0.0;
  c.b = nbnd.BSHFO;
  c.rb1 = std::pow(nbnd.CTOFNB, nbnd.BSHFO + 1.0);
  return c;
}

// Energies of one pair and its force factor DF (gradient of i = DF d).
struct PairOut {
  R8 ev, ee, df;
};

template <NbKernel K>
inline PairOut pair(const Consts& c, R8 r2, R8 inh2, R8 a, R8 b, R8 qq, R8 wv1, R8 we1) {
  const R8 s = std::max(r2, inh2);
  const R8 t2 = 1.0 / s, t6 = t2 * t2 * t2;
  const R8 e0 = a * t6 * t6 - b * t6;
  const R8 r = std::sqrt(s);
  if constexpr (K == NbKernel::trunc) {
    const R8 eel = qq / r;
    return {e0, eel, 6.0 * wv1 * t2 * (b * t6 - 2.0 * a * t6 * t6) - we1 * t2 * eel};
  } else {
    const R8 ru = std::min(std::max(s, c.c2on), c.c2off);
    const R8 sw = (c.c2off - ru) * (c.c2off - ru) * (c.c2off - ru - 3.0 * (c.c2on - ru)) * c.kswitch;
    const R8 dsw = 12.0 * c.kswitch * (c.c2off - ru) * (c.c2on - ru);
    const R8 ev = sw * e0;
    const R8 dfv = wv1 * (dsw * e0 - 6.0 * t2 * (2.0 * a * t6 * t6 - b * t6) * sw);
    R8 eel, dfe;
    if constexpr (K == NbKernel::shift) {
      const R8 h = std::max(0.0, 1.0 - s / c.c2off);
      const R8 e = qq * h / r;
      eel = h * e;
      dfe = -we1 * (e * 4.0 / c.c2off + eel * t2);
    } else if constexpr (K == NbKernel::fshift1) {
      const R8 g = std::max(0.0, 1.0 - r * c.inv_ctofnb);
      const R8 e = qq * g / r;
      eel = g * e;
      dfe = -we1 * (e * (2.0 * c.inv_ctofnb) / r + eel * t2);
    } else if constexpr (K == NbKernel::fshift4 || K == NbKernel::fshiftb) {
      // m is 1 within R and 0 beyond: the truncated integer part of 2 - r/R.
      const R8 m = std::max(0.0, std::trunc(2.0 - r * c.inv_ctofnb));
      const R8 inv_r = 1.0 / r;
      const R8 rb = K == NbKernel::fshift4 ? s * s : std::pow(s, 0.5 * c.b);
      const R8 rbm2 = K == NbKernel::fshift4 ? 4.0 * s / c.b : std::pow(s, 0.5 * (c.b - 2.0));
      eel = m * qq * (inv_r + rb / (c.b * c.rb1) - (c.b + 1.0) / (c.b * c.ctofnb));
      dfe = we1 * m * qq * (rbm2 / c.rb1 - inv_r * inv_r * inv_r);
    } else {  // rdie
      const R8 e = qq * t2;
      eel = e * sw;
      dfe = we1 * (e * dsw - 2.0 * t2 * eel);
    }
    return {ev, eel, dfv + dfe};
  }
}

// The pair loop: per-pair results written in place (energies over A and B,
// forces over the displacements), so that it runs without reductions on
// distinct arrays and vectorises; a second copy for processors with AVX2 and
// FMA is chosen at load time.
template <NbKernel K>
PAIR_LOOP_CLONES void pairs(const Consts& c, I8 n, R8 qc, R8 wv1, R8 we1, const R8* __restrict q, R8* __restrict a,
           R8* __restrict b, const R8* __restrict inh2, R8* __restrict dx, R8* __restrict dy, R8* __restrict dz) {
  for (I8 k = 0; k < n; ++k) {
    const R8 x = dx[k], y = dy[k], z = dz[k];
    const PairOut p = pair<K>(c, x * x + y * y + z * z, inh2[k], a[k], b[k], qc * q[k], wv1, we1);
    a[k] = p.ev;
    b[k] = p.ee;
    dx[k] = p.df * x;
    dy[k] = p.df * y;
    dz[k] = p.df * z;
  }
}

template <NbKernel K>
void walk(NbAccum acc, const NbListArgs& l, const NbWork& w) {
  const Consts c = constants();
  const R8 c332 = 332.0636 / nbnd.EPS;
  const R8 inhibit = nbnd.INHIBIT;
  const R8* rot = nbnd.IMROT;
  R8* gx = deriv.DX;
  R8* gy = deriv.DY;
  R8* gz = deriv.DZ;
  for (I8 i = 1; i <= l.natom; ++i) {
    const I8 n = l.counts[i - 1];
    if (n <= 0) continue;
    if (!getnb(n, w.partner, *l.list)) return;
    // Column t_i of each pair table: entry (t_j, t_i) is element t_j of it.
    const I8 col = ljx(1, l.types[i]) - 1;
    const R8 *ta = l.a + col, *tb = l.b + col, *tr = l.rmin + col;
    for (I8 k = 0; k < n; ++k) {
      const I8 tj = l.types[w.partner[k]];
      w.q[k] = l.charge[w.partner[k]];
      w.a[k] = ta[tj];
      w.b[k] = tb[tj];
      const R8 f = inhibit * tr[tj];
      w.inh2[k] = f * f;
    }
    // An atom paired with its own crystal image: that pair counts half.
    if (w.partner[0] == i) {
      w.a[0] *= 0.5;
      w.b[0] *= 0.5;
      w.q[0] *= 0.5;
    }
    const R8 xi = coord.X[i], yi = coord.Y[i], zi = coord.Z[i];
    if (l.minimum_image) {
      for (I8 k = 0; k < n; ++k) {
        w.dx[k] = l.px[w.partner[k]];
        w.dy[k] = l.py[w.partner[k]];
        w.dz[k] = l.pz[w.partner[k]];
      }
      xpimag(xi, yi, zi, 0, n - 1, w.dx, w.dy, w.dz, w.dx, w.dy, w.dz, false, nullptr);
    } else {
      for (I8 k = 0; k < n; ++k) {
        w.dx[k] = xi - l.px[w.partner[k]];
        w.dy[k] = yi - l.py[w.partner[k]];
        w.dz[k] = zi - l.pz[w.partner[k]];
      }
    }
    const R8 qc = c332 * l.charge[i];
    pairs<K>(c, n, qc, l.wv1, l.we1, w.q, w.a, w.b, w.inh2, w.dx, w.dy, w.dz);
    R8 evi = 0.0, eei = 0.0, fxi = 0.0, fyi = 0.0, fzi = 0.0;
    for (I8 k = 0; k < n; ++k) {
      evi += w.a[k];
      eei += w.b[k];
      fxi += w.dx[k];
      fyi += w.dy[k];
      fzi += w.dz[k];
    }
    gx[i] += fxi;
    gy[i] += fyi;
    gz[i] += fzi;
    acc.vdw1 += l.wv1 * evi;
    acc.elec1 += l.we1 * eei;
    acc.vdw2 += l.wv2 * evi;
    acc.elec2 += l.we2 * eei;
    if (l.image_rotation) {
      for (I8 k = 0; k < n; ++k) {
        const R8 fx = w.dx[k], fy = w.dy[k], fz = w.dz[k];
        w.dx[k] = rot[0] * fx + rot[1] * fy + rot[2] * fz;
        w.dy[k] = rot[3] * fx + rot[4] * fy + rot[5] * fz;
        w.dz[k] = rot[6] * fx + rot[7] * fy + rot[8] * fz;
      }
    }
    for (I8 k = 0; k < n; ++k) {
      const I8 j = w.partner[k];
      gx[j] -= w.dx[k];
      gy[j] -= w.dy[k];
      gz[j] -= w.dz[k];
    }
  }
}

}  // namespace

void nbkernel(NbKernel k, NbAccum acc, const NbListArgs& l, const NbWork& w) {
  switch (k) {
    case NbKernel::shift: walk<NbKernel::shift>(acc, l, w); break;
    case NbKernel::fshift1: walk<NbKernel::fshift1>(acc, l, w); break;
    case NbKernel::fshift4: walk<NbKernel::fshift4>(acc, l, w); break;
    case NbKernel::fshiftb: walk<NbKernel::fshiftb>(acc, l, w); break;
    case NbKernel::rdie: walk<NbKernel::rdie>(acc, l, w); break;
    case NbKernel::trunc: walk<NbKernel::trunc>(acc, l, w); break;
  }
}

}  // namespace qvx
