#!/usr/bin/python3
"""The map asymmetric unit of P6(1) (a = b = 46.4 A, c = 101.6 A, gamma = 120)
at MAPResolution 1.5, defined as 0<=X<1, 0<=Y<1, 0<=Z<1/6, and DO (MAP1 = X*Y
+ Z) (ALL) over its points against numpy on the same points. numpy's time
holds what the engine's does: the fractional coordinates X, Y and Z of the
unit's points made from their grid indices, the expression, and the store
into a single-precision map (the index lists of the unit's points, which the
engine keeps with the unit, are made beforehand). The engine's times are its
processor time: around the first DO, which builds the unit (best of three
runs), and around later ones repeated in one run until they stand far above
its noise (peerbench's engine_cpu, best of three runs), over the repeats;
numpy's is its processor time, best of PEER_RUNS, each side after a first DO
that leaves its allocator holding the blocks the statement takes. The build of
the unit is the first DO's time less a later one's. The results are compared
through their number of points and their sums weighted by 1, X, Y and Z, which
the engine forms with SHOW: agreed when each of numpy's is within TOLERANCE of
the sum of the weighted magnitudes.

usage: asu_do.py BUILD_DIR"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
PEER_RUNS = 20
SETUP = """SET MESSage=QUIEt END
XRAY A=46.4 B=46.4 C=101.6 GAMMa=120
 SYMMetry=(-Y,X-Y,Z+1/3) SYMMetry=(-X+Y,-X,Z+2/3) SYMMetry=(-X,-Y,Z+1/2)
 SYMMetry=(Y,-X+Y,Z+5/6) SYMMetry=(X-Y,X,Z+1/6)
 MAPResolution=1.5 ASYMmetric=(0<=X<1 and 0<=Y<1 and 0<=Z<1/6)
 DECLare NAME=MAP1 DOMAin=REAL END
"""
DO = " DO (MAP1 = X*Y + Z) (ALL)\n"
WEIGHTS = ("1", "X", "Y", "Z")
# A map stores single-precision reals: an element may differ by one step of
# that store, 6e-8 of it, and so may the sums by 6e-8 of the sums of magnitudes.
TOLERANCE = 6e-8
AFTER = ("".join(" SHOW SUM (MAP1*%s) (ALL)\n DISPlay SUM%d $RESULT[E22.15] $SELECT\n" % (w, i)
                 for i, w in enumerate(WEIGHTS)) + "END\nDISPLAY $NA $NB $NC\nSTOP\n")


def engine():
    """The seconds of the first DO and of a later one, the grid, and the weighted sums with the points counted."""
    first = min(pb.cpu_passes(SETUP, DO, 1, AFTER).seconds for _ in range(3))
    later = pb.engine_cpu(SETUP + DO, DO, AFTER)
    grid = (int(float(v)) for v in re.findall(r"^(\S+) (\S+) (\S+)$", later.run.out, re.M)[-1])
    sums = {int(i): (float(v), int(float(count))) for i, v, count in
            re.findall(r"^SUM(\d) +(\S+) +(\S+)$", later.run.out, re.M)}
    return first, later.per_pass, grid, [sums[i] for i in range(len(WEIGHTS))]


first, do_s, (na, nb, nc), sums = engine()
a, b, c = (i.ravel() for i in np.meshgrid(np.arange(na), np.arange(nb), np.arange(nc // 6), indexing="ij"))
out_map = np.empty(a.size, dtype=np.float32)


def numpy_do():
    x, y, z = a / na, b / nb, c / nc
    np.add(x * y, z, out=out_map)


t_numpy = pb.best(numpy_do, PEER_RUNS, time.process_time)
value = out_map.astype(float)
off = [abs(got - (value * w).sum()) / (np.abs(value) * w).sum() if count == value.size else float("inf")
       for (got, count), w in zip(sums, (1.0, a / na, b / nb, c / nc))]
print("grid %d x %d x %d, %d points in the unit; build of the unit %.1f ms"
      % (na, nb, nc, out_map.size, (first - do_s) * 1e3))
pb.result("DO (MAP1 = X*Y + Z), P6(1) unit", do_s, "numpy", t_numpy, max(off) <= TOLERANCE,
          "numpy makes X, Y, Z from the indices; %d points, sums by 1, X, Y, Z within %.1e of sum |v w| "
          "(tolerance %.0e)" % (sums[0][1], max(off), TOLERANCE))
