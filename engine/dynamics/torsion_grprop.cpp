// Rigid-body state of the torsion groups from the Cartesian coordinates and
// velocities: mass, centre of mass, principal frame and quaternion, body-frame
// coordinates, spatial velocity and joint rate.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "engine/core/arrays.hpp"
#include "engine/core/eigen.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/dynamics/torsion_mech.hpp"
#include "engine/dynamics/torsion_vec.hpp"

namespace qvx {

namespace {

using namespace tvec;

constexpr R8 MIN_MASS = 0.01;
constexpr R8 MIN_MOMENT = 0.01;  // principal moments below this carry no rotation

// The principal frame of one group: axes as the columns of rot, moments
// ascending.
struct Frame {
  R8 rot[9] = {};
  R8 lambda[3] = {};
};

// Centre of mass of the weighted points, or false after the report when the
// group has (nearly) no mass.
template <class Each>
bool centre(const Each& each, R8& mass, V3& c) {
  V3 s;
  mass = 0.0;
  each([&](V3 r, V3, R8 w) {
    mass += w;
    s = s + w * r;
  });
  if (mass < MIN_MASS) {
    outln("FATAL ERROR: MASS OF A BODY IS ZERO");
    return false;
  }
  c = (1.0 / mass) * s;
  return true;
}

// Principal frame of the weighted inertia tensor about c, small elements
// dropped; false when the diagonalisation failed (after its report).
template <class Each>
bool principal(const Each& each, V3 c, Frame& f, bool base) {
  Tensor t;
  each([&](V3 r, V3, R8 w) { t.add(w, r - c); });
  R8 packed[6] = {t.xx, t.xy, t.yy, t.xz, t.yz, t.zz};
  for (R8& v : packed)
    if (std::fabs(v) < 0.0001) v = 0.0;
  R8 work[24];
  I8 iwork[3];
  I8 ierr = 0;
  giveis(3, 3, 3, packed, work, iwork, f.lambda, f.rot, ierr);
  if (ierr == 0) return true;
  const std::string_view text =
      base ? " %GRROP-ERR: diagonalization of A failed, IERR= " : " %GRPROP-ERR: diagonalization failed, IERR= ";
  outln(ffmt("(A,I3)", {text, ierr}));
  wrndie(-5, "GRPROP", "Diagonalization failed.");
  return false;
}

R8 det3(const R8* r) {
  return r[0] * (r[4] * r[8] - r[7] * r[5]) - r[3] * (r[1] * r[8] - r[7] * r[2]) + r[6] * (r[1] * r[5] - r[4] * r[2]);
}

// Eigenvectors carry arbitrary signs: a frame of determinant -1 is turned
// into a proper rotation.
void make_proper(R8* r) {
  if (std::fabs(det3(r) - 1.0) > 0.01)
    for (int k = 0; k < 9; ++k) r[k] = -r[k];
}

// The group's quaternion from its frame, stored normalised; its matrix in a.
// Returns false when the frame and the quaternion's matrix disagree.
bool quaternion(I8 g, const R8* rot, R8* a, bool base) {
  R8 q[4] = {tor_real(TOR_GROUP_QUAT0)[g - 1], tor_real(TOR_GROUP_QUAT1)[g - 1], tor_real(TOR_GROUP_QUAT2)[g - 1],
             tor_real(TOR_GROUP_QUAT3)[g - 1]};
  if (!rot2q(rot, q)) {
    if (base) {
      outln("%GRPROP-ERR: matrix ROT is not a rotation matrix");
      wrndie(-5, "GRPROP", "ROT is not a rotation matrix.");
    } else {
      outln("ERROR: matrix is not a rotation matrix");
    }
  }
  const R8 len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (R8& v : q) v /= len;
  tor_real(TOR_GROUP_QUAT0)[g - 1] = q[0];
  tor_real(TOR_GROUP_QUAT1)[g - 1] = q[1];
  tor_real(TOR_GROUP_QUAT2)[g - 1] = q[2];
  tor_real(TOR_GROUP_QUAT3)[g - 1] = q[3];
  tq2rot(q[0], q[1], q[2], q[3], a);
  for (int k = 0; k < 9; ++k)
    if (std::fabs(a[k] - rot[k]) > 0.01) return false;
  return true;
}

// The frame row by row, the quaternion's matrix column by column.
void inconsistent_report(I8 g, const R8* r, const R8* a, bool base) {
  if (!base) {
    outln(ffree({" %GRPROP-ERR: inconsistent qs ", r[0], r[3], r[6], r[1], r[4], r[7], r[2], r[5], r[8], a[0], a[1],
                 a[2], a[3], a[4], a[5], a[6], a[7], a[8]}));
    return;
  }
  outln(ffree({" %GRPOP-ERR: inconsistent QS "}));
  outln(ffmt("(a,i5)", {" GROUP = ", g}));
  outln(ffree({" QBASE="}) + " T");
  outln(ffree({" ROT=", r[0], r[3], r[6], r[1], r[4], r[7], r[2], r[5], r[8]}));
  outln(ffree({" A=", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]}));
  wrndie(-5, "GRPROP", "Inconsistent QS.");
}

// Spatial inertia: mass block, rotational block rot diag(lambda) rot^T.
void store_inertia(I8 g, R8 mass, const Frame& f) {
  R8* in = block(TOR_GROUP_INERTIA, g, 36);
  std::fill(in, in + 36, 0.0);
  for (int k = 0; k < 3; ++k) in[k + 6 * k] = mass;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R8 s = 0.0;
      for (int k = 0; k < 3; ++k) s += f.rot[i + 3 * k] * f.lambda[k] * f.rot[j + 3 * k];
      in[(i + 3) + 6 * (j + 3)] = s;
    }
}

// Angular velocity from the angular momentum about the principal axes a;
// axes with a vanishing moment contribute nothing.
V3 spin(const R8* a, const R8* lambda, V3 l) {
  V3 w;
  for (int k = 0; k < 3; ++k) {
    if (lambda[k] < MIN_MOMENT) continue;
    const V3 e{a[3 * k], a[3 * k + 1], a[3 * k + 2]};
    w = w + (dot(e, l) / lambda[k]) * e;
  }
  return w;
}

void place(I8 i, const R8* a, V3 c, V3 v, V3 w) {
  const V3 r = mul(a, body(i)) + c;
  set_pos(i, r);
  set_vel(i, rigid_vel(v, w, c, r));
}

bool base_group(I8 g, I8& ndof) {
  const I8 first = tor_group_first(g), n = tor_group_size(g);
  // A two-atom group gets a light point off its axis, so that its frame is
  // defined; the point has no velocity and so no momentum.
  V3 aux;
  if (n == 2) {
    const V3 r1 = pos(tor_group_atom(first + 1)), r2 = pos(tor_group_atom(first + 2));
    const R8 d = std::max(std::sqrt((r2.y - r1.y) * (r2.y - r1.y) + (r2.z - r1.z) * (r2.z - r1.z)), 0.0001);
    aux = {r1.x, r1.y + (r2.z - r1.z) / d, r1.z - (r2.y - r1.y) / d};
  }
  const auto each = [&](auto&& fn) {
    for (I8 p = first + 1; p <= first + n; ++p) {
      const I8 i = tor_group_atom(p);
      fn(pos(i), vel(i), mtf.MASS[i]);
    }
    if (n == 2) fn(aux, V3{}, 0.01);
  };
  R8 mass = 0.0;
  V3 c;
  if (!centre(each, mass, c)) return false;
  Frame f;
  if (!principal(each, c, f, true)) return false;
  make_proper(f.rot);
  V3 p, l;
  for (I8 k = first + 1; k <= first + n; ++k) {
    const I8 i = tor_group_atom(k);
    const V3 d = pos(i) - c;
    set_body(i, tmul(f.rot, d));
    p = p + mtf.MASS[i] * vel(i);
    l = l + mtf.MASS[i] * cross(d, vel(i));
  }
  store_inertia(g, mass, f);
  ndof += f.lambda[0] >= MIN_MOMENT && f.lambda[1] >= MIN_MOMENT && f.lambda[2] >= MIN_MOMENT ? 6 : 5;
  R8 a[9];
  if (!quaternion(g, f.rot, a, true)) inconsistent_report(g, f.rot, a, true);
  const V3 v = (1.0 / mass) * p, w = spin(a, f.lambda, l);
  put3(TOR_GROUP_COM_X, g, c);
  set6(block(TOR_GROUP_VELOCITY, g, 6), v, w);
  tor_real(TOR_GROUP_JOINT_RATE)[g - 1] = 0.0;  // a base has no joint
  for (I8 k = first + 1; k <= first + n; ++k) place(tor_group_atom(k), a, c, v, w);
  return true;
}

// The rod of a single-atom group: its axis first, a random perpendicular
// second (the two moments are equal, so the choice changes no inertia).
template <class Each>
void rod_frame(const Each& each, const GroupLink& k, V3 c, Frame& f) {
  const V3 d = pos(k.partner) - pos(k.inner);
  const V3 e1 = (1.0 / norm(d)) * d;
  V3 u;
  u.x = ggubfs();
  u.y = ggubfs();
  u.z = ggubfs();
  u = u - dot(u, e1) * e1;
  const V3 e2 = (1.0 / norm(u)) * u;
  const V3 e3 = (1.0 / norm(cross(e1, e2))) * cross(e1, e2);
  const V3 cols[3] = {e1, e2, e3};
  for (int j = 0; j < 3; ++j) f.rot[3 * j] = cols[j].x, f.rot[3 * j + 1] = cols[j].y, f.rot[3 * j + 2] = cols[j].z;
  R8 moment = 0.0;
  each([&](V3 r, V3, R8 w) { moment += w * dot(r - c, r - c); });
  f.lambda[0] = 0.0;
  f.lambda[1] = f.lambda[2] = moment;
}

// A link group: several atoms, or a single atom forming a rod with its
// partner.
bool link_group(I8 g, const GroupLink& k, I8& ndof) {
  const I8 first = tor_group_first(g), n = tor_group_size(g);
  const auto each = [&](auto&& fn) {
    if (!k.multi) {
      fn(pos(k.inner), vel(k.inner), k.cin * mtf.MASS[k.inner]);
      fn(pos(k.partner), vel(k.partner), k.cout * mtf.MASS[k.partner]);
      return;
    }
    for (I8 p = first + 1; p <= first + n; ++p) {
      const I8 i = tor_group_atom(p);
      fn(pos(i), vel(i), (i == k.inner ? k.cin : 1.0) * mtf.MASS[i]);
    }
  };
  R8 mass = 0.0;
  V3 c;
  if (!centre(each, mass, c)) return false;
  Frame f;
  if (!k.multi) {
    rod_frame(each, k, c, f);
  } else {
    if (!principal(each, c, f, false)) return false;
    if (f.lambda[0] < 0.0001) {
      // A linear group: the first axis from the other two keeps the frame
      // orthogonal.
      const V3 e = cross({f.rot[3], f.rot[4], f.rot[5]}, {f.rot[6], f.rot[7], f.rot[8]});
      f.rot[0] = e.x, f.rot[1] = e.y, f.rot[2] = e.z;
    }
  }
  make_proper(f.rot);
  V3 l;
  each([&](V3 r, V3 v, R8 w) { l = l + w * cross(r - c, v); });
  if (k.multi)
    for (I8 p = first + 1; p <= first + n; ++p) set_body(tor_group_atom(p), tmul(f.rot, pos(tor_group_atom(p)) - c));
  else
    set_body(k.inner, tmul(f.rot, pos(k.inner) - c));
  if (k.carrying) set_body(k.partner, tmul(f.rot, pos(k.partner) - c));
  store_inertia(g, mass, f);
  ++ndof;
  R8 a[9];
  if (!quaternion(g, f.rot, a, false)) inconsistent_report(g, f.rot, a, false);
  const V3 own = spin(a, f.lambda, l);
  // The joint: the group turns about the bond from the parent's outer atom.
  const V3 axis = pos(k.inner) - pos(k.axatom);
  const R8 len = norm(axis);
  if (!(len > TOR_MIN_JOINT)) {
    tor_joint_report(k.axatom, k.inner);
    return false;
  }
  const V3 e = (1.0 / len) * axis;
  put3(TOR_GROUP_AXIS_X, g, axis);
  put3(TOR_GROUP_INNER_OFFSET_X, g, pos(k.inner) - c);
  const R8* pv = block(TOR_GROUP_VELOCITY, k.parent, 6);
  const V3 wp = ang(pv), vp = lin(pv), cp = get3(TOR_GROUP_COM_X, k.parent);
  const R8 rate = dot(own - wp, e);
  tor_real(TOR_GROUP_JOINT_RATE)[g - 1] = rate;
  const V3 w = wp + rate * e;
  const V3 v = vp + cross(wp, c - cp) + rate * cross(e, c - pos(k.inner));
  put3(TOR_GROUP_COM_X, g, c);
  set6(block(TOR_GROUP_VELOCITY, g, 6), v, w);
  if (k.multi)
    for (I8 p = first + 1; p <= first + n; ++p) place(tor_group_atom(p), a, c, v, w);
  else
    place(k.inner, a, c, v, w);
  if (k.carrying) place(k.partner, a, c, v, w);
  return true;
}

}  // namespace

void tor_joint_report(I8 a, I8 b) {
  outln(" %TORSION-ERR: the joint atoms \"" + tor_atom_label(a) + "\" and \"" + tor_atom_label(b) + "\" coincide");
}

bool grprop(I8 g, const GroupLink& link, I8& ndof) {
  return link.qbase ? base_group(g, ndof) : link_group(g, link, ndof);
}

bool setup2() {
  const I8* moving = tor_int(TOR_GROUP_MOVING_ATOMS);
  const I8* carry = tor_int(TOR_GROUP_CARRIES_PARTNER);
  I8 ndof = 0;
  idtorsn.tor_dof_count = 0;
  // Chains that start from another chain's group come later, so a parent's
  // centre and velocity are always current when its children are taken.
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    if (!grprop(tor_link_group(t, 1, 1), GroupLink{}, ndof)) return false;
    for (I8 c = 1; c <= tor_chain_count(t); ++c)
      for (I8 l = 2; l <= tor_chain_length(t, c); ++l) {
        const I8 g = tor_link_group(t, c, l);
        GroupLink k;
        k.parent = tor_link_group(t, c, l - 1);
        k.inner = tor_link_inner_atom(t, c, l);
        k.partner = tor_link_inner_atom(t, c, l + 1);
        k.axatom = tor_link_outer_atom(t, c, l - 1);
        k.cin = tor_link_coefin(t, c, l);
        k.cout = tor_link_coefout(t, c, l);
        k.multi = moving[g - 1] > 0;
        k.qbase = false;
        k.carrying = carry[g - 1] != 0;
        if (!grprop(g, k, ndof)) return false;
      }
  }
  idtorsn.tor_dof_count = ndof;
  return true;
}

}  // namespace qvx
