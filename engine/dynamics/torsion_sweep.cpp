// The articulated-body sweeps over the torsion trees: from the Cartesian
// forces to base and joint accelerations in time linear in the groups.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/minvv.hpp"
#include "engine/dynamics/torsion_mech.hpp"
#include "engine/dynamics/torsion_vec.hpp"

namespace qvx {

namespace {

using namespace tvec;

// 6 x 6 column-major algebra on fixed blocks (no allocation).
void mv6(const R8* m, const R8* x, R8* y) {
  for (int i = 0; i < 6; ++i) {
    R8 s = 0.0;
    for (int j = 0; j < 6; ++j) s += m[i + 6 * j] * x[j];
    y[i] = s;
  }
}
R8 dot6(const R8* a, const R8* b) {
  R8 s = 0.0;
  for (int i = 0; i < 6; ++i) s += a[i] * b[i];
  return s;
}

// 3 x 3 block (r0, c0) of a 6 x 6 matrix, and products of 3 x 3 matrices
// (all column-major).
void get33(const R8* m, int r0, int c0, R8* b) {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) b[i + 3 * j] = m[(r0 + i) + 6 * (c0 + j)];
}
void mul33(const R8* a, const R8* b, R8* c) {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) c[i + 3 * j] = a[i] * b[3 * j] + a[i + 3] * b[3 * j + 1] + a[i + 6] * b[3 * j + 2];
}

// The transfer from a parent to its group is phi = [[E, -[d]], [0, E]], d the
// group's centre less the parent's: it is applied from d alone, never formed
// (on large trees the sweeps are bound by memory traffic, not arithmetic).
//
// out += phi^T k phi from the blocks: with k = [[A, B], [C, F]] and D = [d],
// phi^T k phi = [[A, B - A D], [C + D A, F - D A D + D B - C D]]; a quarter of
// the work of the full products, which dominate the inward sweep.
void add_congruent(V3 d, const R8* k, R8* out) {
  const R8 dm[9] = {0, d.z, -d.y, -d.z, 0, d.x, d.y, -d.x, 0};
  R8 a[9], b[9], c[9], f[9], ad[9], da[9], dad[9], db[9], cd[9];
  get33(k, 0, 0, a), get33(k, 0, 3, b), get33(k, 3, 0, c), get33(k, 3, 3, f);
  mul33(a, dm, ad), mul33(dm, a, da), mul33(dm, ad, dad), mul33(dm, b, db), mul33(c, dm, cd);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const int e = i + 3 * j;
      out[i + 6 * j] += a[e];
      out[i + 6 * (j + 3)] += b[e] - ad[e];
      out[(i + 3) + 6 * j] += c[e] + da[e];
      out[(i + 3) + 6 * (j + 3)] += f[e] - dad[e] + db[e] - cd[e];
    }
}
// y = phi x (the parent's motion carried to the group) and y = phi^T x (the
// group's force carried to the parent).
void transfer(V3 d, const R8* x, R8* y) { set6(y, lin(x) - cross(d, ang(x)), ang(x)); }
void transfer_back(V3 d, const R8* x, R8* y) { set6(y, lin(x), cross(d, lin(x)) + ang(x)); }

// The store's arrays of one evaluation, looked up once: the sweeps touch
// every group several times, and per-access lookups would cost as much as
// the algebra.
struct Arrays {
  R8 *inertia, *velocity, *bias_force, *joint_map, *bias_accel, *art_inertia, *art_force, *accel;
  R8 *joint_accel, *rate, *comx, *comy, *comz, *friction;
  const I8 *moving, *start, *atoms;
  Arrays()
      : inertia(tor_real(TOR_GROUP_INERTIA)),
        velocity(tor_real(TOR_GROUP_VELOCITY)),
        bias_force(tor_real(TOR_GROUP_BIAS_FORCE)),
        joint_map(tor_real(TOR_GROUP_JOINT_MAP)),
        bias_accel(tor_real(TOR_GROUP_BIAS_ACCEL)),
        art_inertia(tor_real(TOR_GROUP_ART_INERTIA)),
        art_force(tor_real(TOR_GROUP_ART_FORCE)),
        accel(tor_real(TOR_GROUP_ACCEL)),
        joint_accel(tor_real(TOR_GROUP_JOINT_ACCEL)),
        rate(tor_real(TOR_GROUP_JOINT_RATE)),
        comx(tor_real(TOR_GROUP_COM_X)),
        comy(tor_real(TOR_GROUP_COM_Y)),
        comz(tor_real(TOR_GROUP_COM_Z)),
        friction(tor_real(TOR_ATOM_FRICTION)),
        moving(tor_int(TOR_GROUP_MOVING_ATOMS)),
        start(tor_int(TOR_GROUP_START)),
        atoms(tor_int(TOR_GROUP_ATOMS)) {}
  V3 com(I8 g) const { return {comx[g - 1], comy[g - 1], comz[g - 1]}; }
  static R8* at(R8* a, I8 g, I8 n) { return a + n * (g - 1); }
};

V3 force(const Arrays& s, I8 i) {
  const R8 gam = s.friction[i - 1];
  return {-(deriv.DX[i] + gam * deriv.VX[i]), -(deriv.DY[i] + gam * deriv.VY[i]), -(deriv.DZ[i] + gam * deriv.VZ[i])};
}

// Rotational block of the group's inertia about c from its atoms, each with
// its share of the atom (mass and force), and the bias force: the applied
// force and torque minus w x (I w).
template <class Each>
void inertia_and_bias(const Arrays& s, I8 g, V3 c, const Each& each) {
  Tensor t;
  V3 f, tq;
  each([&](I8 i, R8 coef) {
    const V3 d = pos(i) - c;
    t.add(coef * mtf.MASS[i], d);
    const V3 fi = coef * force(s, i);
    f = f + fi;
    tq = tq + cross(d, fi);
  });
  R8* in = Arrays::at(s.inertia, g, 36);
  const R8 rot[9] = {t.xx, t.xy, t.xz, t.xy, t.yy, t.yz, t.xz, t.yz, t.zz};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) in[(i + 3) + 6 * (j + 3)] = rot[i + 3 * j];
  const V3 w = ang(Arrays::at(s.velocity, g, 6));
  set6(Arrays::at(s.bias_force, g, 6), f, tq - cross(w, mul(rot, w)));
}

void base_out(const Arrays& s, I8 b) {
  const I8 first = s.start[b - 1], last = s.start[b];
  inertia_and_bias(s, b, s.com(b), [&](auto&& fn) {
    for (I8 p = first; p < last; ++p) fn(s.atoms[p], 1.0);
  });
}

void link_out(const Arrays& s, const TorChain& ch, I8 l) {
  const auto k = static_cast<std::size_t>(l - 1);
  const I8 q = ch.group[k], p = ch.group[k - 1];
  const I8 in = ch.inner[k], ax = ch.outer[k - 1];
  const R8 cin = ch.coefin[k], cout = ch.coefout[k];
  const V3 cq = s.com(q);
  const V3 rin = pos(in), axis = rin - pos(ax);
  const V3 e = (1.0 / norm(axis)) * axis;
  set6(Arrays::at(s.joint_map, q, 6), cross(rin - cq, e), e);
  const R8* vpv = Arrays::at(s.velocity, p, 6);
  const R8* vqv = Arrays::at(s.velocity, q, 6);
  const V3 wp = ang(vpv), vp = lin(vpv), wq = ang(vqv), vq = lin(vqv);
  const R8 rate = s.rate[q - 1];
  const V3 r = cq - rin;
  set6(Arrays::at(s.bias_accel, q, 6),
       cross(wp, vq - vp) + rate * (cross(cross(wp, e), r) + cross(e, cross(wq, r))), rate * cross(wp, e));
  if (s.moving[q - 1] == 0) {
    const I8 partner = ch.inner[k + 1];
    inertia_and_bias(s, q, cq, [&](auto&& fn) {
      fn(in, cin);
      fn(partner, cout);
    });
    return;
  }
  const I8 first = s.start[q - 1], last = s.start[q];
  inertia_and_bias(s, q, cq, [&](auto&& fn) {
    for (I8 n = first; n < last; ++n) {
      const I8 i = s.atoms[n];
      fn(i, i == in ? cin : 1.0);
    }
  });
}

// Articulated inertia Pa and force z of group q (its own plus its children's).
void articulated(const Arrays& s, I8 q, R8* pa, R8* z) {
  const R8* in = Arrays::at(s.inertia, q, 36);
  const R8* ai = Arrays::at(s.art_inertia, q, 36);
  for (int k = 0; k < 36; ++k) pa[k] = in[k] + ai[k];
  const R8* bf = Arrays::at(s.bias_force, q, 6);
  const R8* af = Arrays::at(s.art_force, q, 6);
  for (int k = 0; k < 6; ++k) z[k] = bf[k] + af[k];
}

const std::vector<TorChain>& chains_of(I8 t) { return tor_trees()[static_cast<std::size_t>(t - 1)].chains; }

}  // namespace

void sweepout1() {
  const Arrays s;
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    const auto& chains = chains_of(t);
    base_out(s, chains[0].group[0]);
    for (const TorChain& ch : chains)
      for (I8 l = 2; l <= ch.length; ++l) link_out(s, ch, l);
  }
}

bool sweepin() {
  const Arrays s;
  const I8 ng = idtorsn.tor_group_count;
  std::fill(s.art_inertia, s.art_inertia + 36 * ng, 0.0);
  std::fill(s.art_force, s.art_force + 6 * ng, 0.0);
  // Chains that branch from a chain come after it: going down the chain
  // numbers finishes every branch before the group it hangs from is handed on.
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    const auto& chains = chains_of(t);
    for (auto c = chains.rbegin(); c != chains.rend(); ++c)
      for (I8 l = c->length; l >= 2; --l) {
        const I8 q = c->group[static_cast<std::size_t>(l - 1)], p = c->group[static_cast<std::size_t>(l - 2)];
        R8 pa[36], z[6], pah[6], paa[6];
        articulated(s, q, pa, z);
        const R8* h = Arrays::at(s.joint_map, q, 6);
        const R8* a = Arrays::at(s.bias_accel, q, 6);
        const V3 dq = s.com(q) - s.com(p);
        mv6(pa, h, pah);
        const R8 d = dot6(h, pah);
        if (!(std::fabs(d) > 0.0)) {
          outln(" %SWEEPIN-ERR: zero joint denominator");
          return false;
        }
        R8 k[36];
        for (int j = 0; j < 6; ++j)
          for (int i = 0; i < 6; ++i) k[i + 6 * j] = pa[i + 6 * j] - pah[i] * pah[j] / d;
        add_congruent(dq, k, Arrays::at(s.art_inertia, p, 36));
        mv6(pa, a, paa);
        R8 u[6];
        for (int i = 0; i < 6; ++i) u[i] = paa[i] - z[i];
        const R8 sc = dot6(h, u) / d;
        R8 f[6], pf[6];
        for (int i = 0; i < 6; ++i) f[i] = z[i] - paa[i] + pah[i] * sc;
        transfer_back(dq, f, pf);
        R8* af = Arrays::at(s.art_force, p, 6);
        for (int i = 0; i < 6; ++i) af[i] += pf[i];
      }
  }
  return true;
}

bool sweepout2() {
  const Arrays s;
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    const auto& chains = chains_of(t);
    const I8 b = chains[0].group[0];
    R8 pa[36], z[6];
    articulated(s, b, pa, z);
    R8 det = 0.0;
    I8 lw[6], mw[6];
    minvv(pa, 6, det, lw, mw);
    if (det < 1e-10) {
      wrndie(-5, "SWEEPOUT2", "THERE IS A ZERO DETERMINANT");
      return false;
    }
    mv6(pa, z, Arrays::at(s.accel, b, 6));
    for (const TorChain& ch : chains)
      for (I8 l = 2; l <= ch.length; ++l) {
        const I8 q = ch.group[static_cast<std::size_t>(l - 1)], p = ch.group[static_cast<std::size_t>(l - 2)];
        articulated(s, q, pa, z);
        const R8* h = Arrays::at(s.joint_map, q, 6);
        const R8* a = Arrays::at(s.bias_accel, q, 6);
        R8 beta[6], pah[6], pab[6];
        transfer(s.com(q) - s.com(p), Arrays::at(s.accel, p, 6), beta);
        for (int i = 0; i < 6; ++i) beta[i] += a[i];
        mv6(pa, h, pah);
        mv6(pa, beta, pab);
        R8 u[6];
        for (int i = 0; i < 6; ++i) u[i] = z[i] - pab[i];
        const R8 qdd = dot6(h, u) / dot6(h, pah);
        s.joint_accel[q - 1] = qdd;
        R8* acc = Arrays::at(s.accel, q, 6);
        for (int i = 0; i < 6; ++i) acc[i] = beta[i] + h[i] * qdd;
      }
  }
  return true;
}

}  // namespace qvx
