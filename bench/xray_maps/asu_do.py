#!/usr/bin/python3
"""The map asymmetric unit of P6(1) (a = b = 46.4 A, c = 101.6 A, gamma = 120)
at MAPResolution 1.5, defined as 0<=X<1, 0<=Y<1, 0<=Z<1/6, and DO (MAP1 = X*Y
+ Z) (ALL) over its points against numpy on the same points. The build time is
the difference between a run that builds the unit once and one that does not;
the DO time the difference between runs with REPEAT statements and with one,
over REPEAT - 1 (best of three each).

usage: asu_do.py [path/to/qvx]"""
import os
import re
import subprocess
import sys
import time
import timeit

import numpy as np

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
REPEAT = 10
SETUP = """SET MESSage=QUIEt END
XRAY A=46.4 B=46.4 C=101.6 GAMMa=120
 SYMMetry=(-Y,X-Y,Z+1/3) SYMMetry=(-X+Y,-X,Z+2/3) SYMMetry=(-X,-Y,Z+1/2)
 SYMMetry=(Y,-X+Y,Z+5/6) SYMMetry=(X-Y,X,Z+1/6)
 MAPResolution=1.5 ASYMmetric=(0<=X<1 and 0<=Y<1 and 0<=Z<1/6)
 DECLare NAME=MAP1 DOMAin=REAL END
"""


def engine(statements):
    text = SETUP + statements + "END\nDISPLAY $NA $NB $NC\nSTOP\n"
    t0 = time.perf_counter()
    out = subprocess.run([qvx], input=text, capture_output=True, text=True, check=True).stdout
    return time.perf_counter() - t0, out


def best(statements):
    runs = [engine(statements) for _ in range(3)]
    return min(t for t, _ in runs), runs[0][1]


base, _ = best("")
once, out = best(" DO (MAP1 = X*Y + Z) (ALL)\n")
full, _ = best(" DO (MAP1 = X*Y + Z) (ALL)\n" * REPEAT)
na, nb, nc = (int(float(v)) for v in re.findall(r"^(\S+) (\S+) (\S+)$", out, re.M)[-1])
do_ms = (full - once) / (REPEAT - 1) * 1e3
build_ms = (once - base) * 1e3 - do_ms

a, b, c = np.meshgrid(np.arange(na), np.arange(nb), np.arange(nc // 6), indexing="ij")
x, y, z = (a / na).ravel(), (b / nb).ravel(), (c / nc).ravel()
out_map = np.empty(x.size, dtype=np.float32)


def numpy_do():
    np.add(x * y, z, out=out_map)


numpy_ms = min(timeit.repeat(numpy_do, number=1, repeat=7)) * 1e3
print("grid %d x %d x %d, %d points in the unit" % (na, nb, nc, x.size))
print("%-24s %12s %12s %8s" % ("", "engine ms", "numpy ms", "ratio"))
print("%-24s %12.1f" % ("build of the unit", build_ms))
print("%-24s %12.1f %12.1f %8.2f" % ("DO (MAP1 = X*Y + Z)", do_ms, numpy_ms, do_ms / numpy_ms))
