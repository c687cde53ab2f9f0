#!/usr/bin/python3
"""MINImize POWEll on ubiquitin (all atoms free; bonded and TRUNcation
CUTNB=1000 INHIbit=0 nonbonded terms) beside scipy.optimize.minimize (method
CG) on OpenMM's energy of the same System from the same start:

- the run and its evaluations to reach an RMS gradient of 0.1 kcal/mol/A,
  and their ratio (the engine's processor time less a run that only sets up;
  scipy's wall time);
- the engine's time per POWEll evaluation against one ENERgy call (processor
  times of whole runs less a run that only sets up, best of three).

The results agree when both reach the gradient.

Usage: powell_peer.py BUILD_DIR"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peerbench as pb  # noqa: E402

pb.peer("numpy")
pb.peer("scipy.optimize")
pb.peer("openmm")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "minimize", "peer"))
import ubiquitin_openmm  # noqa: E402

fixture = pb.data("ubiquitin")
TARGET = 0.1
work = pb.scratch()


def run(commands):
    """The run's processor time (steadier than wall time on a shared machine) and its log."""
    r = pb.engine("SET MESSage=OFF END\n" + commands + "STOP\n")
    return r.cpu, r.out


run("STRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\nPARAmeter @%s/ubiquitin.par END\n"
    "WRITe PSF OUTPut=engine.psf END\nWRITe PARAmeter OUTPut=engine.par END\n"
    "WRITe COORdinates OUTPut=start.pdb END\n" % (fixture, fixture, fixture))
SETUP = ("STRUcture @engine.psf END\nCOORdinate @start.pdb\n"
         "PARAmeter @engine.par NBONds TRUNcation CUTNB=1000 INHIbit=0 END END\n"
         "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR VDW ELEC END\n")
MINI = "MINImize POWEll NSTEp=100000 TOLGradient=%r NPRInt=0 END\n" % TARGET
NENER = 50


def best(commands):
    return pb.best_engine("SET MESSage=OFF END\n" + commands + "STOP\n", key="cpu").cpu


_, log = run(SETUP + MINI + "SET MESSage=NORMal END\nEVALuate ( $n = $MINI_CYCLES )\n")
lines = log.splitlines()
converged = " POWELL: Gradient converged. Normal termination" in lines
n_engine = int(float(next(ln for ln in lines if "symbol $N set to" in ln).split()[-2]))
t0 = best(SETUP)
t_run = best(SETUP + MINI) - t0
t_mini = t_run / n_engine
t_ener = (best(SETUP + "ENERgy END\n" * NENER) - t0) / NENER

peer = ubiquitin_openmm.Peer(os.path.join(work, "engine.psf"), os.path.join(work, "engine.par"))
start = ubiquitin_openmm.read_pdb(os.path.join(work, "start.pdb"))
t_scipy, (n_scipy, reached) = pb.timed(ubiquitin_openmm.evaluations_to, peer, start, TARGET, "CG",
                                       maxiter=200000, gtol=0.0)

pb.result("MINImize POWEll, ubiquitin %d atoms" % peer.natom, t_run, "scipy", t_scipy,
          converged and reached, "evaluations to RMS gradient %g: POWEll %d (%s), scipy CG on OpenMM %d (%s);"
          " ratio %.3f" % (TARGET, n_engine, "converged" if converged else "NOT converged", n_scipy,
                           "reached" if reached else "NOT reached", n_engine / n_scipy))
print("time per POWEll evaluation %.3f ms, per ENERgy call %.3f ms: ratio %.3f (%s 5%%)"
      % (1e3 * t_mini, 1e3 * t_ener, t_mini / t_ener, "within" if abs(t_mini / t_ener - 1) <= 0.05 else "outside"))
