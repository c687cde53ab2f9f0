#!/usr/bin/python3
"""AVERage of a 100^3 map (10^6 points, a 100 A cubic P1 cell on a 1 A grid)
over four groups (rotations of 20, 40 and 60 degrees about z with
translations), each group with the whole cell as its mask, against the same
averaging written with numpy and scipy.ndimage.map_coordinates (order 1,
grid-wrap): the forward interpolation of three copies, the average and the
four backward interpolations. The averaging time is the difference between a
run with AVERage and one without it, best of three each; the ratio and both
correlations of the last copy are printed.

usage: average.py [path/to/qvx]"""
import os
import re
import subprocess
import sys
import time

import numpy as np

try:
    from scipy.ndimage import map_coordinates
except ImportError:
    sys.exit("scipy is not installed for /usr/bin/python3: nothing to compare with")

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
CELL, N = 100.0, 100
ANGLES = (20.0, 40.0, 60.0)
SHIFTS = ((3.0, 1.0, 0.5), (-2.0, 4.0, 1.0), (1.5, -3.0, 2.0))


def rot(deg):
    t = np.radians(deg)
    return np.array([[np.cos(t), -np.sin(t), 0.0], [np.sin(t), np.cos(t), 0.0], [0.0, 0.0, 1.0]])


def engine(average):
    text = ("TOPOlogy MASS C 12.0 RESIdue CAR GROUp ATOM C1 TYPE=C CHARge=0 END END END\n"
            "SEGMent NAME A CHAIn SEQUence CAR END END END\n"
            "COORdinate\nATOM      1 C1   CAR     1       0.000   0.000   0.000  1.00  0.00      A\nEND\n"
            "XRAY A=%g B=%g C=%g MAPResolution=3 DECLare NAME=M DOMAin=REAL END"
            " DECLare NAME=K DOMAin=REAL END\n DO (M = A*B + C) (ALL)\n"
            " MASK MODE=FBOX SELEction=( all ) TO=K END\n" % (CELL, CELL, CELL))
    if average:
        text += " AVERage FROM=M GROUp MASK=K MATRix=(1 0 0)(0 1 0)(0 0 1) TRANslation=(0 0 0) END\n"
        for a, s in zip(ANGLES, SHIFTS):
            rows = " ".join("(%.12f %.12f %.12f)" % tuple(r) for r in rot(a))
            text += "  GROUp MASK=K MATRix=%s TRANslation=(%g %g %g) END\n" % ((rows,) + s)
        text += " END\n"
    text += "END\nDISPLAY $NA $AV_CORR_OP_4\nSTOP\n"
    t0 = time.perf_counter()
    out = subprocess.run([qvx], input=text, capture_output=True, text=True, check=True).stdout
    return time.perf_counter() - t0, out


def best(average):
    runs = [engine(average) for _ in range(3)]
    return min(t for t, _ in runs), runs[0][1]


def numpy_average():
    a, b, c = np.meshgrid(*(np.arange(N, dtype=np.float64),) * 3, indexing="ij")
    v = (a * b + c).astype(np.float32)
    p = np.stack([a.ravel(), b.ravel(), c.ravel()])
    acc = v.astype(np.float64).ravel().copy()
    corr = 0.0
    for deg, s in zip(ANGLES, SHIFTS):
        x = rot(deg) @ p + np.array(s)[:, None] * (N / CELL)
        copy = map_coordinates(v, x, order=1, mode="grid-wrap")
        acc += copy
        corr = np.corrcoef(v.ravel(), copy)[0, 1]
    avg = (acc / 4).astype(np.float32).reshape(v.shape)
    out = avg.copy()
    for deg, s in zip(ANGLES, SHIFTS):
        r = rot(deg)
        x = r.T @ (p - np.array(s)[:, None] * (N / CELL))
        out = map_coordinates(avg, x, order=1, mode="grid-wrap").reshape(v.shape)
    return out, corr


base, _ = best(False)
full, out = best(True)
na, corr = re.findall(r"^(\S+) (\S+)$", out, re.M)[-1]
assert int(float(na)) == N, "grid %s, expected %d" % (na, N)
times = []
for _ in range(3):
    t0 = time.perf_counter()
    _, want = numpy_average()
    times.append(time.perf_counter() - t0)
engine_t, numpy_t = full - base, min(times)
print("AVERage of a %d^3 map over 4 groups: engine %.3f s, numpy/scipy %.3f s, ratio %.2f" %
      (N, engine_t, numpy_t, engine_t / numpy_t))
print("correlation of copy 4: engine %s, numpy %.6f" % (corr, want))
