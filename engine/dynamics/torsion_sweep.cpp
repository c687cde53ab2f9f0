// The articulated-body sweeps over the torsion trees: from the Cartesian
// forces to base and joint accelerations in time linear in the groups.
#include <algorithm>
#include <cmath>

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
void mtv6(const R8* m, const R8* x, R8* y) {
  for (int j = 0; j < 6; ++j) {
    R8 s = 0.0;
    for (int i = 0; i < 6; ++i) s += m[i + 6 * j] * x[i];
    y[j] = s;
  }
}
R8 dot6(const R8* a, const R8* b) {
  R8 s = 0.0;
  for (int i = 0; i < 6; ++i) s += a[i] * b[i];
  return s;
}
// out += phi^T k phi.
void add_congruent(const R8* phi, const R8* k, R8* out) {
  R8 kp[36];
  for (int j = 0; j < 6; ++j) mv6(k, phi + 6 * j, kp + 6 * j);
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 6; ++i) {
      R8 s = 0.0;
      for (int r = 0; r < 6; ++r) s += phi[r + 6 * i] * kp[r + 6 * j];
      out[i + 6 * j] += s;
    }
}

V3 force(I8 i) {
  const R8 gam = tor_real(TOR_ATOM_FRICTION)[i - 1];
  return {-(deriv.DX[i] + gam * deriv.VX[i]), -(deriv.DY[i] + gam * deriv.VY[i]), -(deriv.DZ[i] + gam * deriv.VZ[i])};
}

// Rotational block of the group's inertia about c from its atoms, each with
// its share of the atom (mass and force), and the bias force: the applied
// force and torque minus w x (I w).
template <class Each>
void inertia_and_bias(I8 g, V3 c, const Each& each) {
  Tensor t;
  V3 f, tq;
  each([&](I8 i, R8 coef) {
    const V3 d = pos(i) - c;
    t.add(coef * mtf.MASS[i], d);
    const V3 fi = coef * force(i);
    f = f + fi;
    tq = tq + cross(d, fi);
  });
  R8* in = block(TOR_GROUP_INERTIA, g, 36);
  const R8 rot[9] = {t.xx, t.xy, t.xz, t.xy, t.yy, t.yz, t.xz, t.yz, t.zz};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) in[(i + 3) + 6 * (j + 3)] = rot[i + 3 * j];
  const V3 w = ang(block(TOR_GROUP_VELOCITY, g, 6));
  set6(block(TOR_GROUP_BIAS_FORCE, g, 6), f, tq - cross(w, mul(rot, w)));
}

void base_out(I8 b) {
  const I8 first = tor_group_first(b), n = tor_group_size(b);
  inertia_and_bias(b, get3(TOR_GROUP_COM_X, b), [&](auto&& fn) {
    for (I8 p = first + 1; p <= first + n; ++p) fn(tor_group_atom(p), 1.0);
  });
}

void link_out(I8 t, I8 c, I8 l) {
  const I8 q = tor_link_group(t, c, l), p = tor_link_group(t, c, l - 1);
  const I8 in = tor_link_inner_atom(t, c, l), ax = tor_link_outer_atom(t, c, l - 1);
  const R8 cin = tor_link_coefin(t, c, l), cout = tor_link_coefout(t, c, l);
  const V3 cq = get3(TOR_GROUP_COM_X, q), cp = get3(TOR_GROUP_COM_X, p);
  const V3 d = cq - cp;
  R8* phi = block(TOR_GROUP_TRANSFER, q, 36);
  std::fill(phi, phi + 36, 0.0);
  for (int k = 0; k < 6; ++k) phi[k + 6 * k] = 1.0;
  // -[d] in rows 1..3, columns 4..6.
  phi[0 + 6 * 4] = d.z, phi[0 + 6 * 5] = -d.y;
  phi[1 + 6 * 3] = -d.z, phi[1 + 6 * 5] = d.x;
  phi[2 + 6 * 3] = d.y, phi[2 + 6 * 4] = -d.x;
  const V3 rin = pos(in), axis = rin - pos(ax);
  const V3 e = (1.0 / norm(axis)) * axis;
  set6(block(TOR_GROUP_JOINT_MAP, q, 6), cross(rin - cq, e), e);
  const R8* vpv = block(TOR_GROUP_VELOCITY, p, 6);
  const R8* vqv = block(TOR_GROUP_VELOCITY, q, 6);
  const V3 wp = ang(vpv), vp = lin(vpv), wq = ang(vqv), vq = lin(vqv);
  const R8 rate = tor_real(TOR_GROUP_JOINT_RATE)[q - 1];
  const V3 s = cq - rin;
  set6(block(TOR_GROUP_BIAS_ACCEL, q, 6),
       cross(wp, vq - vp) + rate * (cross(cross(wp, e), s) + cross(e, cross(wq, s))), rate * cross(wp, e));
  if (tor_int(TOR_GROUP_MOVING_ATOMS)[q - 1] == 0) {
    const I8 partner = tor_link_inner_atom(t, c, l + 1);
    inertia_and_bias(q, cq, [&](auto&& fn) {
      fn(in, cin);
      fn(partner, cout);
    });
    return;
  }
  const I8 first = tor_group_first(q), n = tor_group_size(q);
  inertia_and_bias(q, cq, [&](auto&& fn) {
    for (I8 k = first + 1; k <= first + n; ++k) {
      const I8 i = tor_group_atom(k);
      fn(i, i == in ? cin : 1.0);
    }
  });
}

// Articulated inertia Pa and force z of group q (its own plus its children's).
void articulated(I8 q, R8* pa, R8* z) {
  const R8* in = block(TOR_GROUP_INERTIA, q, 36);
  const R8* ai = block(TOR_GROUP_ART_INERTIA, q, 36);
  for (int k = 0; k < 36; ++k) pa[k] = in[k] + ai[k];
  const R8* bf = block(TOR_GROUP_BIAS_FORCE, q, 6);
  const R8* af = block(TOR_GROUP_ART_FORCE, q, 6);
  for (int k = 0; k < 6; ++k) z[k] = bf[k] + af[k];
}

}  // namespace

void sweepout1() {
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    base_out(tor_link_group(t, 1, 1));
    for (I8 c = 1; c <= tor_chain_count(t); ++c)
      for (I8 l = 2; l <= tor_chain_length(t, c); ++l) link_out(t, c, l);
  }
}

bool sweepin() {
  const I8 ng = idtorsn.tor_group_count;
  std::fill(tor_real(TOR_GROUP_ART_INERTIA), tor_real(TOR_GROUP_ART_INERTIA) + 36 * ng, 0.0);
  std::fill(tor_real(TOR_GROUP_ART_FORCE), tor_real(TOR_GROUP_ART_FORCE) + 6 * ng, 0.0);
  // Chains that branch from a chain come after it: going down the chain
  // numbers finishes every branch before the group it hangs from is handed on.
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t)
    for (I8 c = tor_chain_count(t); c >= 1; --c)
      for (I8 l = tor_chain_length(t, c); l >= 2; --l) {
        const I8 q = tor_link_group(t, c, l), p = tor_link_group(t, c, l - 1);
        R8 pa[36], z[6], pah[6], paa[6];
        articulated(q, pa, z);
        const R8* h = block(TOR_GROUP_JOINT_MAP, q, 6);
        const R8* a = block(TOR_GROUP_BIAS_ACCEL, q, 6);
        const R8* phi = block(TOR_GROUP_TRANSFER, q, 36);
        mv6(pa, h, pah);
        const R8 d = dot6(h, pah);
        if (!(std::fabs(d) > 0.0)) {
          outln(" %SWEEPIN-ERR: zero joint denominator");
          return false;
        }
        R8 k[36];
        for (int j = 0; j < 6; ++j)
          for (int i = 0; i < 6; ++i) k[i + 6 * j] = pa[i + 6 * j] - pah[i] * pah[j] / d;
        add_congruent(phi, k, block(TOR_GROUP_ART_INERTIA, p, 36));
        mv6(pa, a, paa);
        R8 u[6];
        for (int i = 0; i < 6; ++i) u[i] = paa[i] - z[i];
        const R8 s = dot6(h, u) / d;
        R8 f[6], pf[6];
        for (int i = 0; i < 6; ++i) f[i] = z[i] - paa[i] + pah[i] * s;
        mtv6(phi, f, pf);
        R8* af = block(TOR_GROUP_ART_FORCE, p, 6);
        for (int i = 0; i < 6; ++i) af[i] += pf[i];
      }
  return true;
}

bool sweepout2() {
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    const I8 b = tor_link_group(t, 1, 1);
    R8 pa[36], z[6];
    articulated(b, pa, z);
    R8 det = 0.0;
    I8 lw[6], mw[6];
    minvv(pa, 6, det, lw, mw);
    if (det < 1e-10) {
      wrndie(-5, "SWEEPOUT2", "THERE IS A ZERO DETERMINANT");
      return false;
    }
    mv6(pa, z, block(TOR_GROUP_ACCEL, b, 6));
    for (I8 c = 1; c <= tor_chain_count(t); ++c)
      for (I8 l = 2; l <= tor_chain_length(t, c); ++l) {
        const I8 q = tor_link_group(t, c, l), p = tor_link_group(t, c, l - 1);
        articulated(q, pa, z);
        const R8* h = block(TOR_GROUP_JOINT_MAP, q, 6);
        const R8* a = block(TOR_GROUP_BIAS_ACCEL, q, 6);
        R8 beta[6], pah[6], pab[6];
        mv6(block(TOR_GROUP_TRANSFER, q, 36), block(TOR_GROUP_ACCEL, p, 6), beta);
        for (int i = 0; i < 6; ++i) beta[i] += a[i];
        mv6(pa, h, pah);
        mv6(pa, beta, pab);
        R8 u[6];
        for (int i = 0; i < 6; ++i) u[i] = z[i] - pab[i];
        const R8 qdd = dot6(h, u) / dot6(h, pah);
        tor_real(TOR_GROUP_JOINT_ACCEL)[q - 1] = qdd;
        R8* acc = block(TOR_GROUP_ACCEL, q, 6);
        for (int i = 0; i < 6; ++i) acc[i] = beta[i] + h[i] * qdd;
      }
  }
  return true;
}

}  // namespace qvx
