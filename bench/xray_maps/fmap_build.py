#!/usr/bin/python3
"""FMAP BUILd on a 128 x 128 x 128 grid with the four operators of P2(1)2(1)2(1)
as the flag map's symmetry, against a vectorised numpy enumeration of the grid
orbits under the same operators (the smallest map index of each orbit). The
build time is the difference between a run whose FMAP builds the flag map and
one whose FMAP only sets the parameters (both build the asymmetric units),
best of three each.

usage: fmap_build.py [path/to/qvx]"""
import math
import os
import re
import subprocess
import sys
import time
import timeit

import numpy as np

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
OPS = ["(-X+1/2,-Y,Z+1/2)", "(-X,Y+1/2,-Z+1/2)", "(X+1/2,-Y+1/2,-Z)"]
SYM = "".join(" SYMMetry=%s" % op for op in OPS)
SETUP = "SET MESSage=QUIEt END\nXRAY A=128 B=128 C=128" + SYM + "\n MAPResolution=3 EXPAnd\n"


def engine(action):
    text = SETUP + " FMAP" + SYM + " USESymmetry=TRUE " + action + " END\nEND\nDISPLAY $NA $NB $NC $RESULT\nSTOP\n"
    t0 = time.perf_counter()
    out = subprocess.run([qvx], input=text, capture_output=True, text=True, check=True).stdout
    return time.perf_counter() - t0, out


def best(action):
    runs = [engine(action) for _ in range(3)]
    return min(t for t, _ in runs), runs[0][1]


base, _ = best("")
full, out = best("ACTIon=BUILd")
na, nb, nc, count = (int(float(v)) for v in re.findall(r"^(\S+) (\S+) (\S+) (\S+)$", out, re.M)[-1])
n = (na, nb, nc)

# The same operators as integer rotations and translations in 1/24.
ops = [(np.eye(3, dtype=np.int64), np.zeros(3, dtype=np.int64))]
for rot, tran in [((-1, -1, 1), (12, 0, 12)), ((-1, 1, -1), (0, 12, 12)), ((1, -1, -1), (12, 12, 0))]:
    ops.append((np.diag(rot).astype(np.int64), np.array(tran, dtype=np.int64)))
L = math.lcm(24, *n)
fac = np.array([L // x for x in n])
c, b, a = np.meshgrid(np.arange(nc), np.arange(nb), np.arange(na), indexing="ij")
grid = np.stack([a.ravel(), b.ravel(), c.ravel()], axis=1)


def numpy_orbits():
    scaled = grid * fac
    least = None
    for rot, tran in ops:
        img = ((scaled @ rot.T + tran * (L // 24)) % L) // fac
        idx = (img[:, 2] * nb + img[:, 1]) * na + img[:, 0]
        least = idx if least is None else np.minimum(least, idx)
    return len(np.unique(least))


orbits = numpy_orbits()
numpy_ms = min(timeit.repeat(numpy_orbits, number=1, repeat=3)) * 1e3
build_ms = (full - base) * 1e3
print("grid %d x %d x %d: %d independent points (numpy orbits %d)" % (na, nb, nc, count, orbits))
print("%-24s %12s %12s %8s" % ("", "engine ms", "numpy ms", "ratio"))
print("%-24s %12.1f %12.1f %8.2f" % ("flag map P2(1)2(1)2(1)", build_ms, numpy_ms, build_ms / numpy_ms))
