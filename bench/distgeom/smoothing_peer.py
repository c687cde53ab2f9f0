#!/usr/bin/python3
"""scipy's Johnson shortest paths on the doubled graph of the bounds that
bench_distgeom smooths (ubiquitin and a copy less its residues 46-76 linked to it, about
2,000 atoms): the time of the all-sources search beside the engine's two
kernels, and the largest difference of the engine's sparse result from it.

    bench/distgeom/smoothing_peer.py BUILD_DIR

Uses the test driver BUILD_DIR/tests/bounds_peer_driver (built with the tests)."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import shortest_path

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "..", "tests", "data", "ubiquitin")
driver = os.path.join(os.path.abspath(sys.argv[1]), "tests", "bounds_peer_driver")
work = tempfile.mkdtemp(prefix="qvx_dg_bench_")
atexit.register(shutil.rmtree, work, ignore_errors=True)
cmd = os.path.join(work, "cmd")
open(cmd, "w").write(
    "SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
    "PARAmeter @%s/ubiquitin.par END\nDUPLicate SELEction=( all ) SEGId=COPY END\n"
    "DELEte SELEction=( segid COPY and resid 46:76 ) END\n"
    "NOE ASSIgn ( segid UBQ and resid 76 and name C ) ( segid COPY and resid 1 and name N ) 1.33 0.05 0.05 END\n"
    "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR NOE END\nSTOP\n" % (data, data, data))
times = {}
for word in ("SPAR", "FULL"):
    t = time.time()
    subprocess.run([driver, cmd, os.path.join(work, "raw"), os.path.join(work, word), word], check=True,
                   capture_output=True)
    times[word] = time.time() - t
m = np.fromfile(os.path.join(work, "raw"), "<f4")
n = int(round(len(m) ** 0.5))
raw = m.reshape(n, n).T
iu = np.triu_indices(n, 1)
U, L = raw[iu].astype(float), raw.T[iu].astype(float)
i, j = iu
up, lo = U < 9.999999e9, L > 0
rows = [i[up], j[up], n + i[up], n + j[up], i[lo], j[lo]]
cols = [j[up], i[up], n + j[up], n + i[up], n + j[lo], n + i[lo]]
w = [U[up]] * 4 + [-L[lo]] * 2
g = coo_matrix((np.concatenate(w), (np.concatenate(rows), np.concatenate(cols))), shape=(2 * n, 2 * n)).tocsr()
best = 1e30
for _ in range(3):
    t = time.time()
    dist = shortest_path(g, method="J", directed=True, indices=np.arange(n))
    best = min(best, time.time() - t)
engine = np.fromfile(os.path.join(work, "SPAR"), "<f4").reshape(n, n).T
su = np.minimum(dist[:, :n], 1e10)[iu]
print("atoms %d, bounded pairs %d" % (n, int(up.sum())))
print("scipy Johnson, all %d sources: %.3f s" % (n, best))
print("engine driver runs (loading, set-up and smoothing): sparse %.3f s, full %.3f s" % (times["SPAR"], times["FULL"]))
print("largest relative difference of the sparse upper bounds: %.2e"
      % (np.abs(engine[iu] - su) / np.maximum(su, 1)).max())
