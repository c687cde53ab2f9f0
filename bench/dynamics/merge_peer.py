#!/usr/bin/python3
"""DYNAmics MERGe of a large binary trajectory (default 100,000 atoms, 1000
frames, about 1.2 GB) against an independent reader, MDAnalysis's DCD reader
iterating a copy with the 4-byte header it expects. Both start with the files
in the page cache. MERGe reads and writes, the peer only reads: the ratio of
the reading alone (SKIP=100 writes a tenth of a percent of the frames) and
that against the peer reading and writing are printed too. Usage: merge_peer.py BUILD/bin/qvx [NATOM NFRAMES]"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

qvx = os.path.abspath(sys.argv[1])
natom = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
nframes = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
per_res = 100
assert natom % per_res == 0


def rec(f, b):
    n = np.array([len(b)], "<i4").tobytes()
    f.write(n + b + n)


def trajectory(path, wide):
    """wide: the engine's 8-byte header; else the 4-byte one of DCD readers."""
    i = "<i8" if wide else "<i4"
    rng = np.random.default_rng(7)
    xyz = [rng.uniform(-50, 50, natom).astype("<f4").tobytes() for _ in range(3)]
    with open(path, "wb") as f:
        if wide:
            r1 = bytearray(156)
            r1[0:4] = b"CORD"
            r1[12:20] = np.array([10], i).tobytes()
            r1[20:28] = np.array([10], i).tobytes()
            r1[76:84] = np.array([0.02045482949774598], "<f8").tobytes()
            rec(f, bytes(r1))
        else:
            rec(f, b"CORD" + np.array([nframes, 10, 10, 0, 0, 0, 0, 0, 0], i).tobytes()
                + np.array([0.02045482949774598], "<f4").tobytes() + np.zeros(9, i).tobytes()
                + np.array([24], i).tobytes())
        rec(f, np.array([1], i).tobytes() + b"REMARKS bench".ljust(80))
        rec(f, np.array([natom], i).tobytes())
        for _ in range(nframes):
            for c in xyz:
                rec(f, c)


def run(script, cwd):
    t0 = time.perf_counter()
    subprocess.run([qvx], input=script, text=True, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0


with tempfile.TemporaryDirectory() as d:
    atoms = "\n".join("    ATOM A%d TYPE=CT CHARge=0.0 END" % k for k in range(per_res))
    nres = natom // per_res
    seq = "\n".join(" ".join(["BIG"] * min(40, nres - k)) for k in range(0, nres, 40))
    structure = ("SET MESSage=OFF ECHO=OFF END\nTOPOlogy\n  MASS CT 12.011\n  RESIdue BIG\n    GROUp\n" + atoms +
                 "\n  END\nEND\nSEGMent NAME A CHAIn SEQUence\n" + seq + "\nEND END END\n")
    trajectory(os.path.join(d, "big.dat"), True)
    trajectory(os.path.join(d, "big.dcd"), False)
    for name in ("big.dat", "big.dcd"):
        with open(os.path.join(d, name), "rb") as f:
            while f.read(1 << 24):
                pass
    base = run(structure + "STOP\n", d)
    merge = run(structure + "DYNAmics MERGe INPUt=big.dat OUTPut-file=out.dat END\nSTOP\n", d) - base
    os.remove(os.path.join(d, "out.dat"))
    skip = run(structure + "DYNAmics MERGe INPUt=big.dat SKIP=100 OUTPut-file=out.dat END\nSTOP\n", d) - base
    try:
        from MDAnalysis.coordinates.DCD import DCDReader
    except ImportError:
        print("MDAnalysis not found: engine MERGe %.2f s, SKIP=100 %.2f s" % (merge, skip))
        sys.exit(0)
    t0 = time.perf_counter()
    r = DCDReader(os.path.join(d, "big.dcd"))
    for ts in r:
        pass
    peer = time.perf_counter() - t0
    assert r.n_frames == nframes and r.n_atoms == natom
    # The same work as MERGe: every frame read and written again.
    import MDAnalysis as mda
    from MDAnalysis.coordinates.DCD import DCDWriter
    u = mda.Universe.empty(natom, trajectory=False)
    u.load_new(os.path.join(d, "big.dcd"), format="DCD")
    t0 = time.perf_counter()
    with DCDWriter(os.path.join(d, "copy.dcd"), natom) as w:
        for ts in u.trajectory:
            w.write(u.atoms)
    copy = time.perf_counter() - t0
    print("%d atoms x %d frames:\n"
          "  reading: engine MERGe SKIP=100 %.2f s, MDAnalysis iterating %.2f s, ratio %.2f\n"
          "  reading and writing: engine MERGe %.2f s, MDAnalysis iterating %.2f s (ratio %.2f), "
          "MDAnalysis iterating and writing %.2f s (ratio %.2f)"
          % (natom, nframes, skip, peer, skip / peer, merge, peer, merge / peer, copy, merge / copy))
