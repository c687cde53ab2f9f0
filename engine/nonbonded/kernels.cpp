#include "engine/nonbonded/kernels.hpp"

#include <algorithm>
#include <cmath>

#include "engine/core/errors.hpp"
#include "engine/core/lanes.hpp"
#include "engine/energy/param.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/structure/images.hpp"
#include "engine/structure/store.hpp"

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

// Forced inline: every copy of a caller computes the formula with its own
// instructions (an out-of-line copy would be the baseline one).
template <NbKernel K>
[[gnu::always_inline]] inline PairOut pair(const Consts& c, R8 r2, R8 inh2, R8 a, R8 b, R8 qq, R8 wv1, R8 we1) {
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
// FMA is chosen at load time. That copy fuses multiplications into the
// additions that take them, so its last bits can differ from the baseline
// copy's; both walks of the family call this one loop and agree on either.
template <NbKernel K>
LANE_CLONES void pairs(const Consts& c, I8 n, R8 qc, R8 wv1, R8 we1, const R8* __restrict q, R8* __restrict a,
                       R8* __restrict b, const R8* __restrict inh2, R8* __restrict dx, R8* __restrict dy,
                       R8* __restrict dz) {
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

// Whether the pair of types ti and tj has entries in the pair tables. With
// Unset, an atom of the list has no chemical-type index (its look-up failed
// and the run went on): its pairs read no table and take A = B = Rmin = 0, no
// van der Waals energy and no distance floor, their charges interacting as
// any pair's. Without it the test is constant and the walk the complete one.
template <bool Unset>
inline bool has_entries(I8 ti, I8 tj) {
  return !Unset || (ti >= 1 && tj >= 1);
}

// Whether every atom of the list has a chemical-type index: checked once per
// list, so that the walks of complete parameters carry no test per pair.
bool types_set(const NbListArgs& l) {
  return std::all_of(l.types + 1, l.types + l.natom + 1, [](I8 t) { return t >= 1; });
}

// Displacements d_k from partner k to atom i (minimum image when asked).
void displacements(const NbListArgs& l, const NbWork& w, I8 i, I8 n) {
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
}

// The partner forces f_k held in the displacement arrays, turned back into the
// frame of the untransformed partner when asked, taken off the partners.
void apply_partner_forces(const NbListArgs& l, const NbWork& w, I8 n) {
  const R8* rot = nbnd.IMROT;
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
    deriv.DX[j] -= w.dx[k];
    deriv.DY[j] -= w.dy[k];
    deriv.DZ[j] -= w.dz[k];
  }
}

template <NbKernel K, bool Unset>
void walk(NbAccum acc, const NbListArgs& l, const NbWork& w) {
  const Consts c = constants();
  const R8 c332 = 332.0636 / nbnd.EPS;
  const R8 inhibit = nbnd.INHIBIT;
  R8* gx = deriv.DX;
  R8* gy = deriv.DY;
  R8* gz = deriv.DZ;
  for (I8 i = 1; i <= l.natom; ++i) {
    const I8 n = l.counts[i - 1];
    if (n <= 0) continue;
    if (!getnb(n, w.partner, *l.list)) return;
    // Column t_i of each pair table: entry (t_j, t_i) is element t_j of it.
    const I8 ti = l.types[i], col = ljx(1, ti) - 1;
    for (I8 k = 0; k < n; ++k) {
      const I8 tj = l.types[w.partner[k]];
      w.q[k] = l.charge[w.partner[k]];
      if (!has_entries<Unset>(ti, tj)) {
        w.a[k] = w.b[k] = w.inh2[k] = 0.0;
        continue;
      }
      w.a[k] = l.a[col + tj];
      w.b[k] = l.b[col + tj];
      const R8 f = inhibit * l.rmin[col + tj];
      w.inh2[k] = f * f;
    }
    // An atom paired with its own crystal image: that pair counts half.
    if (w.partner[0] == i) {
      w.a[0] *= 0.5;
      w.b[0] *= 0.5;
      w.q[0] *= 0.5;
    }
    displacements(l, w, i, n);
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
    apply_partner_forces(l, w, n);
  }
}

// ---- the packed walk: walk's results in three passes per atom instead of six --

// The walk of the intra and 1-4 lists (plain displacements, unturned partner
// forces): the partners read in place, their parameters and displacements
// gathered four at a time, the pair loop, then the sums and the partner
// forces four at a time. Each atom's position and charge, and its gradient
// while the walk runs, sit side by side in one record, so that a partner is
// one cache line there instead of one in each of seven arrays. The same
// operations in the same order as walk, so the same bits.

void pack_atoms(const NbListArgs& l, const NbWork& w) {
  for (I8 j = 1; j <= l.natom; ++j) {
    R8* p = w.atoms + NB_RECORD * j;
    p[0] = l.px[j];
    p[1] = l.py[j];
    p[2] = l.pz[j];
    p[3] = l.charge[j];
    R8* g = w.gradient + NB_RECORD * j;
    g[0] = deriv.DX[j];
    g[1] = deriv.DY[j];
    g[2] = deriv.DZ[j];
    g[3] = 0.0;  // scratch
  }
}

void unpack_gradient(const NbListArgs& l, const NbWork& w) {
  for (I8 j = 1; j <= l.natom; ++j) {
    const R8* g = w.gradient + NB_RECORD * j;
    deriv.DX[j] = g[0];
    deriv.DY[j] = g[1];
    deriv.DZ[j] = g[2];
  }
}

// Atom j's record, one lane register.
static_assert(NB_RECORD == 4);
inline Lanes& record(R8* packed, I8 j) { return lanes(packed + NB_RECORD * j); }
inline const Lanes& record(const R8* packed, I8 j) { return lanes(packed + NB_RECORD * j); }

// Partner k's parameters, gathered as walk gathers them.
template <bool Unset>
[[gnu::always_inline]] inline void partner_parameters(const NbListArgs& l, const NbWork& w, I8 k, I8 j, I8 ti,
                                                      I8 col, R8 inhibit) {
  const I8 tj = l.types[j];
  if (has_entries<Unset>(ti, tj)) {
    w.a[k] = l.a[col + tj];
    w.b[k] = l.b[col + tj];
    const R8 f = inhibit * l.rmin[col + tj];
    w.inh2[k] = f * f;
  } else {
    w.a[k] = w.b[k] = w.inh2[k] = 0.0;
  }
}

// Four records r[0..3] of x, y, z, q turned into four lanes of each.
[[gnu::always_inline]] inline void transpose(const Lanes (&r)[4], Lanes (&c)[4]) {
  const Lanes t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
  const Lanes t1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
  const Lanes t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
  const Lanes t3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
  c[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  c[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  c[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The partners' parameters, displacements from atom i and charges, four at a
// time from the packed records. Without unset types the parameters of four
// partners come from the column in one step as well.
template <bool Unset>
LANE_CLONES void gather_partners(const NbListArgs& l, const NbWork& w, const I8* partner, I8 n, I8 i, R8 inhibit) {
  const I8 ti = l.types[i], col = ljx(1, ti) - 1;
  if constexpr (Unset) {
    for (I8 k = 0; k < n; ++k) partner_parameters<Unset>(l, w, k, partner[k], ti, col, inhibit);
  }
  // Pointers of its own, which the stores into the work arrays cannot reach.
  const I8* types = l.types;
  const R8 *ta = l.a + col, *tb = l.b + col, *tr = l.rmin + col, *atoms = w.atoms;
  R8 *a = w.a, *b = w.b, *inh2 = w.inh2, *dx = w.dx, *dy = w.dy, *dz = w.dz, *q = w.q;
  const R8* pi = atoms + NB_RECORD * i;
  const R8 x = pi[0], y = pi[1], z = pi[2];
  const Lanes xi = {x, x, x, x}, yi = {y, y, y, y}, zi = {z, z, z, z}, floor = {inhibit, inhibit, inhibit, inhibit};
  I8 k = 0;
  for (; k + 4 <= n; k += 4) {
    const I8 j[4] = {partner[k], partner[k + 1], partner[k + 2], partner[k + 3]};
    if constexpr (!Unset) {
      const I8 t[4] = {types[j[0]], types[j[1]], types[j[2]], types[j[3]]};
      lanes(a + k) = Lanes{ta[t[0]], ta[t[1]], ta[t[2]], ta[t[3]]};
      lanes(b + k) = Lanes{tb[t[0]], tb[t[1]], tb[t[2]], tb[t[3]]};
      const Lanes f = floor * Lanes{tr[t[0]], tr[t[1]], tr[t[2]], tr[t[3]]};
      lanes(inh2 + k) = f * f;
    }
    const Lanes r[4] = {record(atoms, j[0]), record(atoms, j[1]), record(atoms, j[2]), record(atoms, j[3])};
    Lanes c[4];
    transpose(r, c);
    lanes(dx + k) = xi - c[0];
    lanes(dy + k) = yi - c[1];
    lanes(dz + k) = zi - c[2];
    lanes(q + k) = c[3];
  }
  for (; k < n; ++k) {
    if constexpr (!Unset) partner_parameters<Unset>(l, w, k, partner[k], ti, col, inhibit);
    const R8* p = atoms + NB_RECORD * partner[k];
    dx[k] = x - p[0];
    dy[k] = y - p[1];
    dz[k] = z - p[2];
    q[k] = p[3];
  }
}

struct AtomSums {
  R8 ev, ee;
};

// Whether atom i is among its own partners (a self image).
[[gnu::always_inline]] inline bool lists_itself(const I8* partner, I8 n, I8 i) {
  const LaneMask own = {i, i, i, i};
  LaneMask seen = {0, 0, 0, 0};
  I8 k = 0;
  for (; k + 4 <= n; k += 4) seen |= lanes(partner + k) == own;
  bool found = (seen[0] | seen[1] | seen[2] | seen[3]) != 0;
  for (; k < n; ++k) found |= partner[k] == i;
  return found;
}

// Atom i's sums in partner order and its gradient; each partner's force taken
// off the partner in list order, but a partner that is i itself only after
// i's gradient, as walk applies them.
AtomSums sum_and_apply_self(const NbWork& w, const I8* partner, I8 n, I8 i) {
  R8 evi = 0.0, eei = 0.0, fxi = 0.0, fyi = 0.0, fzi = 0.0;
  for (I8 k = 0; k < n; ++k) {
    evi += w.a[k];
    eei += w.b[k];
    fxi += w.dx[k];
    fyi += w.dy[k];
    fzi += w.dz[k];
    if (partner[k] == i) continue;
    R8* g = w.gradient + NB_RECORD * partner[k];
    g[0] -= w.dx[k];
    g[1] -= w.dy[k];
    g[2] -= w.dz[k];
  }
  R8* gi = w.gradient + NB_RECORD * i;
  gi[0] += fxi;
  gi[1] += fyi;
  gi[2] += fzi;
  for (I8 k = 0; k < n; ++k) {
    if (partner[k] != i) continue;
    gi[0] -= w.dx[k];
    gi[1] -= w.dy[k];
    gi[2] -= w.dz[k];
  }
  return {evi, eei};
}

// The same for partners that all differ from i, four at a time: each
// partner's force and van der Waals energy side by side in one register
// (the fourth real of a gradient record takes the energy and is never read),
// so that the four sums run in its lanes, each in partner order.
LANE_CLONES AtomSums sum_and_apply(const NbWork& w, const I8* partner, I8 n, I8 i) {
  if (lists_itself(partner, n, i)) return sum_and_apply_self(w, partner, n, i);
  // Pointers of its own, which the stores into the gradient cannot reach.
  const R8 *ev = w.a, *ee = w.b, *fx = w.dx, *fy = w.dy, *fz = w.dz;
  R8* gradient = w.gradient;
  R8 eei = 0.0;
  Lanes sums = {0.0, 0.0, 0.0, 0.0};
  I8 k = 0;
  for (; k + 4 <= n; k += 4) {
    const Lanes r[4] = {lanes(fx + k), lanes(fy + k), lanes(fz + k), lanes(ev + k)};
    Lanes f[4];
    transpose(r, f);
    for (int q = 0; q < 4; ++q) {
      sums += f[q];
      eei += ee[k + q];
      record(gradient, partner[k + q]) -= f[q];
    }
  }
  for (; k < n; ++k) {
    const Lanes f = {fx[k], fy[k], fz[k], ev[k]};
    sums += f;
    eei += ee[k];
    record(gradient, partner[k]) -= f;
  }
  record(gradient, i) += Lanes{sums[0], sums[1], sums[2], 0.0};
  return {sums[3], eei};
}

template <NbKernel K, bool Unset>
void walk_packed(NbAccum acc, const NbListArgs& l, const NbWork& w) {
  const Consts c = constants();
  const R8 c332 = 332.0636 / nbnd.EPS;
  const R8 inhibit = nbnd.INHIBIT;
  pack_atoms(l, w);
  for (I8 i = 1; i <= l.natom; ++i) {
    const I8 n = l.counts[i - 1];
    if (n <= 0) continue;
    const I8* partner = getnb_view(n, w.partner, *l.list);
    if (partner == nullptr) break;
    gather_partners<Unset>(l, w, partner, n, i, inhibit);
    // An atom paired with its own crystal image: that pair counts half.
    if (partner[0] == i) {
      w.a[0] *= 0.5;
      w.b[0] *= 0.5;
      w.q[0] *= 0.5;
    }
    pairs<K>(c, n, c332 * l.charge[i], l.wv1, l.we1, w.q, w.a, w.b, w.inh2, w.dx, w.dy, w.dz);
    const AtomSums e = sum_and_apply(w, partner, n, i);
    acc.vdw1 += l.wv1 * e.ev;
    acc.elec1 += l.we1 * e.ee;
    acc.vdw2 += l.wv2 * e.ev;
    acc.elec2 += l.we2 * e.ee;
  }
  unpack_gradient(l, w);
}

// The repulsion of one pair: energy over a, force factor over b.
struct Repulsion {
  R8 rcon, k2, k4, k8;
  bool on_squares, fourth;
  PairOut operator()(R8 r2, R8 rr, R8 ri) const {
    if (on_squares) {
      const R8 s = std::max(r2, ri);
      const R8 d = std::max(0.0, rr - s);
      const R8 d2 = d * d;
      return fourth ? PairOut{rcon * d2 * d2, 0.0, -k8 * d2 * d} : PairOut{rcon * d2, 0.0, -k4 * d};
    }
    const R8 rp = std::max(std::sqrt(r2), ri);
    const R8 d = std::max(0.0, rr - rp);
    const R8 d2 = d * d;
    // At r' = 0 the force has no direction; d = 0 there makes it vanish anyway.
    const R8 inv = rp > 0.0 ? 1.0 / rp : 0.0;
    return fourth ? PairOut{rcon * d2 * d2, 0.0, -k4 * d2 * d * inv} : PairOut{rcon * d2, 0.0, -k2 * d * inv};
  }
};

// The attractive kernel's pair from A and B: repulsion inside REPEl rmin, a
// quartic well with zero slope at both ends down to -DEPTHofwell eps at rmin,
// nothing from REPEl RATTractive rmin on.
PairOut attraction(R8 r2, R8 a, R8 b, R8 wv1) {
  if (a == 0.0 || b == 0.0) return {0.0, 0.0, 0.0};
  const R8 eps = (b * b * 0.0625) / (a * 0.25);
  const R8 rmin = std::pow(2.0, 1.0 / 6.0) * std::cbrt(std::sqrt(b / (4.0 * eps)));
  const R8 rrep = nbnd.REPEL * rmin, ratt = nbnd.REPEL * nbnd.RATTR * rmin;
  const R8 r = std::sqrt(r2);
  if (r < rrep) {
    const R8 d = rrep * rrep - r2;
    return {nbnd.RCONST * d * d, 0.0, -4.0 * wv1 * nbnd.RCONST * d};
  }
  if (r >= ratt) return {0.0, 0.0, 0.0};
  const R8 u = r - rmin, w = r >= rmin ? ratt - rmin : rmin - rrep;
  const R8 w2 = w * w, w4 = w2 * w2, g = w2 - u * u;
  const R8 depth = nbnd.DEPTH * eps;
  return {-depth * g * g / w4, 0.0, wv1 * 4.0 * depth * u * g / (w4 * r)};
}

void check_exponents(NbKernel k) {
  if (k == NbKernel::repel) {
    if (ibnd.IREXPON != 1 && ibnd.IREXPON != 2) outln(" %ENBOND-ERR: EXIREP can only be 1 or 2");
    else if (ibnd.REXPON != 2 && ibnd.REXPON != 4) outln(" %ENBOND-ERR: EXPREP can only be 2 or 4");
    else return;
  } else {
    if (ibnd.IREXPON != 2) outln(" %ENBOND-ERR: EXIREP can only be 2");
    else if (ibnd.REXPON != 2) outln(" %ENBOND-ERR: EXPREP can only be 2");
    else return;
  }
  die();
}

// The walk of the family with a van der Waals energy only: no charges read,
// the electrostatic accumulators untouched.
template <NbKernel K, bool Unset>
void walk_vdw(NbAccum acc, const NbListArgs& l, const NbWork& w) {
  check_exponents(K);
  const bool squares = ibnd.IREXPON == 2;
  const R8 k2 = 2.0 * nbnd.RCONST * l.wv1;
  const Repulsion rep{nbnd.RCONST, k2, 2.0 * k2, 4.0 * k2, squares, ibnd.REXPON == 4};
  for (I8 i = 1; i <= l.natom; ++i) {
    const I8 n = l.counts[i - 1];
    if (n <= 0) continue;
    if (!getnb(n, w.partner, *l.list)) return;
    const I8 ti = l.types[i];
    if constexpr (K == NbKernel::repel) {
      const I8 col = ljx(1, ti) - 1;
      for (I8 k = 0; k < n; ++k) {
        const I8 tj = l.types[w.partner[k]];
        const R8 rmin = has_entries<Unset>(ti, tj) ? l.rmin[col + tj] : 0.0;
        const R8 rr = nbnd.REPEL * rmin, ri = nbnd.INHIBIT * rmin;
        w.a[k] = squares ? rr * rr : rr;
        w.b[k] = squares ? ri * ri : ri;
      }
    }
    displacements(l, w, i, n);
    R8 ei = 0.0, fxi = 0.0, fyi = 0.0, fzi = 0.0;
    for (I8 k = 0; k < n; ++k) {
      const R8 x = w.dx[k], y = w.dy[k], z = w.dz[k], r2 = x * x + y * y + z * z;
      PairOut p;
      if constexpr (K == NbKernel::repel) {
        p = rep(r2, w.a[k], w.b[k]);
      } else {
        const I8 tj = l.types[w.partner[k]];
        p = has_entries<Unset>(ti, tj) ? attraction(r2, l.a[ljx(ti, tj)], l.b[ljx(ti, tj)], l.wv1) : PairOut{};
      }
      // An atom paired with its own crystal image: that pair counts half.
      if (k == 0 && w.partner[0] == i) p = {0.5 * p.ev, 0.0, 0.5 * p.df};
      ei += p.ev;
      w.dx[k] = p.df * x;
      w.dy[k] = p.df * y;
      w.dz[k] = p.df * z;
      fxi += w.dx[k];
      fyi += w.dy[k];
      fzi += w.dz[k];
    }
    deriv.DX[i] += fxi;
    deriv.DY[i] += fyi;
    deriv.DZ[i] += fzi;
    acc.vdw1 += l.wv1 * ei;
    acc.vdw2 += l.wv2 * ei;
    apply_partner_forces(l, w, n);
  }
}

// The walk of kernel K: the packed one where displacements are plain and
// partner forces unturned, unless the plain one is asked for.
template <NbKernel K, bool Unset>
void family(NbAccum acc, const NbListArgs& l, const NbWork& w, bool plain) {
  if (plain || l.minimum_image || l.image_rotation) walk<K, Unset>(acc, l, w);
  else walk_packed<K, Unset>(acc, l, w);
}

template <bool Unset>
void run(NbKernel k, NbAccum acc, const NbListArgs& l, const NbWork& w, bool plain) {
  switch (k) {
    case NbKernel::shift: family<NbKernel::shift, Unset>(acc, l, w, plain); break;
    case NbKernel::fshift1: family<NbKernel::fshift1, Unset>(acc, l, w, plain); break;
    case NbKernel::fshift4: family<NbKernel::fshift4, Unset>(acc, l, w, plain); break;
    case NbKernel::fshiftb: family<NbKernel::fshiftb, Unset>(acc, l, w, plain); break;
    case NbKernel::rdie: family<NbKernel::rdie, Unset>(acc, l, w, plain); break;
    case NbKernel::trunc: family<NbKernel::trunc, Unset>(acc, l, w, plain); break;
    case NbKernel::repel: walk_vdw<NbKernel::repel, Unset>(acc, l, w); break;
    case NbKernel::attract: walk_vdw<NbKernel::attract, Unset>(acc, l, w); break;
  }
}

void dispatch(NbKernel k, NbAccum acc, const NbListArgs& l, const NbWork& w, bool plain) {
  if (types_set(l)) run<false>(k, acc, l, w, plain);
  else run<true>(k, acc, l, w, plain);
}

}  // namespace

void nbkernel(NbKernel k, NbAccum acc, const NbListArgs& l, const NbWork& w) { dispatch(k, acc, l, w, false); }

void nbkernel_plain(NbKernel k, NbAccum acc, const NbListArgs& l, const NbWork& w) { dispatch(k, acc, l, w, true); }

}  // namespace qvx
