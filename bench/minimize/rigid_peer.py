#!/usr/bin/python3
"""MINImize RIGId on two bodies of 1,500 unbonded atoms, each held by harmonic
restraints, the second pulled into the first and kept out by the REPEl
kernel:

- the minimiser's own work beside the energy: the instructions that
  MINImize RIGId executes outside the energy driver against those inside it
  (valgrind's callgrind, where it is installed);
- the run and its evaluations to the engine's own convergence (G.G at most
  6 TOLErance^2) against scipy's CG on the same function of the twelve
  parameters, written here in numpy (rotation, centre and translation as the
  minimiser defines them, the default repulsion RCONst (REPEl^2 Rmin^2 -
  r^2)^2, the restraints); the engine's time is its processor time of the
  statement inside one run after the set-up, best of three runs; scipy's its
  best processor time of three.

The results agree when the start energies agree to ENERGY_TOLERANCE.

Usage: rigid_peer.py BUILD_DIR"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
scipy_optimize = pb.peer("scipy.optimize")
cKDTree = pb.peer("scipy.spatial").cKDTree
work = pb.scratch()
ENERGY_TOLERANCE = 1e-3  # a unit of the last of the three decimals the engine prints
SIGMA, REPEL, RCONST, HARM, TOLE = 3.0, 0.9, 4.0, 0.5, 0.001
RMIN = 2 ** (1 / 6) * SIGMA
PER_RES, NRES = 10, 150

rng = np.random.default_rng(1500)
grid = np.array([(i, j, k) for i in range(12) for j in range(12) for k in range(11)], float)[:PER_RES * NRES]
body1 = 3.2 * grid + rng.uniform(-0.2, 0.2, grid.shape)
body2 = 3.2 * grid + rng.uniform(-0.2, 0.2, grid.shape) + [36.5, 2.0, -1.0]
# Rounded as the coordinate files hold them.
start = np.round(np.vstack([body1, body2]), 3)
# The second body's restraints pull it 3 A into the first.
ref = np.round(np.vstack([body1, body2 - [3.0, 0.0, 0.0]]), 3)


def pdb(path, xyz):
    with open(path, "w") as f:
        for n, p in enumerate(xyz):
            seg, res, atom = n // (PER_RES * NRES) + 1, (n % (PER_RES * NRES)) // PER_RES + 1, n % PER_RES + 1
            f.write("ATOM  %5d  A%-2d BLK  %4d    %8.3f%8.3f%8.3f  1.00  0.00      B%d  \n"
                    % (n % 99999 + 1, atom, res, p[0], p[1], p[2], seg))
        f.write("END\n")


pdb(os.path.join(work, "start.pdb"), start)
pdb(os.path.join(work, "ref.pdb"), ref)
seq = "\n".join(" ".join(["BLK"] * 10) for _ in range(NRES // 10))
SETUP = ("TOPOlogy MASS XX 12.0 RESIdue BLK GROUp\n" +
         "".join("ATOM A%d TYPE=XX CHARge=0.0 END\n" % (i + 1) for i in range(PER_RES)) + "END END\n"
         "PARAmeter NONBonded XX 0.1 %r 0.1 %r END\n" % (SIGMA, SIGMA) +
         "".join("SEGMent NAME B%d CHAIn SEQUence\n%s\nEND END END\n" % (s, seq) for s in (1, 2)) +
         "COORdinate @ref.pdb\nDO ( refx = x ) ( all )\nDO ( refy = y ) ( all )\nDO ( refz = z ) ( all )\n"
         "COORdinate @start.pdb\nDO ( harm = %r ) ( all )\n" % HARM +
         "PARAmeter NBONds REPEl=%r RCONst=%r WMIN=0.5 END END\n" % (REPEL, RCONST) +
         "FLAGs EXCLude * INCLude VDW HARM END\n")
RIGID = "MINImize RIGId GROUp ( segid B1 ) GROUp ( segid B2 ) NSTEp=100000 TOLErance=%r NPRInt=%d END\n"


def script(commands):
    return "SET MESSage=OFF END\n" + commands + "STOP\n"


log = pb.engine(script(SETUP + RIGID % (TOLE, 1))).out
cycles = [int(c) for c in re.findall(r"cycle=\s*(\d+)", log)]
energies = [float(e) for e in re.findall(r"Etotal =\s*(\S+)", log)]
n_engine = cycles[-1] - 1  # the last report is the final application
ending = [ln for ln in log.splitlines() if "ZXCGR" in ln]
# A minimisation does not repeat inside one run (the second would start where
# the first ended): one statement a run.
t_engine = pb.engine_cpu("SET MESSage=OFF END\n" + SETUP, RIGID % (TOLE, 0), most=1).seconds


def instructions():
    """The instructions of MINImize RIGId and of the energy driver inside it,
    counted by callgrind (exact, where CPU times on a shared machine scatter
    by more than the 5% to be seen)."""
    open(os.path.join(work, "rigid.inp"), "w").write(script(SETUP + RIGID % (TOLE, 0)))
    with open(os.path.join(work, "rigid.inp")) as stdin:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=rigid.cg", pb.program("qvx")],
                       stdin=stdin, cwd=work, capture_output=True, check=True)
    report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "rigid.cg"], cwd=work, capture_output=True,
                            text=True, check=True).stdout

    def inclusive(function):
        # Lines are sorted by inclusive count: the first naming the function.
        line = next(ln for ln in report.splitlines() if (":" + function + " [") in ln)
        return int(line.split()[0].replace(",", ""))

    return inclusive("qvx::mrigid()"), inclusive("qvx::energy()")

DEG = 3.1415926535898 / 180.0
groups = [np.arange(0, 1500), np.arange(1500, 3000)]
centres = [start[g].mean(0) for g in groups]


def rotation(a, b, c):
    sa, ca, sb, cb, sc, cc = np.sin(a), np.cos(a), np.sin(b), np.cos(b), np.sin(c), np.cos(c)
    r = np.array([[ca * cb, sa * cc - ca * sb * sc, sa * sc + ca * sb * cc],
                  [-sa * cb, ca * cc + sa * sb * sc, ca * sc - sa * sb * cc],
                  [-sb, -cb * sc, cb * cc]])
    ra = np.array([[-sa * cb, ca * cc + sa * sb * sc, ca * sc - sa * sb * cc],
                   [-ca * cb, -sa * cc + ca * sb * sc, -sa * sc - ca * sb * cc], [0, 0, 0]])
    rb = np.array([[-ca * sb, -ca * cb * sc, ca * cb * cc], [sa * sb, sa * cb * sc, -sa * cb * cc],
                   [-cb, sb * sc, -sb * cc]])
    rc = np.array([[0, -sa * sc - ca * sb * cc, sa * cc - ca * sb * sc],
                   [0, -ca * sc + sa * sb * cc, ca * cc + sa * sb * sc], [0, -cb * cc, -cb * sc]])
    return r, ra, rb, rc


def energy(xyz):
    """Repulsion of every pair inside REPEl Rmin (floor INHIbit Rmin) and the restraints."""
    rr2, ri2 = (REPEL * RMIN) ** 2, (0.25 * RMIN) ** 2
    pairs = cKDTree(xyz).query_pairs(REPEL * RMIN, output_type="ndarray")
    d = xyz[pairs[:, 0]] - xyz[pairs[:, 1]]
    s = np.maximum((d * d).sum(1), ri2)
    delta = np.maximum(0.0, rr2 - s)
    e = RCONST * (delta ** 2).sum() + HARM * ((xyz - ref) ** 2).sum()
    grad = 2 * HARM * (xyz - ref)
    f = (-4 * RCONST * delta)[:, None] * d
    np.add.at(grad, pairs[:, 0], f)
    np.add.at(grad, pairs[:, 1], -f)
    return e, grad


evaluations = 0


class Converged(Exception):
    pass


def rigid(p):
    global evaluations
    evaluations += 1
    xyz, parts = start.copy(), []
    for k, g in enumerate(groups):
        r, ra, rb, rc = rotation(*(p[6 * k:6 * k + 3] * DEG))
        d = start[g] - centres[k]
        xyz[g] = d @ r.T + centres[k] + p[6 * k + 3:6 * k + 6]
        parts.append((d, ra, rb, rc))
    e, grad = energy(xyz)
    gp = np.zeros(12)
    for k, (g, (d, ra, rb, rc)) in enumerate(zip(groups, parts)):
        gp[6 * k:6 * k + 3] = [DEG * (grad[g] * (d @ m.T)).sum() for m in (ra, rb, rc)]
        gp[6 * k + 3:6 * k + 6] = grad[g].sum(0)
    if gp @ gp <= 6 * TOLE ** 2:
        raise Converged()
    return e, gp


def scipy_cg():
    try:
        r = scipy_optimize.minimize(rigid, np.zeros(12), jac=True, method="CG",
                                    options={"gtol": 0.0, "maxiter": 100000})
        return "stopped: %s" % r.message
    except Converged:
        return "converged"


e_start = rigid(np.zeros(12))[0]
t_scipy = float("inf")
for _ in range(3):
    evaluations = 0
    t, scipy_end = pb.timed(scipy_cg, clock=time.process_time)
    t_scipy = min(t_scipy, t)
pb.result("MINImize RIGId, two bodies of 1500 atoms", t_engine, "scipy", t_scipy,
          abs(energies[0] - e_start) <= ENERGY_TOLERANCE,
          "start energy %.3f, numpy %.3f; evaluations to G.G <= 6 TOLErance^2 (%g): RIGId %d (%s), scipy CG %d (%s);"
          " ratio %.3f" % (energies[0], e_start, 6 * TOLE ** 2, n_engine, ending[-1].strip() if ending else "?",
                           evaluations, scipy_end, n_engine / evaluations))
if shutil.which("valgrind") is None:
    print("valgrind absent: no count of the minimiser's own instructions")
    sys.exit(0)
ir_rigid, ir_energy = instructions()
own = (ir_rigid - ir_energy) / ir_energy
print("instructions in MINImize RIGId %d, of them in the energy driver %d: the minimiser's own work %.2f%% of the"
      " energy's (%s 5%%)" % (ir_rigid, ir_energy, 100 * own, "within" if own <= 0.05 else "outside"))
