#!/usr/bin/python3
"""The embedding of ubiquitin and a copy less its residues 46-76 linked to it
(about 2,000 atoms; its first 1,000 too) by the test driver, beside a peer
that does the driver's whole work from the same covalent bounds: the complete
smoothing that MMDG STOREBounds does (scipy's Johnson shortest paths), the
smoothing from every atom again that filling in the distances starts with (a
dense numpy Floyd-Warshall), a distance drawn between the bounds of every
pair, the metric matrix and numpy's eigh, the coordinates from the three
largest eigenpairs. Ours are whole driver runs (loading, set-up and all of
that), all times the best of three. The results agree when numpy's eigh of
our metric matrix has our eigenvalues to EIGEN_TOLERANCE relative to the
largest, and the distances we chose lie within the peer's smoothed bounds to
BOUND_TOLERANCE relative (to 1 A below 1 A).

    bench/distgeom/embedding_peer.py BUILD_DIR

Uses the test drivers BUILD_DIR/tests/embed_peer_driver and bounds_peer_driver
(built with the tests)."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
shortest_path = pb.peer("scipy.sparse.csgraph").shortest_path
from bounds_peers import NO_UPPER, doubled_graph, floyd_warshall, matrix  # noqa: E402

EIGEN_TOLERANCE = 1e-8  # the embedding peer check's own
BOUND_TOLERANCE = 1e-5  # the smoothing peer check's own: the bounds are single precision
data = pb.data("ubiquitin")
embed_driver = pb.program("embed_peer_driver")
bounds_driver = pb.program("bounds_peer_driver")
work = pb.scratch()


def embedding(raw, rng):
    """The driver's work from the raw bounds: the smoothed bounds (upper and
    lower triangles), the eigenvalues and the coordinates."""
    n = len(raw)
    dist = shortest_path(doubled_graph(raw)[0], method="J", directed=True, indices=np.arange(n))
    U, L = floyd_warshall(np.minimum(dist[:, :n], NO_UPPER), np.maximum(-dist[:, n:], 0.0))
    d = np.triu(L + (U - L) * rng.random((n, n)), 1)
    d2 = d * d
    d2 += d2.T
    c = d2.mean(axis=0) - d2.sum() / (2.0 * n * n)
    w, v = np.linalg.eigh((c[:, None] + c[None, :] - d2) / 2.0)
    return U, L, w, v[:, -3:] * np.sqrt(np.maximum(w[-3:], 0.0))


def best_of(fn, repeats=3):
    """The least time of `repeats` calls of fn and the value of the last."""
    least, value = float("inf"), None
    for _ in range(repeats):
        t0 = time.perf_counter()
        value = fn()
        least = min(least, time.perf_counter() - t0)
    return least, value


for cut in ("DELEte SELEction=( segid COPY or resid 62:76 ) END\n",
            "DELEte SELEction=( segid COPY and resid 46:76 ) END\n"
            "NOE ASSIgn ( segid UBQ and resid 76 and name C ) ( segid COPY and resid 1 and name N ) 1.33 0.05 0.05 END\n"):
    commands = ("SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
                "PARAmeter @%s/ubiquitin.par END\nDUPLicate SELEction=( all ) SEGId=COPY END\n%s"
                "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR NOE END\n" % (data, data, data, cut))
    cmd, bounds_cmd, out = (os.path.join(work, name) for name in ("cmd", "bounds_cmd", "out"))
    open(cmd, "w").write(commands + "MMDG STOREBounds END\nSTOP\n")
    open(bounds_cmd, "w").write(commands + "STOP\n")
    engine = min(pb.run([embed_driver, cmd, out, "0"]).seconds for _ in range(3))
    pb.run([bounds_driver, bounds_cmd, os.path.join(work, "raw"), os.path.join(work, "smoothed"), "SPAR"])
    raw = matrix(os.path.join(work, "raw"))
    n = len(raw)
    rng = np.random.default_rng(116)
    t, (U, L, _, _) = best_of(lambda: embedding(raw, rng))
    e = np.fromfile(out + ".e", "<f8")
    g = np.fromfile(out + ".g", "<f8").reshape(n, n)
    worst = np.abs(np.linalg.eigvalsh(g) - e).max()
    iu = np.triu_indices(n, 1)
    chosen = np.fromfile(out + ".d", "<f8").reshape(n, n)[iu]
    outside = np.maximum(chosen - U[iu], L[iu] - chosen) / np.maximum(U[iu], 1)
    pb.result("embedding, %d atoms (whole driver run)" % n, engine, "numpy", t,
              worst <= EIGEN_TOLERANCE * np.abs(e).max() and outside.max() <= BOUND_TOLERANCE,
              "peer: Johnson, dense Floyd-Warshall, draws, metric matrix, eigh; largest eigenvalue difference"
              " %.1e; largest excess of our distances over its bounds %.1e" % (worst, max(outside.max(), 0.0)))
