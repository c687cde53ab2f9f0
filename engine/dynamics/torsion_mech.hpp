#pragma once
// Mechanics of torsion-angle dynamics on the torsion store (torsion.hpp):
// the rigid-body state of each group taken from the Cartesian coordinates and
// velocities, the three articulated-body sweeps that turn Cartesian forces
// into base and joint accelerations, the torsion-space kinetic routines, and
// the stage update that rebuilds Cartesian coordinates and velocities from a
// torsion state.
//
// Spatial vectors have six elements, linear part first (velocity of the
// centre of mass, or a force), then the angular part; all are taken at the
// group's centre of mass in laboratory axes. 3 x 3 and 6 x 6 matrices are
// column-major. Quaternions are (q0, q1, q2, q3), q0 the scalar part, and
// turn body-frame vectors into laboratory ones.
//
// Routines that can meet degenerate mechanics (a massless group, a singular
// base, a joint of zero length) report it and return false; the integrator
// must then stop before it moves anything, whatever the abort level.
#include "engine/core/types.hpp"

namespace qvx {

// ---- rotations and quaternions ---------------------------------------------------------
void rotmul1(const R8* a, const R8* b, R8* c);  // C = A^T B
void rotmul2(const R8* a, const R8* b, R8* c);  // C = A B
void rotmul3(const R8* a, const R8* b, R8* c);  // C = B A^T
// R = rotation matrix of q, body to laboratory.
void tq2rot(R8 q0, R8 q1, R8 q2, R8 q3, R8* r);
// R = the transpose (laboratory to body).
void q2rot(R8 q0, R8 q1, R8 q2, R8 q3, R8* r);
// qd = 1/2 (0, w) * q with w = v[3..5] (the angular part of a spatial vector).
void av2q(R8 q0, R8 q1, R8 q2, R8 q3, const R8* v, R8* qd);
// qdd = 1/2 (0, alpha) * q + 1/2 (0, w) * qd, alpha = acc[3..5], w = v[3..5].
void aa2q(R8 q0, R8 q1, R8 q2, R8 q3, const R8* v, const R8* acc, const R8* qd, R8* qdd);
// Quaternion of the rotation matrix r (the first of the four candidates whose
// magnitude exceeds 1e-4); false when none does (q then unchanged).
bool rot2q(const R8* r, R8* q);

// ---- group properties -------------------------------------------------------------------
// One group's rigid-body state from the main coordinates and velocities; the
// group's atoms are then put on exact rigid positions and velocities.
// parent is 0 for a base group; inner, partner and axatom are the link's inner
// atom, the partner atom of a single-atom group and the parent's outer atom.
struct GroupLink {
  I8 parent = 0;
  I8 inner = 0, partner = 0, axatom = 0;
  R8 cin = 1.0, cout = 1.0;
  bool multi = true, qbase = true, carrying = false;
};
bool grprop(I8 g, const GroupLink& link, I8& ndof);
// Two joint atoms closer than this (Angstrom) coincide: the joint has no
// direction. Rounding in placing the parent must not hide the case.
inline constexpr R8 TOR_MIN_JOINT = 1e-6;
// The report of a joint whose two atoms coincide.
void tor_joint_report(I8 a, I8 b);
// Every tree, base group first, then the links chain by chain; counts
// `tor_dof_count`.
bool setup2();

// ---- articulated-body sweeps -------------------------------------------------------------
// Inertias, bias forces, transfer matrices, joint maps and velocity-product
// accelerations from the current state and the force -(gradient + friction v).
void sweepout1();
// Articulated inertias and forces, chain tips inward; false on a zero joint
// denominator.
bool sweepin();
// Base and joint accelerations outward; false on a singular base.
bool sweepout2();

// ---- torsion-space kinetics -------------------------------------------------------------
// TOTK, TOTE and TEMP for ndof degrees of freedom (TEMP 0 without any).
void tdynkin(I8 ndof, const R8* vx, const R8* vy, const R8* vz);
// Every torsion velocity and atom velocity scaled to the target temperature;
// nothing at rest.
void tscvel();
// Centre-of-mass translation and overall rotation of the free atoms removed
// from the group velocities; the joint rates stay.
void rtstop();
// The target temperature of torsion dynamics (kept in the energy record).
R8& tor_target_temperature();

// ---- state propagation ------------------------------------------------------------------
// Quaternions, velocities, joint rates and joint angles of every group into
// the start-of-step copies.
void tor_save_start();
// Stage 1..4 of a step: the base groups' new centres, quaternions and
// velocities and every group's new joint angle and rate are in the store;
// places every group, writes the main coordinates (not at stage 2) and the
// atom velocities. Stage 4 also keeps the rotated joint axes and offsets.
bool torstage(int stage);

}  // namespace qvx
