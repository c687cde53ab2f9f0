#pragma once
// Torsion-angle dynamics: the DYNAmics TORSion statement and its integrator.
#include "engine/core/types.hpp"

namespace qvx {

struct TrajectoryFile;

// Options of one torsion run, as the statement leaves them.
struct TorsionRun {
  I8 nstep = 0;
  R8 timestep = 0.001;  // ps
  I8 nprint = 1;
  bool cmremove = true;
  I8 cmperiodic = 0;
  I8 nsavc = 0;
  bool tcoupling = false;
  bool vscaling = false;
};

// The steps of one run from the torsion state in the store; frames to traj
// every nsavc steps when its unit is positive (closed at the end). False when
// degenerate mechanics stopped the run.
bool tormd3(const TorsionRun& r, const TrajectoryFile& traj, I8 ntraj, const I8* traj_atoms, bool& first);

// DYNAmics TORSion: the "Torsion Dynamics>" block, the topology and the run.
void tormd();

}  // namespace qvx
