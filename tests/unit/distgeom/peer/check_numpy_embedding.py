"""The metric matrix and the embedding of distance geometry on ubiquitin's
first four residues, against numpy: the matrix equals the doubly centred
squared distances -J D^2 J / 2 of the distances the engine chose, its
eigenvalues equal numpy's eigh to 1e-8 relative, and the embedded
coordinates have the inter-atom distances of classical scaling from the
three largest eigenpairs. Exits 77 when numpy is absent for /usr/bin/python3.
Usage: check_numpy_embedding.py DRIVER"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError as e:
    print("skipped: numpy not installed for /usr/bin/python3 (%s)" % e)
    sys.exit(77)

driver = os.path.abspath(sys.argv[1])
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "ubiquitin")
work = tempfile.mkdtemp(prefix="qvx_dg_embedding_")
atexit.register(shutil.rmtree, work, ignore_errors=True)
cmd = os.path.join(work, "cmd")
with open(cmd, "w") as f:
    f.write("SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
            "PARAmeter @%s/ubiquitin.par END\nDELEte SELEction=( not resid 1:4 ) END\n"
            "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR END\nSET SEED=314 END\nMMDG STOREBounds END\nSTOP\n"
            % (data, data, data))
p = subprocess.run([driver, cmd, os.path.join(work, "out")], capture_output=True, text=True)
if p.returncode != 0:
    raise SystemExit("driver failed (%d):\n%s%s" % (p.returncode, p.stdout[-3000:], p.stderr))
load = lambda ext: np.fromfile(os.path.join(work, "out." + ext), "<f8")
e = load("e")
n = len(e)
d, g, x = load("d").reshape(n, n), load("g").reshape(n, n), load("x").reshape(n, 3)
assert np.array_equal(d, d.T)
j = np.eye(n) - np.ones((n, n)) / n
b = -0.5 * j @ (d * d) @ j
scale = np.abs(b).max()
print("atoms %d; metric matrix vs -J D^2 J / 2: %.2e" % (n, np.abs(g - b).max() / scale))
w, v = np.linalg.eigh(b)
print("eigenvalues vs numpy eigh: %.2e relative to the largest" % (np.abs(e - w).max() / np.abs(w).max()))
mds = v[:, -3:] * np.sqrt(w[-3:])
dist = lambda y: np.linalg.norm(y[:, None, :] - y[None, :, :], axis=2)
print("embedded distances vs classical scaling: %.2e" % np.abs(dist(x) - dist(mds)).max())
ok = np.abs(g - b).max() <= 1e-10 * scale and np.abs(e - w).max() <= 1e-8 * np.abs(w).max()
ok = ok and np.abs(dist(x) - dist(mds)).max() <= 1e-8 * dist(mds).max()
sys.exit(0 if ok else 1)
