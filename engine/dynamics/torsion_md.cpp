// The torsion-angle dynamics integrator: fourth-order Runge-Kutta-Nystrom
// steps of the base groups and the joints, three energy evaluations a step.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/dynamics/torsion_md.hpp"
#include "engine/dynamics/torsion_mech.hpp"
#include "engine/dynamics/torsion_vec.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/energy/energy.hpp"

namespace qvx {

namespace {

using namespace tvec;

// Per-tree work of one run: the base centre at the start of the step and the
// position and velocity sums of the base (3 centre values, 4 quaternion ones).
struct TreeWork {
  // Centre saved here at stage 1, because tor_save_start keeps no copy of it.
  R8* start = nullptr;  // 3 per tree
  R8* pos = nullptr;    // 7 per tree
  R8* vel = nullptr;    // 7 per tree
};

// Puts TEMP into the energy record, where refresh_friction reads it, so it has to run between a
// velocity change and the next stage. The + 1 skips the unused element 0 of the atom arrays.
void kinetic() { tdynkin(idtorsn.tor_dof_count, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1); }

void free_masses() {
  cenmas(imtf.NATOM, coord.X + 1, coord.Y + 1, coord.Z + 1, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1, mtf.MASS + 1,
         imtf.FIXED + 1, true);
}

// One coordinate y with first derivative yd through the stage's update; k is
// h times its second derivative, s and v its sums, y0 and yd0 its start.
void rkn(int stage, R8 h, R8 k, R8 y0, R8 yd0, R8& s, R8& v, R8& y, R8& yd) {
  // With a constant second derivative the four stages are exact: for h = 0.1, y0 = 0, yd0 = 1 and
  // y'' = 2, k is 0.2 each time, s ends at 0.6 and v at 1.2, which gives y = 0.1 * (1 + 0.1) =
  // 0.11 and yd = 1.2.
  switch (stage) {
    case 1:
      s = v = k;
      y = y0 + h * (0.5 * yd0 + 0.125 * k);
      yd = yd0 + 0.5 * k;
      break;
    case 2:
      s += k;
      v += 2.0 * k;
      // Here y is left alone: stage 3 evaluates at the same midpoint position with a better
      // velocity.
      yd = yd0 + 0.5 * k;
      break;
    case 3:
      s += k;
      v += 2.0 * k;
      y = y0 + h * (yd0 + 0.5 * k);
      yd = yd0 + k;
      break;
    default:
      v += k;
      y = y0 + h * (yd0 + s / 6.0);
      yd = yd0 + v / 6.0;
  }
}

void base_step(I8 t, I8 b, int stage, R8 h, const TreeWork& w) {
  R8* v6 = block(TOR_GROUP_VELOCITY, b, 6);
  const R8* acc = block(TOR_GROUP_ACCEL, b, 6);
  R8 q[4], qd[4], qdd[4];
  for (int k = 0; k < 4; ++k) q[k] = tor_real(TOR_GROUP_QUAT0 + k)[b - 1];
  // Both derivatives need the angular velocity the accelerations were computed with, so they are
  // formed before v6 is overwritten below.
  av2q(q[0], q[1], q[2], q[3], v6, qd);
  aa2q(q[0], q[1], q[2], q[3], v6, acc, qd, qdd);
  R8* start = w.start + 3 * (t - 1);
  R8* s = w.pos + 7 * (t - 1);
  R8* v = w.vel + 7 * (t - 1);
  if (stage == 1) {
    const V3 c = get3(TOR_GROUP_COM_X, b);
    start[0] = c.x, start[1] = c.y, start[2] = c.z;
  }
  const R8* v0 = block(TOR_START_VELOCITY, b, 6);
  // Starts from the present centre because rkn leaves y untouched at stage 2; qn is preset from q
  // for the same reason.
  R8 c[3] = {tor_real(TOR_GROUP_COM_X)[b - 1], tor_real(TOR_GROUP_COM_Y)[b - 1], tor_real(TOR_GROUP_COM_Z)[b - 1]};
  for (int k = 0; k < 3; ++k) rkn(stage, h, h * acc[k], start[k], v0[k], s[k], v[k], c[k], v6[k]);
  R8 q0[4], qd0[4];
  for (int k = 0; k < 4; ++k) q0[k] = tor_real(TOR_START_QUAT0 + k)[b - 1];
  av2q(q0[0], q0[1], q0[2], q0[3], v0, qd0);
  R8 qn[4] = {q[0], q[1], q[2], q[3]}, qdn[4];
  for (int k = 0; k < 4; ++k) rkn(stage, h, h * qdd[k], q0[k], qd0[k], s[3 + k], v[3 + k], qn[k], qdn[k]);
  // Adding increments component by component drifts off unit length, and the angular velocity
  // formula below holds only for a unit quaternion. At stage 2 qn is still the stored q.
  if (stage != 2) {
    const R8 len = std::sqrt(qn[0] * qn[0] + qn[1] * qn[1] + qn[2] * qn[2] + qn[3] * qn[3]);
    for (R8& x : qn) x /= len;
  }
  // The angular velocity is twice the vector part of q' * conj(q).
  v6[3] = 2.0 * (qn[0] * qdn[1] - qn[1] * qdn[0] + qn[2] * qdn[3] - qn[3] * qdn[2]);
  v6[4] = 2.0 * (qn[0] * qdn[2] - qn[2] * qdn[0] + qn[3] * qdn[1] - qn[1] * qdn[3]);
  v6[5] = 2.0 * (qn[0] * qdn[3] - qn[3] * qdn[0] + qn[1] * qdn[2] - qn[2] * qdn[1]);
  put3(TOR_GROUP_COM_X, b, {c[0], c[1], c[2]});
  for (int k = 0; k < 4; ++k) tor_real(TOR_GROUP_QUAT0 + k)[b - 1] = qn[k];
}

void joint_step(I8 g, int stage, R8 h) {
  R8* angle = tor_real(TOR_GROUP_JOINT_ANGLE);
  R8* rate = tor_real(TOR_GROUP_JOINT_RATE);
  // Angle and rate are updated in place, while the start copies and the two sums carry over from
  // stage to stage.
  rkn(stage, h, h * tor_real(TOR_GROUP_JOINT_ACCEL)[g - 1], tor_real(TOR_START_JOINT_ANGLE)[g - 1],
      tor_real(TOR_START_JOINT_RATE)[g - 1], tor_real(TOR_JOINT_POS_SUM)[g - 1], tor_real(TOR_JOINT_VEL_SUM)[g - 1],
      angle[g - 1], rate[g - 1]);
}

// Friction towards the target temperature: braking above it, driving below.
void refresh_friction(const TorsionRun& r) {
  const R8 temp = dener.ETERM[TEMP];
  // At rest there is no ratio to form, so the friction keeps its former values, which are zero at
  // the start of a run.
  if (!r.tcoupling || !(temp > 1.0e-10)) return;
  // With a target of 300, a temperature of 600 gives 0.5 * TIMFAC (braking) and 150 gives -1 *
  // TIMFAC (driving).
  const R8 f = (1.0 - tor_target_temperature() / temp) * TIMFAC;
  R8* fr = tor_real(TOR_ATOM_FRICTION);
  for (I8 i = 1; i <= imtf.NATOM; ++i) fr[i - 1] = f * mtf.MASS[i] * cnstd.FBETA[i];
}

bool stage(const TorsionRun& r, int s, R8 h, const TreeWork& w) {
  refresh_friction(r);
  // The sweeps run before any group is moved, so a failure here leaves the state of the previous
  // stage intact. Friction comes first because sweepout1 includes it in the force.
  sweepout1();
  if (!sweepin() || !sweepout2()) return false;
  // The copies must be taken before base_step and joint_step, which overwrite the live state and
  // read the start values at every stage.
  if (s == 1) tor_save_start();
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    base_step(t, tor_link_group(t, 1, 1), s, h, w);
    for (I8 c = 1; c <= tor_chain_count(t); ++c)
      for (I8 l = 2; l <= tor_chain_length(t, c); ++l) joint_step(tor_link_group(t, c, l), s, h);
  }
  return torstage(s);
}

void step_line(I8 n, R8 h) {
  using sv = std::string_view;
  outln(ffmt("(A,I9,A,F12.5,A)", {sv(" --------------- step="), n, sv(" at "), h * TIMFAC * static_cast<R8>(n),
                                  sv(" ps -----------------------------")}));
}

bool steps(const TorsionRun& r, const TrajectoryFile& traj, I8 ntraj, const I8* traj_atoms, bool& first,
           const TreeWork& w) {
  const R8 h = r.timestep * PS_TO_INTERNAL;
  for (I8 n = 1; n <= r.nstep; ++n) {
    if (wrn_above(9)) free_masses();
    // Removal comes before energy and kinetic so that stage 1 sees the corrected velocities. With
    // cmperiodic = 100 and 250 steps it happens at steps 100 and 200; zero or less turns it off
    // and avoids a modulo by zero.
    if (r.cmperiodic > 0 && n % r.cmperiodic == 0) rtstop();
    energy();
    kinetic();
    if (n == 1) {
      // The second kinetic call makes the printed initial terms match the scaled velocities.
      if (r.vscaling) tscvel(), kinetic();
      outln(ffmt("(A,I8)", {std::string_view(" TORMD3: number of degrees of freedom="), idtorsn.tor_dof_count}));
      outln(" -------------------------- Initial Conditions ---------------------------------");
      printd(dener.ETERM);
    }
    if (!stage(r, 1, h, w)) return false;
    energy();
    kinetic();
    if (!stage(r, 2, h, w)) return false;
    // Stage 2 changes velocities but no coordinates, so the gradient is still valid and only the
    // kinetic terms are renewed. This is why four stages need three energy calls.
    kinetic();
    if (!stage(r, 3, h, w)) return false;
    energy();
    kinetic();
    if (!stage(r, 4, h, w)) return false;
    if (r.nsavc > 0 && traj.unit > 0 && n % r.nsavc == 0)
      writtc(traj, imtf.NATOM, coord.X + 1, coord.Y + 1, coord.Z + 1, ntraj, traj_atoms, n, first);
    kinetic();
    if (r.vscaling) tscvel();
    // Repeated after the optional scaling so that the printed temperature belongs to the final
    // velocities.
    kinetic();
    if (r.nprint > 0 && n % r.nprint == 0) {
      step_line(n, h);
      printd(dener.ETERM);
      if (wrn_above(9)) free_masses();
    }
  }
  return true;
}

}  // namespace

bool tormd3(const TorsionRun& r, const TrajectoryFile& traj, I8 ntraj, const I8* traj_atoms, bool& first) {
  const I8 ng = idtorsn.tor_group_count;
  // Clears friction left by an earlier run; without temperature coupling nothing else resets it.
  std::fill(tor_real(TOR_ATOM_FRICTION), tor_real(TOR_ATOM_FRICTION) + imtf.NATOM, 0.0);
  // Joint angles count from the geometry at the start of the run; placement uses only their change
  // within a step.
  std::fill(tor_real(TOR_GROUP_JOINT_ANGLE), tor_real(TOR_GROUP_JOINT_ANGLE) + ng, 0.0);
  const I8 nt = std::max<I8>(idtorsn.tor_max_trees, idtorsn.tor_tree_count);
  I8 p1 = allhp(ireal8(3 * nt)), p2 = allhp(ireal8(7 * nt)), p3 = allhp(ireal8(7 * nt));
  const TreeWork w{hp<R8>(p1), hp<R8>(p2), hp<R8>(p3)};
  if (r.cmremove) rtstop();
  const bool ok = steps(r, traj, ntraj, traj_atoms, first, w);
  frehp(p3, ireal8(7 * nt));
  frehp(p2, ireal8(7 * nt));
  frehp(p1, ireal8(3 * nt));
  // The file is closed here after success and failure alike, so the caller must not close it again
  // once this function has been called.
  if (traj.unit > 0) {
    I8 error = 0;
    vclose(traj.unit, "KEEP", error);
  }
  return ok;
}

}  // namespace qvx
