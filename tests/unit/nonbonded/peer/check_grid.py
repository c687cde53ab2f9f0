"""The grid search against the group search and against scipy's cKDTree on
10,000 waters (30,000 atoms) jittered about a lattice: in ATOM mode the grid's
intra pair set equals the cKDTree pairs within CUTNB minus the pairs within a
water (excluded), and both searches give the same list in the same order and
the same energies to the last digit, in ATOM and in GROUp mode.

Exits 77 when numpy or scipy is not installed for /usr/bin/python3.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy.spatial import cKDTree
except ImportError as e:
    print("skipped: numpy or scipy not installed for /usr/bin/python3 (%s)" % e)
    sys.exit(77)

driver = sys.argv[1]
N = 10000  # waters
CUTNB = 8.5
rng = np.random.default_rng(2024)
side = int(np.ceil(N ** (1 / 3)))
grid = np.array([(i, j, k) for i in range(side) for j in range(side) for k in range(side)][:N], dtype=float)
oxygens = grid * 3.1 + rng.uniform(-0.4, 0.4, (N, 3))
x = np.empty((3 * N, 3))
x[0::3] = oxygens
x[1::3] = oxygens + [0.9572, 0.0, 0.0]
x[2::3] = oxygens + [-0.24, 0.927, 0.0]
x = np.round(x, 3)  # as the coordinate file holds them

work = tempfile.mkdtemp(prefix="qvx_grid_peer_")
with open(os.path.join(work, "w.pdb"), "w") as f:
    for k in range(3 * N):
        name = ("OH2", "H1", "H2")[k % 3]
        w = k // 3
        f.write("ATOM  %5d  %-3s TIP3 %4d    %8.3f%8.3f%8.3f  1.00  0.00      W%d  \n"
                % (k % 100000, name, w % (N // 2) + 1, *x[k], w // (N // 2) + 1))
    f.write("END\n")
# Two segments: residue numbers have at most four digits.
seq = "\n".join(" ".join(["TIP3"] * 20) for _ in range(N // 40))
with open(os.path.join(work, "setup.inp"), "w") as f:
    f.write("""TOPOlogy
  MASS OT 15.999  MASS HT 1.008
  RESIdue TIP3  GROUp
    ATOM OH2 TYPE=OT CHARge=-0.834 END  ATOM H1 TYPE=HT CHARge=0.417 END  ATOM H2 TYPE=HT CHARge=0.417 END
    BOND OH2 H1  BOND OH2 H2
  END
END
SEGMent NAME W1 CHAIn SEQUence %s END END END
SEGMent NAME W2 CHAIn SEQUence %s END END END
COORdinate @w.pdb
PARAmeter NONBonded OT 0.1521 3.1507 0.1521 3.1507  NONBonded HT 0.046 0.4 0.046 0.4 END
""" % (seq, seq))


def run(words):
    with open(os.path.join(work, "cmd.inp"), "w") as f:
        f.write("@setup.inp\nPARAmeter NBONds %s END END\n%s\nFLAGs EXCLude * INCLude VDW ELEC END\nENERgy END\n"
                % (words[0], words[1]))
    run = subprocess.run([driver, "cmd.inp"], cwd=work, capture_output=True, text=True)
    out = run.stdout
    if run.returncode != 0:
        raise RuntimeError("the driver stopped:\n" + out[-3000:] + run.stderr[-2000:])
    head, _, body = out.partition("\nPAIRS ")
    e = [ln.split()[1:] for ln in head.splitlines() if ln.startswith("E ")][-1]
    pairs = np.array(body.split()[1:], dtype=np.int64).reshape(-1, 2)
    return e, pairs, out


fails = []
tree = cKDTree(x)
want = tree.query_pairs(CUTNB, output_type="ndarray") + 1
want = want[(want[:, 0] - 1) // 3 != (want[:, 1] - 1) // 3]  # the pairs within a water are excluded
want = {tuple(p) for p in np.sort(want, axis=1)}
for mode in ("ATOM", "GROUp"):
    e_grid, p_grid, log = run((mode + " CUTNB=%g" % CUTNB, "FASTnb GRID END\nSET TIMEr=2 END"))
    if " BOX: Number of boxes filled " not in log:
        fails.append("%s: the grid was not used" % mode)
    e_plain, p_plain, _ = run((mode + " CUTNB=%g" % CUTNB, "FASTnb GROUp END"))
    if e_grid != e_plain:
        fails.append("%s: energies %s with the grid, %s without" % (mode, e_grid, e_plain))
    if p_grid.shape != p_plain.shape or not (p_grid == p_plain).all():
        fails.append("%s: the grid's list differs from the group search's" % mode)
    if mode == "ATOM":
        have = {tuple(p) for p in np.sort(p_grid, axis=1)}
        # query_pairs counts r <= CUTNB, the search r < CUTNB: pairs exactly at CUTNB are not expected here.
        if have != want:
            fails.append("ATOM: %d pairs only in the grid's list, %d only in cKDTree's"
                         % (len(have - want), len(want - have)))
shutil.rmtree(work)
if fails:
    print("\n".join(fails))
    sys.exit(1)
print("10,000 waters: grid and group searches agree, and the grid's pair set is cKDTree's")
