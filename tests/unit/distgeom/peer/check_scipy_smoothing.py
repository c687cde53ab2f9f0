"""Bound smoothing on ubiquitin's covalent bounds against scipy: the smoothed
upper bound of a pair is the shortest path between the upper copies of its
atoms in the doubled graph, minus the smoothed lower bound the shortest path
from the upper copy of one to the lower copy of the other (Johnson's
algorithm, which allows the negative edges). Both kernels must give these
to float32 precision. Exits 77 when numpy or scipy is absent for
/usr/bin/python3. Usage: check_scipy_smoothing.py DRIVER"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import shortest_path
except ImportError as e:
    print("skipped: numpy or scipy not installed for /usr/bin/python3 (%s)" % e)
    sys.exit(77)

driver = os.path.abspath(sys.argv[1])
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "ubiquitin")
work = tempfile.mkdtemp(prefix="qvx_dg_smoothing_")
atexit.register(shutil.rmtree, work, ignore_errors=True)
cmd = os.path.join(work, "cmd")
with open(cmd, "w") as f:
    f.write("SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
            "PARAmeter @%s/ubiquitin.par END\nFLAGs EXCLude * INCLude BOND ANGL DIHE IMPR END\nSTOP\n"
            % (data, data, data))


def run(word):
    raw, out = os.path.join(work, "raw"), os.path.join(work, "smooth_" + word)
    p = subprocess.run([driver, cmd, raw, out, word], capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("driver failed (%d):\n%s%s" % (p.returncode, p.stdout[-3000:], p.stderr))
    m = np.fromfile(raw, "<f4")
    n = int(round(len(m) ** 0.5))
    return m.reshape(n, n).T, np.fromfile(out, "<f4").reshape(n, n).T, n  # [row, column]


raw, full, n = run("FULL")
_, sparse, _ = run("SPAR")
iu = np.triu_indices(n, 1)
U, L = raw[iu], raw.T[iu]  # U(i,j) in row i column j, L(i,j) in row j column i
i, j = iu
rows, cols, w = [], [], []
up = U < 9.999999e9
for a, b in ((i, j), (j, i)):
    rows += [a[up], n + a[up]]
    cols += [b[up], n + b[up]]
    w += [U[up].astype(float)] * 2
lo = L > 0
for a, b in ((i, j), (j, i)):
    rows.append(a[lo])
    cols.append(n + b[lo])
    w.append(-L[lo].astype(float))
g = coo_matrix((np.concatenate(w), (np.concatenate(rows), np.concatenate(cols))), shape=(2 * n, 2 * n)).tocsr()
dist = shortest_path(g, method="J", directed=True, indices=np.arange(n))
su = np.minimum(dist[:, :n], 1e10)[iu]
sl = np.maximum(-dist[:, n:], 0.0)[iu]
print("atoms %d, bounded pairs %d of %d, smoothed upper bounds below 1e10: %d"
      % (n, int(up.sum()), len(U), int((su < 1e10).sum())))
bad = 0
for name, m in (("FULL", full), ("SPAR", sparse)):
    eu, el = m[iu].astype(float), m.T[iu].astype(float)
    du = np.abs(eu - su) / np.maximum(1.0, su)
    dl = np.abs(el - sl) / np.maximum(1.0, sl)
    print("%s: largest relative differences upper %.2e lower %.2e" % (name, du.max(), dl.max()))
    bad += int((du > 1e-5).sum() + (dl > 1e-5).sum())
sys.exit(1 if bad else 0)
