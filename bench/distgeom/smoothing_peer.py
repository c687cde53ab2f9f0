#!/usr/bin/python3
"""Bound smoothing of the covalent bounds that bench_distgeom smooths
(ubiquitin and a copy less its residues 46-76 linked to it, about 2,000
atoms), each kernel beside a peer that does the same kind of work: the sparse
kernel beside scipy's Johnson shortest paths on the doubled graph of the
bounds (all sources), the full kernel beside a dense numpy Floyd-Warshall
over the same bounds (the triangle inequalities through every atom in turn,
on every pair). Ours are whole driver runs (loading, set-up and smoothing),
all times the best of three. The results agree when the engine's smoothed
bounds are the peer's to BOUND_TOLERANCE relative (to 1 A below 1 A): the
upper bounds for the sparse kernel, whose lower phase steps from an upper
copy to a lower one only at the atoms it scans, both bounds for the full one.

    bench/distgeom/smoothing_peer.py BUILD_DIR

Uses the test driver BUILD_DIR/tests/bounds_peer_driver (built with the tests)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
shortest_path = pb.peer("scipy.sparse.csgraph").shortest_path
from bounds_peers import NO_UPPER, doubled_graph, floyd_warshall, matrix, relative_difference  # noqa: E402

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
times = {word: min(pb.run([driver, cmd, os.path.join(work, "raw"), os.path.join(work, word), word]).seconds
                   for _ in range(3))
         for word in ("SPAR", "FULL")}
raw = matrix(os.path.join(work, "raw"))
n = len(raw)
iu = np.triu_indices(n, 1)

g, pairs = doubled_graph(raw)
search = lambda: shortest_path(g, method="J", directed=True, indices=np.arange(n))  # noqa: E731
upper = np.minimum(search()[:, :n], NO_UPPER)[iu]
t = pb.best(search)
worst = relative_difference(matrix(os.path.join(work, "SPAR"))[iu], upper)
pb.result("bound smoothing sparse, %d atoms" % n, times["SPAR"], "scipy", t, worst <= BOUND_TOLERANCE,
          "whole driver run; scipy's Johnson, all sources; %d bounded pairs; largest relative difference of the"
          " upper bounds %.2e" % (pairs, worst))

U, L = floyd_warshall(raw, raw.T)
t = pb.best(lambda: floyd_warshall(raw, raw.T))
full = matrix(os.path.join(work, "FULL"))
worst = max(relative_difference(full[iu], U[iu]), relative_difference(full.T[iu], L[iu]))
pb.result("bound smoothing full, %d atoms" % n, times["FULL"], "numpy", t, worst <= BOUND_TOLERANCE,
          "whole driver run; numpy's dense Floyd-Warshall in double precision; largest relative difference of the"
          " bounds %.2e" % worst)
