// One stage of a torsion-dynamics step carried through the trees: each group
// placed from its predecessor and its joint, then the main coordinates and
// the atom velocities rebuilt from the torsion state.
#include <cmath>

#include "engine/core/errors.hpp"
#include "engine/dynamics/torsion_mech.hpp"
#include "engine/dynamics/torsion_vec.hpp"

namespace qvx {

namespace {

using namespace tvec;

void get_q(int first, I8 g, R8* q) {
  for (int k = 0; k < 4; ++k) q[k] = tor_real(first + k)[g - 1];
}
void put_q(int first, I8 g, const R8* q) {
  for (int k = 0; k < 4; ++k) tor_real(first + k)[g - 1] = q[k];
}
void normalise(R8* q) {
  const R8 len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (int k = 0; k < 4; ++k) q[k] /= len;
}
void matrix(int first, I8 g, R8* a) {
  R8 q[4];
  get_q(first, g, q);
  tq2rot(q[0], q[1], q[2], q[3], a);
}
// The rotation group g has undergone since the start of the step.
void turned(I8 g, R8* p) {
  R8 now[9], start[9];
  matrix(TOR_GROUP_QUAT0, g, now);
  matrix(TOR_START_QUAT0, g, start);
  rotmul3(start, now, p);
}
// v rotated and held at its length (a zero vector stays zero).
V3 keep_length(V3 v, R8 len) {
  const R8 n = norm(v);
  return n > 0.0 ? (len / n) * v : v;
}

// Positions (when the stage moves them) and velocities of group g's atoms
// from its orientation a, centre and velocity.
void atoms_of(I8 g, const R8* a, bool moves) {
  const R8* v6 = block(TOR_GROUP_VELOCITY, g, 6);
  const V3 c = get3(TOR_GROUP_COM_X, g);
  for (I8 p = tor_group_first(g) + 1; p <= tor_group_first(g) + tor_group_size(g); ++p) {
    const I8 i = tor_group_atom(p);
    if (moves) set_pos(i, mul(a, body(i)) + c);
    set_vel(i, rigid_vel(lin(v6), ang(v6), c, pos(i)));
  }
}

void base_update(I8 g, bool moves) {
  R8 q[4], a[9];
  get_q(TOR_GROUP_QUAT0, g, q);
  if (moves) {
    normalise(q);
    put_q(TOR_GROUP_QUAT0, g, q);
  }
  tq2rot(q[0], q[1], q[2], q[3], a);
  atoms_of(g, a, moves);
}

// Link l of chain (t, c): p is the predecessor's turn since the start of the
// step on entry and this group's on return; n receives its orientation.
bool link_update(I8 t, I8 c, I8 l, int stage, R8* p, R8* n) {
  const bool moves = stage != 2;
  const I8 g = tor_link_group(t, c, l), prev = tor_link_group(t, c, l - 1);
  const I8 h = tor_link_outer_atom(t, c, l - 1);
  const V3 a = get3(TOR_GROUP_AXIS_X, g), w = get3(TOR_GROUP_INNER_OFFSET_X, g);
  const R8 la = norm(a);
  if (!(la > TOR_MIN_JOINT)) {
    tor_joint_report(h, tor_link_inner_atom(t, c, l));
    return false;
  }
  const R8 d = tor_real(TOR_GROUP_JOINT_ANGLE)[g - 1] - tor_real(TOR_START_JOINT_ANGLE)[g - 1];
  const V3 u = (1.0 / la) * a;
  R8 q[4] = {std::cos(0.5 * d), std::sin(0.5 * d) * u.x, std::sin(0.5 * d) * u.y, std::sin(0.5 * d) * u.z};
  normalise(q);
  R8 m[9], pm[9];
  tq2rot(q[0], q[1], q[2], q[3], m);
  rotmul2(p, m, pm);
  const V3 y = keep_length(mul(pm, w), norm(w));
  const V3 a2 = keep_length(mul(p, a), la);
  if (moves) put3(TOR_GROUP_COM_X, g, pos(h) + a2 - y);
  for (int k = 0; k < 9; ++k) p[k] = pm[k];
  if (moves) {
    R8 start[9];
    matrix(TOR_START_QUAT0, g, start);
    rotmul2(p, start, n);
    get_q(TOR_GROUP_QUAT0, g, q);
    if (!rot2q(n, q)) outln("ERROR: matrix is not a rotation matrix");
    normalise(q);
    put_q(TOR_GROUP_QUAT0, g, q);
  }
  const R8 rate = tor_real(TOR_GROUP_JOINT_RATE)[g - 1];
  const V3 u2 = (1.0 / la) * a2;
  const R8* pv = block(TOR_GROUP_VELOCITY, prev, 6);
  const V3 cg = get3(TOR_GROUP_COM_X, g), cp = get3(TOR_GROUP_COM_X, prev);
  const V3 wg = ang(pv) + rate * u2;
  const V3 vg = lin(pv) + cross(ang(pv), cg - cp) + rate * cross(y, u2);
  set6(block(TOR_GROUP_VELOCITY, g, 6), vg, wg);
  atoms_of(g, n, moves);
  if (stage == 4) {
    put3(TOR_GROUP_AXIS_X, g, a2);
    put3(TOR_GROUP_INNER_OFFSET_X, g, y);
  }
  return true;
}

// A removed terminal atom at the end of chain (t, c) moves with the last
// group, whose orientation is n when a link update of the chain placed it.
void chain_end(I8 t, I8 c, const R8* n, bool placed, bool moves) {
  const I8 end = carried_group(t, c);
  if (end == 0) return;
  const I8 g = tor_link_group(t, c, tor_chain_length(t, c));
  const I8 i = tor_group_atom(tor_group_first(end) + 1);
  const V3 cg = get3(TOR_GROUP_COM_X, g);
  if (moves) {
    R8 a[9];
    if (placed)
      for (int k = 0; k < 9; ++k) a[k] = n[k];
    else
      matrix(TOR_GROUP_QUAT0, g, a);
    set_pos(i, mul(a, body(i)) + cg);
  }
  const R8* v6 = block(TOR_GROUP_VELOCITY, g, 6);
  set_vel(i, rigid_vel(lin(v6), ang(v6), cg, pos(i)));
}

}  // namespace

void tor_save_start() {
  const I8 ng = idtorsn.tor_group_count;
  for (int k = 0; k < 4; ++k)
    for (I8 g = 0; g < ng; ++g) tor_real(TOR_START_QUAT0 + k)[g] = tor_real(TOR_GROUP_QUAT0 + k)[g];
  for (I8 k = 0; k < 6 * ng; ++k) tor_real(TOR_START_VELOCITY)[k] = tor_real(TOR_GROUP_VELOCITY)[k];
  for (I8 g = 0; g < ng; ++g) {
    tor_real(TOR_START_JOINT_RATE)[g] = tor_real(TOR_GROUP_JOINT_RATE)[g];
    tor_real(TOR_START_JOINT_ANGLE)[g] = tor_real(TOR_GROUP_JOINT_ANGLE)[g];
  }
}

bool torstage(int stage) {
  const bool moves = stage != 2;
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    const I8 base = tor_link_group(t, 1, 1);
    base_update(base, moves);
    R8 p[9];
    turned(base, p);
    const I8 chains = tor_chain_count(t);
    for (I8 c = 1; c <= chains; ++c) {
      R8 n[9] = {};
      for (I8 l = 2; l <= tor_chain_length(t, c); ++l)
        if (!link_update(t, c, l, stage, p, n)) return false;
      chain_end(t, c, n, tor_chain_length(t, c) >= 2, moves);
      if (c < chains) turned(tor_link_group(t, c + 1, 1), p);
    }
  }
  return true;
}

}  // namespace qvx
