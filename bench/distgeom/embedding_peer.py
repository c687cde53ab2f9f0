#!/usr/bin/python3
"""numpy's eigh on the metric matrix that the engine diagonalises for the
embedding of ubiquitin and a copy less its residues 46-76 linked to it (about 2,000
atoms, its first 1,000 too), beside the engine's whole embedding step
(bench_distgeom BM_Embedding times the engine alone).

    bench/distgeom/embedding_peer.py BUILD_DIR

Uses the test driver BUILD_DIR/tests/embed_peer_driver (built with the tests)."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "..", "tests", "data", "ubiquitin")
driver = os.path.join(os.path.abspath(sys.argv[1]), "tests", "embed_peer_driver")
work = tempfile.mkdtemp(prefix="qvx_dg_embed_bench_")
atexit.register(shutil.rmtree, work, ignore_errors=True)
for atoms, cut in ((1000, "DELEte SELEction=( segid COPY or resid 62:76 ) END\n"),
                   (2000, "DELEte SELEction=( segid COPY and resid 46:76 ) END\n"
    "NOE ASSIgn ( segid UBQ and resid 76 and name C ) ( segid COPY and resid 1 and name N ) 1.33 0.05 0.05 END\n")):
    cmd = os.path.join(work, "cmd")
    open(cmd, "w").write(
        "SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
        "PARAmeter @%s/ubiquitin.par END\nDUPLicate SELEction=( all ) SEGId=COPY END\n%s"
        "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR NOE END\nMMDG STOREBounds END\nSTOP\n" % (data, data, data, cut))
    t = time.time()
    subprocess.run([driver, cmd, os.path.join(work, "out"), "0"], check=True, capture_output=True)
    engine = time.time() - t
    e = np.fromfile(os.path.join(work, "out.e"), "<f8")
    g = np.fromfile(os.path.join(work, "out.g"), "<f8").reshape(len(e), len(e))
    t = time.time()
    w = np.linalg.eigh(g)[0]
    print("%d atoms: numpy eigh %.3f s; engine driver (set-up, smoothing, filling in, embedding) %.3f s; "
          "largest eigenvalue difference %.1e" % (len(e), time.time() - t, engine, np.abs(w - e).max()))
