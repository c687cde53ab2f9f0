#!/usr/bin/python3
"""FMAP BUILd on a 128 x 128 x 128 grid with the four operators of P2(1)2(1)2(1)
as the flag map's symmetry, against a vectorised numpy enumeration of the grid
orbits under the same operators (the smallest map index of each orbit). The
build time is the engine's processor time of FMAP ACTIon=BUILd repeated
inside one run, after an FMAP that only sets the parameters (best of three
runs); numpy's its best processor time of three. The results agree when the
engine's count of independent points ($RESULT) equals numpy's count of
orbits.

usage: fmap_build.py BUILD_DIR"""
import math
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
OPS = ["(-X+1/2,-Y,Z+1/2)", "(-X,Y+1/2,-Z+1/2)", "(X+1/2,-Y+1/2,-Z)"]
SYM = "".join(" SYMMetry=%s" % op for op in OPS)
SETUP = "SET MESSage=QUIEt END\nXRAY A=128 B=128 C=128" + SYM + "\n MAPResolution=3 EXPAnd\n"


FMAP = " FMAP" + SYM + " USESymmetry=TRUE %s END\n"
full = pb.engine_cpu(SETUP + FMAP % "" + "END\n", "XRAY\n" + FMAP % "ACTIon=BUILd" + "END\n",
                     "DISPLAY $NA $NB $NC $RESULT\nSTOP\n")
na, nb, nc, count = (int(float(v)) for v in re.findall(r"^(\S+) (\S+) (\S+) (\S+)$", full.run.out, re.M)[-1])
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
pb.result("FMAP BUILd %d x %d x %d, P2(1)2(1)2(1)" % n, full.per_pass, "numpy",
          pb.best(numpy_orbits, clock=time.process_time), count == orbits,
          "%d independent points, numpy %d orbits" % (count, orbits))
