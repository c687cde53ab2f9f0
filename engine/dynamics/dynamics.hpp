#pragma once
// The DYNAmics statement and Cartesian dynamics; WRITe TRAJectory.
#include "engine/core/types.hpp"

namespace qvx {

// DYNAmics: reads the qualifier and runs its statement.
void dynmcs();
// DYNAmics CARTesian: the "Cartesian Dynamics>" block, then the run at END.
void dcart();

// Options of one Cartesian run, as the block leaves them.
struct CartesianRun {
  I8 nstep = 100;
  R8 timestep = 0.02045482949774598;  // internal units (0.001 ps)
  R8 temperature = 300.0;             // target of TCOUpling and VSCAling
  bool tcoupling = false;
  bool vscaling = false;
  I8 nprint = 1;
  bool cmremove = true;
  I8 cmperiodic = 0;
  I8 nsavc = 0;
};

struct TrajectoryFile;

// The integrator: leapfrog steps of the free atoms from the velocities held in
// the velocity arrays. Frames go to `traj` every nsavc steps when its unit is
// positive (traj_atoms[0..ntraj): the atoms stored in every frame after the
// first); `first` is the first-frame flag of the file.
void dcart2(const CartesianRun& run, const TrajectoryFile& traj, I8 ntraj, const I8* traj_atoms, bool& first);

// WRITe TRAJectory and the module's hooks for it.
void trtdyn();
void trtini();
void trtfre();
bool trt_has_selection();

// READ TRAJectory, and its record back to the state before start-up.
void readdp();
void readdp_reset();

// DYNAmics MERGe.
void trjmerge();
// The fit pairs (i, i) of the flagged atoms (flags[i-1] = 1) with known
// coordinates (x[i] is atom i); an unknown flagged atom is unflagged and
// reported.
void mkpair(I8 natom, I8* flags, I8* pairs, I8& npair, const R8* x, const R8* y, const R8* z);

}  // namespace qvx
