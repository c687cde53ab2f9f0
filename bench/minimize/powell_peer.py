#!/usr/bin/python3
"""MINImize POWEll on ubiquitin (all atoms free; bonded and TRUNcation
CUTNB=1000 INHIbit=0 nonbonded terms, so every pair counts) beside OpenMM's
CPU platform on one thread with the same System from the same start, there
with a non-periodic cut-off: one of CUTOFF_NM, far beyond the molecule,
without a switch and with a reaction-field dielectric of 1, keeps every pair
with the forces of the plain Coulomb sum (the energy is shifted by a
constant). The engine works in double precision, the CPU platform in single.

- Per evaluation: the engine's processor time of the minimisation over its
  evaluations, against OpenMM's processor time of one energy and gradient
  (positions in, energy and forces out, as the minimiser below calls it),
  best of PEER_RUNS after a first call. The detail gives one ENERgy call of
  the engine beside it.
- The whole minimisation to an RMS gradient of TARGET kcal/mol/A: the
  engine's processor time of the statement inside one run after the set-up
  (best of three runs), against scipy.optimize.minimize (method CG) on
  OpenMM's CPU energy, its processor time. POWEll takes the evaluations its
  own conjugate-gradient iteration needs, scipy's CG those of another, so
  both counts are in the detail.

The results agree when the engine's forces at the start match OpenMM's within
FORCE_TOLERANCE of the largest and both minimisations reach the gradient.

Usage: powell_peer.py BUILD_DIR"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
pb.peer("scipy.optimize")
pb.peer("openmm")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "minimize", "peer"))
import ubiquitin_openmm  # noqa: E402

fixture = pb.data("ubiquitin")
TARGET = 0.1
CUTOFF_NM = 10.0  # ubiquitin spans about 4 nm: no pair reaches the cut-off
PEER_RUNS = 20
# The engine's gradient is read back with three decimals (5e-6 of the largest
# component) and OpenMM's single precision adds about as much; a wrong term,
# charge or exclusion moves the forces by far more.
FORCE_TOLERANCE = 1e-4
work = pb.scratch()


def run(commands):
    """The run's log."""
    return pb.engine("SET MESSage=OFF END\n" + commands + "STOP\n").out


run("STRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\nPARAmeter @%s/ubiquitin.par END\n"
    "WRITe PSF OUTPut=engine.psf END\nWRITe PARAmeter OUTPut=engine.par END\n"
    "WRITe COORdinates OUTPut=start.pdb END\n" % (fixture, fixture, fixture))
SETUP = ("STRUcture @engine.psf END\nCOORdinate @start.pdb\n"
         "PARAmeter @engine.par NBONds TRUNcation CUTNB=1000 INHIbit=0 END END\n"
         "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR VDW ELEC END\n")
MINI = "MINImize POWEll NSTEp=100000 TOLGradient=%r NPRInt=0 END\n" % TARGET


def engine_gradient():
    """The engine's gradient at the start (kcal/mol/A), written as coordinates: their three decimals
    resolve a few 1e-6 of the largest component (about 100)."""
    run(SETUP + "ENERgy END\n" + "".join("DO ( %s = D%s ) ( all )\n" % (x, x) for x in "XYZ") +
        "WRITe COORdinates OUTPut=gradient.pdb END\n")
    return ubiquitin_openmm.read_pdb(os.path.join(work, "gradient.pdb"))


timed = pb.engine_cpu("SET MESSage=OFF END\n" + SETUP, MINI,
                      "SET MESSage=NORMal END\nEVALuate ( $n = $MINI_CYCLES )\nSTOP\n", most=1)
lines = timed.run.out.splitlines()
converged = " POWELL: Gradient converged. Normal termination" in lines
n_engine = int(float(next(ln for ln in lines if "symbol $N set to" in ln).split()[-2]))
t_run = timed.seconds
t_ener = pb.energy_cpu("SET MESSage=OFF END\n" + SETUP)

peer = ubiquitin_openmm.Peer(os.path.join(work, "engine.psf"), os.path.join(work, "engine.par"), platform="CPU",
                             properties=pb.OPENMM_CPU, cutoff=CUTOFF_NM)
start = ubiquitin_openmm.read_pdb(os.path.join(work, "start.pdb"))
_, g_peer = peer.energy_gradient(start)
g_ours = engine_gradient()
force_off = np.abs(g_ours - g_peer).max() / np.abs(g_ours).max()
t_eval = pb.steady(lambda: peer.energy_gradient(start), PEER_RUNS, time.process_time)
t_scipy, (n_scipy, reached) = pb.timed(ubiquitin_openmm.evaluations_to, peer, start, TARGET, "CG",
                                       clock=time.process_time, maxiter=200000, gtol=0.0)

agreed = force_off <= FORCE_TOLERANCE and converged and reached
counts = ("evaluations to RMS gradient %g: POWEll %d (%s), scipy CG %d (%s)"
          % (TARGET, n_engine, "converged" if converged else "NOT converged", n_scipy,
             "reached" if reached else "NOT reached"))
work_label = "MINImize POWEll, ubiquitin %d atoms" % peer.natom
pb.result(work_label + ", per evaluation", t_run / n_engine, "OpenMM", t_eval, agreed,
          "OpenMM: CPU platform, one thread, single precision, cut-off %g nm beyond the molecule, reaction field 1, "
          "forces at the start within %.1e of the largest; ours: double precision, every pair, one ENERgy %.3f ms; "
          "%s" % (CUTOFF_NM, force_off, 1e3 * t_ener, counts))
pb.result(work_label, t_run, "scipy", t_scipy, agreed,
          "scipy CG on OpenMM's CPU platform as in the row per evaluation; %s; ratio of the counts %.3f"
          % (counts, n_engine / n_scipy))
