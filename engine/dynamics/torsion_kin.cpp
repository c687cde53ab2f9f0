// Kinetic energy and temperature in torsion space, velocity rescaling and
// the removal of overall translation and rotation from the torsion velocities.
#include <cmath>

#include "engine/core/errors.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/dynamics/torsion_mech.hpp"
#include "engine/dynamics/torsion_vec.hpp"
#include "engine/energy/energy.hpp"

namespace qvx {

namespace {

using namespace tvec;

void scale6(R8* v, R8 s) {
  for (int k = 0; k < 6; ++k) v[k] *= s;
}

// The group's atoms (and a removed terminal atom it carries) moved rigidly
// with its velocity.
void rigid_atoms(I8 g) {
  // Rebuilds atom velocities from the group state, so the block must be updated first.
  const R8* v6 = block(TOR_GROUP_VELOCITY, g, 6);
  const V3 c = get3(TOR_GROUP_COM_X, g);
  for (I8 p = tor_group_first(g) + 1; p <= tor_group_first(g) + tor_group_size(g); ++p) {
    const I8 i = tor_group_atom(p);
    set_vel(i, rigid_vel(lin(v6), ang(v6), c, pos(i)));
  }
}

void remove_motion(I8 g, const CentreOfMass& cm, V3 w) {
  R8* v6 = block(TOR_GROUP_VELOCITY, g, 6);
  // With w = (0,0,2) and d = (1,0,0) the rotation contributes (0,2,0) at the group's centre, which
  // is subtracted with the overall translation. Joint rates need no change: parent and child lose
  // the same w, so their relative spin is unchanged.
  const V3 d = get3(TOR_GROUP_COM_X, g) - V3{cm.x, cm.y, cm.z};
  set6(v6, lin(v6) - V3{cm.vx, cm.vy, cm.vz} - cross(w, d), ang(v6) - w);
  rigid_atoms(g);
}

}  // namespace

// Returned by reference, so a caller can also set the bath temperature through it.
R8& tor_target_temperature() { return dener.TBATH; }

// The velocity arrays are indexed from 0, masses and flags from 1. The sum is mass times speed
// squared, without the factor one half.
void tdynkin(I8 ndof, const R8* vx, const R8* vy, const R8* vz) {
  R8 sum = 0.0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (imtf.FIXED[i] != 0) continue;
    sum += mtf.MASS[i] * (vx[i - 1] * vx[i - 1] + vy[i - 1] * vy[i - 1] + vz[i - 1] * vz[i - 1]);
  }
  setkin_dof(sum, ndof);
}

void tscvel() {
  const R8 temp = dener.ETERM[TEMP];
  // At rest there is nothing to scale, and the factor would be infinite.
  if (!(temp > 1e-10)) return;
  // Temperature goes with the square of velocity: 1200 against a target of 300 gives a factor of
  // 0.5. The stored temperature is not refreshed here, so a second call without a new tdynkin
  // would scale again.
  const R8 s = std::sqrt(tor_target_temperature() / temp);
  R8* rate = tor_real(TOR_GROUP_JOINT_RATE);
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    // The base is scaled once here and chains start at link 2, since their first link belongs to
    // the base or another chain.
    scale6(block(TOR_GROUP_VELOCITY, tor_link_group(t, 1, 1), 6), s);
    for (I8 c = 1; c <= tor_chain_count(t); ++c)
      for (I8 l = 2; l <= tor_chain_length(t, c); ++l) {
        const I8 g = tor_link_group(t, c, l);
        rate[g - 1] *= s;
        scale6(block(TOR_GROUP_VELOCITY, g, 6), s);
      }
  }
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    deriv.VX[i] *= s;
    deriv.VY[i] *= s;
    deriv.VZ[i] *= s;
  }
}

void rtstop() {
  const I8 n = imtf.NATOM;
  // The overall motion is measured once, before any group changes, so that all groups lose the
  // same motion.
  const CentreOfMass cm = cenmas(n, coord.X + 1, coord.Y + 1, coord.Z + 1, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1,
                                 mtf.MASS + 1, imtf.FIXED + 1, true);
  R8 w3[3];
  free_rotation(n, coord.X + 1, coord.Y + 1, coord.Z + 1, mtf.MASS + 1, imtf.FIXED + 1, cm, w3);
  const V3 w{w3[0], w3[1], w3[2]};
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    remove_motion(tor_link_group(t, 1, 1), cm, w);
    for (I8 c = 1; c <= tor_chain_count(t); ++c) {
      const I8 len = tor_chain_length(t, c);
      for (I8 l = 2; l <= len; ++l) remove_motion(tor_link_group(t, c, l), cm, w);
      // The carried atom lies outside the last link's atom list, so it gets its velocity here,
      // after that link has been corrected.
      if (const I8 end = carried_group(t, c); end != 0) {
        const I8 g = tor_link_group(t, c, len);
        const R8* v6 = block(TOR_GROUP_VELOCITY, g, 6);
        const I8 i = tor_group_atom(tor_group_first(end) + 1);
        set_vel(i, rigid_vel(lin(v6), ang(v6), get3(TOR_GROUP_COM_X, g), pos(i)));
      }
    }
  }
  outln(" ROTSTP: CM translation and rotation removed.");
  cenmas(n, coord.X + 1, coord.Y + 1, coord.Z + 1, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1, mtf.MASS + 1,
         imtf.FIXED + 1, true);
}

}  // namespace qvx
