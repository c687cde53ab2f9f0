#!/usr/bin/python3
"""numpy's eigh on the metric matrix that the engine diagonalises for the
embedding of ubiquitin and a copy less its residues 46-76 linked to it (about 2,000
atoms, its first 1,000 too), beside the engine's whole embedding step
(bench_distgeom BM_Embedding times the engine alone). The results agree when
the eigenvalues agree to EIGEN_TOLERANCE relative to the largest.

    bench/distgeom/embedding_peer.py BUILD_DIR

Uses the test driver BUILD_DIR/tests/embed_peer_driver (built with the tests)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
EIGEN_TOLERANCE = 1e-8  # the embedding peer check's own
data = pb.data("ubiquitin")
driver = pb.program("embed_peer_driver")
work = pb.scratch()
for atoms, cut in ((1000, "DELEte SELEction=( segid COPY or resid 62:76 ) END\n"),
                   (2000, "DELEte SELEction=( segid COPY and resid 46:76 ) END\n"
    "NOE ASSIgn ( segid UBQ and resid 76 and name C ) ( segid COPY and resid 1 and name N ) 1.33 0.05 0.05 END\n")):
    cmd = os.path.join(work, "cmd")
    open(cmd, "w").write(
        "SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
        "PARAmeter @%s/ubiquitin.par END\nDUPLicate SELEction=( all ) SEGId=COPY END\n%s"
        "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR NOE END\nMMDG STOREBounds END\nSTOP\n" % (data, data, data, cut))
    engine = pb.run([driver, cmd, os.path.join(work, "out"), "0"]).seconds
    e = np.fromfile(os.path.join(work, "out.e"), "<f8")
    g = np.fromfile(os.path.join(work, "out.g"), "<f8").reshape(len(e), len(e))
    t, (w, _) = pb.timed(np.linalg.eigh, g)
    worst = np.abs(w - e).max()
    pb.result("embedding, %d atoms (whole driver run)" % len(e), engine, "numpy", t,
              worst <= EIGEN_TOLERANCE * np.abs(w).max(),
              "numpy's eigh alone; largest eigenvalue difference %.1e" % worst)
