"""MINImize POWEll on ubiquitin with bonded and TRUNcation nonbonded terms,
checked by OpenMM (Reference platform) on a System built from the files the
engine wrote:

- the energy of every accepted point (DEBUg lines) never rises;
- the run ends " POWELL: Gradient converged" with the RMS gradient over the
  free atoms at most TOLGradient;
- OpenMM's forces on the free atoms at the coordinates the engine wrote have
  an RMS below TOLGradient (in kJ/mol/nm, x41.84): the minimum is real, not
  only by the engine's own gradient;
- the fixed atoms did not move.

The engine's coordinate files hold 3 decimals, whose rounding alone would give
gradients of tenths of kcal/mol/A on stiff bonds; so the end point is written
twice, once as is and once as 1000 times its difference from the first file's
values, which together give the coordinates to 1e-6 A.

To keep the run short (seconds) the first 20 residues are fixed; TOLGradient
is 0.1, and the run takes over a thousand accepted points. Under the
sanitizers the protein is cut to its first residues (ubiquitin_openmm). The first
evaluation's energy must equal OpenMM's at the start (1e-6 relative), so both
sides compute the same function. Exits 77 when OpenMM (python3-simtk) or
numpy is absent for /usr/bin/python3; a failing run keeps its scratch folder.
Usage: check_ubiquitin_powell.py QVX"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import openmm  # noqa: F401
except ImportError as e:
    print("skipped: OpenMM (python3-simtk) or numpy not installed for /usr/bin/python3 (%s)" % e)
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ubiquitin_openmm  # noqa: E402

qvx = os.path.abspath(sys.argv[1])
fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "ubiquitin")
TOLG = 0.1
FIXED = "( resid 1:20 )"
NBONDS = "NBONds TRUNcation CUTNB=1000 INHIbit=0 END"
work = tempfile.mkdtemp(prefix="qvx_powell_ubiquitin_")


def run(commands):
    p = subprocess.run([qvx], input="SET MESSage=OFF END\n" + commands + "STOP\n", cwd=work,
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("qvx failed (%d):\n%s%s" % (p.returncode, p.stdout[-3000:], p.stderr))
    open(os.path.join(work, "log"), "a").write(p.stdout)
    return p.stdout


run(ubiquitin_openmm.engine_files(fixture))

log = run("STRUcture @engine.psf END\nCOORdinate @start.pdb\nPARAmeter @engine.par %s END\n"
          "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR VDW ELEC END\n"
          "FIX SELEction=%s END\n"
          "MINImize POWEll NSTEp=20000 TOLGradient=%r DEBUg=TRUE NPRInt=0 END\n"
          "SET MESSage=NORMal END\n"
          "SHOW SUM ( dx*dx + dy*dy + dz*dz ) ( all )\n"
          "WRITe COORdinates OUTPut=end.pdb END\n"
          "COORdinate DISPosition=COMP @end.pdb\n"
          "DO ( xcomp = 1000 * ( x - xcomp ) ) ( all )\n"
          "DO ( ycomp = 1000 * ( y - ycomp ) ) ( all )\n"
          "DO ( zcomp = 1000 * ( z - zcomp ) ) ( all )\n"
          "WRITe COORdinates FROM=COMP OUTPut=rest.pdb END\n" % (NBONDS, FIXED, TOLG))

fails = []
lines = log.splitlines()
ndof = int(next(ln for ln in lines if "POWELL: number of degrees of freedom=" in ln).split("=")[1])
accepted = [float(re.search(r"Fnew=\s*(\S+)", a).group(1)) for a, b in zip(lines, lines[1:])
            if "POWELL: New search point." in a and "least energy point set to current point." in b]
rises = [(k, a, b) for k, (a, b) in enumerate(zip(accepted, accepted[1:])) if b > a]
if len(accepted) < 10:
    fails.append("only %d accepted points" % len(accepted))
if rises:
    fails.append("the energy rose at %d accepted points, first at %d: %.10g to %.10g" % ((len(rises),) + rises[0]))
if " POWELL: Gradient converged. Normal termination" not in lines:
    fails.append("the run did not end gradient-converged: %s" % [ln for ln in lines if "POWELL:" in ln][-2:])
g2 = float(next(ln for ln in reversed(lines) if "SHOW: sum over selected elements" in ln).split("=")[1])
rms_engine = (g2 / ndof) ** 0.5
if rms_engine > TOLG:
    fails.append("engine RMS gradient %.6g above TOLGradient %g" % (rms_engine, TOLG))

start = ubiquitin_openmm.read_pdb(os.path.join(work, "start.pdb"))
end = ubiquitin_openmm.read_pdb(os.path.join(work, "end.pdb")) + \
    ubiquitin_openmm.read_pdb(os.path.join(work, "rest.pdb")) / 1000.0
fixed = np.array([ln[22:26].strip().isdigit() and 1 <= int(ln[22:26]) <= 20
                  for ln in open(os.path.join(work, "start.pdb")) if ln.startswith("ATOM")])
if 3 * (~fixed).sum() != ndof:
    fails.append("degrees of freedom %d, %d free atoms" % (ndof, (~fixed).sum()))
moved = np.abs(end[fixed] - start[fixed]).max()
if moved != 0.0:
    fails.append("fixed atoms moved by up to %.3g A" % moved)

peer = ubiquitin_openmm.Peer(os.path.join(work, "engine.psf"), os.path.join(work, "engine.par"))
e0, _ = peer.energy_gradient(start)
e1, g = peer.energy_gradient(end)
rms_peer = np.sqrt((g[~fixed] ** 2).sum() / ndof)
first = float(re.search(r"Fnew=\s*(\S+)", next(ln for ln in lines if "New search point." in ln)).group(1))
if abs(first - e0) > 1e-6 * abs(e0):
    fails.append("start energy: engine %.10g, OpenMM %.10g" % (first, e0))
if not e1 < e0:
    fails.append("OpenMM's energy did not fall: %.6f to %.6f" % (e0, e1))
if rms_peer * 41.84 >= TOLG * 41.84:
    fails.append("OpenMM's RMS force at the end %.6g kJ/mol/nm, not below %.6g" % (rms_peer * 41.84, TOLG * 41.84))

if fails:
    print("scratch files kept in " + work)
else:
    shutil.rmtree(work)
if fails:
    print("\n".join(fails))
    sys.exit(1)
print("ubiquitin, %d free atoms: %d accepted points, energy %.4f to %.4f kcal/mol (OpenMM), RMS gradient "
      "engine %.4g, OpenMM %.4g kcal/mol/A (TOLGradient %g)" % ((~fixed).sum(), len(accepted), e0, e1,
                                                                rms_engine, rms_peer, TOLG))
