#!/usr/bin/python3
"""DYNAmics MERGe of a large binary trajectory (default 100,000 atoms, 1000
frames, about 1.2 GB) against an independent reader, MDAnalysis's DCD reader
iterating a copy with the 4-byte header it expects. Both start with the files
in the page cache. MERGe reads and writes: the reading alone (SKIP=100 writes
a tenth of a percent of the frames) is set beside the peer's reading, the
whole MERGe beside the peer reading and writing every frame. The engine's
times are runs less a run that only builds the structure; one run each. No
result is compared. Needs about 3.6 GB of scratch space at the default size.
Usage: merge_peer.py BUILD_DIR [NATOM NFRAMES]"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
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


def run(script):
    return pb.engine(script).seconds


d = pb.scratch()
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
base = run(structure + "STOP\n")
merge = run(structure + "DYNAmics MERGe INPUt=big.dat OUTPut-file=out.dat END\nSTOP\n") - base
os.remove(os.path.join(d, "out.dat"))
skip = run(structure + "DYNAmics MERGe INPUt=big.dat SKIP=100 OUTPut-file=out.dat END\nSTOP\n") - base
size = "%dk atoms x %d frames" % (natom // 1000, nframes)
dcd = pb.optional("MDAnalysis.coordinates.DCD")
if dcd is None:
    pb.result("MERGe SKIP=100 (reading), " + size, skip, "MDAnalysis", None)
    pb.result("MERGe (reading, writing), " + size, merge, "MDAnalysis", None)
    sys.exit(0)
t0 = time.perf_counter()
r = dcd.DCDReader(os.path.join(d, "big.dcd"))
for ts in r:
    pass
peer = time.perf_counter() - t0
if r.n_frames != nframes or r.n_atoms != natom:
    pb.fail("MDAnalysis reads %d frames of %d atoms" % (r.n_frames, r.n_atoms))
# The same work as MERGe: every frame read and written again.
mda = pb.peer("MDAnalysis")
u = mda.Universe.empty(natom, trajectory=False)
u.load_new(os.path.join(d, "big.dcd"), format="DCD")
t0 = time.perf_counter()
with dcd.DCDWriter(os.path.join(d, "copy.dcd"), natom) as w:
    for ts in u.trajectory:
        w.write(u.atoms)
copy = time.perf_counter() - t0
pb.result("MERGe SKIP=100 (reading), " + size, skip, "MDAnalysis", peer, detail="iterating the DCD file")
pb.result("MERGe (reading, writing), " + size, merge, "MDAnalysis", copy,
          detail="iterating and writing; %.2f of its iterating alone" % (merge / peer))
