#!/usr/bin/python3
"""Simulated annealing of ubiquitin (76 residues, 1231 atoms) in torsion space
with bonded and TRUNcation CUTNB=1000 INHIbit=0 nonbonded terms: continued
DYNAmics TORSion runs of 2 fs steps with VSCAling from 2000 K down to 100 K.

Reports
- the cost of a torsion step as a ratio to its three energy evaluations (the
  overhead of the sweeps and the state update; aim below 10%);
- the time per simulated picosecond against Cartesian dynamics of the same
  system at its stable step of 0.5 fs.
Times are the engine's processor times of whole runs less a run that only
sets up, best of three. The energy evaluations of a run cost more than ENERgy
calls at fixed coordinates (the moving atoms make the nonbonded list update),
so the ratio overstates the torsion machinery's own share; a profile of the
run (perf) shows that share directly. There is no peer: scripts/run-bench
leaves this benchmark out.

Usage: torsion_anneal.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

fixture = pb.data("ubiquitin")


def best(commands):
    return pb.best_engine("SET MESSage=OFF END\n" + commands + "STOP\n", key="cpu").cpu


SETUP = ("STRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
         "PARAmeter @%s/ubiquitin.par NBONds TRUNcation CUTNB=1000 INHIbit=0 END END\n"
         "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR VDW ELEC END\n" % (fixture, fixture, fixture))
STEPS = 200
TOPOLOGY = "DYNAmics TORSion NSTEp=0 CMREmove=FALSE END\n"
anneal = "".join("DYNAmics TORSion NSTEp=%d TIMEstep=0.002 NPRINt=0 VSCAling=TRUE TEMPerature=%d END\n"
                 % (STEPS // 5, t) for t in (2000, 1500, 1000, 500, 100))
NENER = 60

t_setup = best(SETUP)
t_topo = best(SETUP + TOPOLOGY)
t_step = (best(SETUP + TOPOLOGY + anneal) - t_topo) / STEPS
t_ener = (best(SETUP + "ENERgy END\n" * NENER) - t_setup) / NENER
t_cart = (best(SETUP + "DYNAmics CARTesian NSTEp=%d TIMEstep=0.0005 NPRInt=0 END\n" % STEPS) - t_setup) / STEPS
print("energy evaluation            %8.3f ms" % (1e3 * t_ener))
print("torsion step (2 fs)          %8.3f ms  = %.3f x three evaluations" % (1e3 * t_step, t_step / (3 * t_ener)))
print("Cartesian step (0.5 fs)      %8.3f ms" % (1e3 * t_cart))
print("per simulated ps: torsion %.3f s, Cartesian %.3f s (%.1f times faster)"
      % (500 * t_step, 2000 * t_cart, 2000 * t_cart / (500 * t_step)))
