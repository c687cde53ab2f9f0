"""MINImize LBFGS on ubiquitin with bonded and TRUNcation nonbonded terms,
checked by OpenMM (Reference platform) on a System built from the files the
engine wrote:

- the statement, with the first 20 residues fixed: OpenMM's energy at the
  coordinates it leaves (XBEST) is below its energy at the start, the fixed
  atoms did not move, and its cycle reports (one per iteration) fall;
- the driver's first energy is OpenMM's at the start (both compute the same
  function), and OpenMM's RMS gradient at the driver's end meets the target;
- the evaluations that the L-BFGS core with the statement's own callback
  (the driver) needs, all atoms free, to bring the RMS gradient to 0.1
  kcal/mol/A are reported beside those of scipy's L-BFGS-B (six correction
  pairs) on OpenMM's energy from the same start. The two line searches
  differ, so the ratio is a figure to watch, not a bar.

Exits 77 when OpenMM (python3-simtk), numpy or scipy is absent for
/usr/bin/python3; a failing run keeps its scratch folder.
Usage: check_ubiquitin_lbfgs.py DRIVER (qvx is taken from the build's bin/)"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import openmm  # noqa: F401
    import scipy.optimize  # noqa: F401
except ImportError as e:
    print("skipped: OpenMM (python3-simtk), numpy or scipy not installed for /usr/bin/python3 (%s)" % e)
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ubiquitin_openmm  # noqa: E402

driver = os.path.abspath(sys.argv[1])
qvx = os.path.join(os.path.dirname(driver), "..", "bin", "qvx")
fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "ubiquitin")
TARGET = 0.1
NSTEP = 60
work = tempfile.mkdtemp(prefix="qvx_lbfgs_ubiquitin_")


def run(program, commands, *args):
    p = subprocess.run([program, *args], input="SET MESSage=OFF END\n" + commands + "STOP\n", cwd=work,
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("%s failed (%d):\n%s%s" % (program, p.returncode, p.stdout[-3000:], p.stderr))
    open(os.path.join(work, "log"), "a").write(p.stdout)
    return p.stdout


run(qvx, ubiquitin_openmm.engine_files(fixture))
SETUP = ("STRUcture @engine.psf END\nCOORdinate @start.pdb\n"
         "PARAmeter @engine.par NBONds TRUNcation CUTNB=1000 INHIbit=0 END END\n"
         "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR VDW ELEC END\n")

# The statement; the end point written as is and as 1000 times its
# difference from the written values, which together give it to 1e-6 A.
log = run(qvx, SETUP + "FIX SELEction=( resid 1:20 ) END\n"
          "MINImize LBFGS NSTEp=%d NPRInt=1 END\n"
          "WRITe COORdinates OUTPut=end.pdb END\n"
          "COORdinate DISPosition=COMP @end.pdb\n"
          "DO ( xcomp = 1000 * ( x - xcomp ) ) ( all )\n"
          "DO ( ycomp = 1000 * ( y - ycomp ) ) ( all )\n"
          "DO ( zcomp = 1000 * ( z - zcomp ) ) ( all )\n"
          "WRITe COORdinates FROM=COMP OUTPut=rest.pdb END\n" % NSTEP)
peer = ubiquitin_openmm.Peer(os.path.join(work, "engine.psf"), os.path.join(work, "engine.par"))
start = ubiquitin_openmm.read_pdb(os.path.join(work, "start.pdb"))
end = ubiquitin_openmm.read_pdb(os.path.join(work, "end.pdb")) + \
    ubiquitin_openmm.read_pdb(os.path.join(work, "rest.pdb")) / 1000.0
fixed = np.array([ln[22:26].strip().isdigit() and 1 <= int(ln[22:26]) <= 20
                  for ln in open(os.path.join(work, "start.pdb")) if ln.startswith("ATOM")])
fails = []
lines = log.splitlines()
ends = [ln for ln in lines if ln.startswith(" LBFGS: ")]
if " LBFGS: normal termination - NSTEP limit reached" not in lines:
    fails.append("the run did not end at its NSTEp limit: %s" % ends)
e0, _ = peer.energy_gradient(start)
e1, _ = peer.energy_gradient(end)
if not e1 < e0 - 1.0:
    fails.append("OpenMM's energy did not fall below the start: %.4f to %.4f" % (e0, e1))
moved = np.abs(end[fixed] - start[fixed]).max()
if moved != 0.0:
    fails.append("fixed atoms moved by up to %.3g A" % moved)
if np.abs(end[~fixed] - start[~fixed]).max() == 0.0:
    fails.append("the free atoms did not move")
reports = [float(ln.split("Etotal =")[1].split()[0]) for ln in lines if "Etotal =" in ln]
if len(reports) != NSTEP or any(b > a for a, b in zip(reports, reports[1:])):
    fails.append("%d cycle reports, energies not falling: %s" % (len(reports), reports[:5]))

# Evaluations to the target, all atoms free.
run(driver, SETUP, repr(TARGET), "trace")
trace = open(os.path.join(work, "trace")).read().split("\n")
status, count = trace[0].split()
n_core = int(count)
rows = np.array([[float(v) for v in ln.split()] for ln in trace[1:1 + n_core]])
xbest = np.array([float(v) for v in trace[1 + n_core:] if v]).reshape(-1, 3)
if status != "reached":
    fails.append("the core stopped before RMS gradient %g" % TARGET)
if abs(rows[0, 0] - e0) > max(1e-3, 1e-6 * abs(e0)):
    fails.append("driver's first energy %.4f, OpenMM %.4f" % (rows[0, 0], e0))
_, g_end = peer.energy_gradient(xbest)
rms_peer = np.sqrt((g_end ** 2).mean())


n_scipy, reached = ubiquitin_openmm.evaluations_to(peer, start, TARGET, "L-BFGS-B", maxcor=6, maxiter=200000,
                                                   maxfun=200000, gtol=0.0, ftol=0.0)
if rms_peer > 1.01 * TARGET:
    fails.append("OpenMM's RMS gradient at the driver's end point %.4g, above %g" % (rms_peer, TARGET))

if fails:
    print("scratch files kept in " + work)
    print("\n".join(fails))
    sys.exit(1)
shutil.rmtree(work)
print("ubiquitin, %d atoms: LBFGS NSTEp=%d lowered OpenMM's energy %.3f to %.3f kcal/mol (first 20 residues fixed)"
      % (len(start), NSTEP, e0, e1))
print("evaluations to RMS gradient %g kcal/mol/A, all atoms free: L-BFGS core %d, scipy L-BFGS-B on OpenMM %d (%s); "
      "ratio %.3f" % (TARGET, n_core, n_scipy, "reached" if reached else "NOT reached", n_core / n_scipy))
