#!/usr/bin/python3
"""scipy's Johnson shortest paths on the doubled graph of the bounds that
bench_distgeom smooths (ubiquitin and a copy less its residues 46-76 linked to it, about
2,000 atoms): the time of the all-sources search beside the engine's two
kernels (whole driver runs: loading, set-up and smoothing), scipy's the best
of three. The results agree when the engine's sparse upper bounds are scipy's
to BOUND_TOLERANCE relative (to 1 A below 1 A).

    bench/distgeom/smoothing_peer.py BUILD_DIR

Uses the test driver BUILD_DIR/tests/bounds_peer_driver (built with the tests)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
coo_matrix = pb.peer("scipy.sparse").coo_matrix
shortest_path = pb.peer("scipy.sparse.csgraph").shortest_path
BOUND_TOLERANCE = 1e-5  # the smoothing peer check's own: the bounds are single precision
data = pb.data("ubiquitin")
driver = pb.program("bounds_peer_driver")
work = pb.scratch()
cmd = os.path.join(work, "cmd")
open(cmd, "w").write(
    "SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
    "PARAmeter @%s/ubiquitin.par END\nDUPLicate SELEction=( all ) SEGId=COPY END\n"
    "DELEte SELEction=( segid COPY and resid 46:76 ) END\n"
    "NOE ASSIgn ( segid UBQ and resid 76 and name C ) ( segid COPY and resid 1 and name N ) 1.33 0.05 0.05 END\n"
    "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR NOE END\nSTOP\n" % (data, data, data))
times = {word: pb.run([driver, cmd, os.path.join(work, "raw"), os.path.join(work, word), word]).seconds
         for word in ("SPAR", "FULL")}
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
best = pb.best(lambda: shortest_path(g, method="J", directed=True, indices=np.arange(n)))
dist = shortest_path(g, method="J", directed=True, indices=np.arange(n))
engine = np.fromfile(os.path.join(work, "SPAR"), "<f4").reshape(n, n).T
su = np.minimum(dist[:, :n], 1e10)[iu]
worst = (np.abs(engine[iu] - su) / np.maximum(su, 1)).max()
for word, kernel in (("SPAR", "sparse"), ("FULL", "full")):
    pb.result("bound smoothing %s, %d atoms" % (kernel, n), times[word], "scipy", best,
              worst <= BOUND_TOLERANCE if word == "SPAR" else None,
              "whole driver run; scipy's Johnson, all sources; %d bounded pairs%s" % (int(up.sum()), "; largest relative difference of the"
                                                             " upper bounds %.2e" % worst if word == "SPAR" else ""))
