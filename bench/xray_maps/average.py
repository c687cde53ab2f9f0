#!/usr/bin/python3
"""AVERage of a 100^3 map (10^6 points, a 100 A cubic P1 cell on a 1 A grid)
over four groups (rotations of 20, 40 and 60 degrees about z with
translations), each group with the whole cell as its mask, against the same
averaging written with numpy and scipy.ndimage.map_coordinates (order 1,
grid-wrap): the forward interpolation of three copies, the average and the
four backward interpolations. The averaging time is the engine's processor
time around AVERage in one run (peerbench's engine_cpu, repeated until it
stands far above the noise of the run, best of three runs), scipy's its
processor time, best of three. The results agree when the correlations of the
last copy with the map (the first AVERage's) agree to CORR_TOLERANCE.

usage: average.py BUILD_DIR"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
map_coordinates = pb.peer("scipy.ndimage").map_coordinates
CELL, N = 100.0, 100
ANGLES = (20.0, 40.0, 60.0)
SHIFTS = ((3.0, 1.0, 0.5), (-2.0, 4.0, 1.0), (1.5, -3.0, 2.0))
CORR_TOLERANCE = 1e-6  # a unit of the last of the six decimals the engine displays


def rot(deg):
    t = np.radians(deg)
    return np.array([[np.cos(t), -np.sin(t), 0.0], [np.sin(t), np.cos(t), 0.0], [0.0, 0.0, 1.0]])


def engine():
    """The seconds of one AVERage, the grid and the first AVERage's correlation of copy 4."""
    setup = ("TOPOlogy MASS C 12.0 RESIdue CAR GROUp ATOM C1 TYPE=C CHARge=0 END END END\n"
             "SEGMent NAME A CHAIn SEQUence CAR END END END\n"
             "COORdinate\nATOM      1 C1   CAR     1       0.000   0.000   0.000  1.00  0.00      A\nEND\n"
             "XRAY A=%g B=%g C=%g MAPResolution=3 DECLare NAME=M DOMAin=REAL END"
             " DECLare NAME=K DOMAin=REAL END\n DO (M = A*B + C) (ALL)\n"
             " MASK MODE=FBOX SELEction=( all ) TO=K END\n" % (CELL, CELL, CELL))
    average = " AVERage FROM=M GROUp MASK=K MATRix=(1 0 0)(0 1 0)(0 0 1) TRANslation=(0 0 0) END\n"
    for a, s in zip(ANGLES, SHIFTS):
        rows = " ".join("(%.12f %.12f %.12f)" % tuple(r) for r in rot(a))
        average += "  GROUp MASK=K MATRix=%s TRANslation=(%g %g %g) END\n" % ((rows,) + s)
    average += " END\n DISPlay CORR4 $AV_CORR_OP_4\n"
    t = pb.engine_cpu(setup, average, "END\nDISPLAY GRID $NA\nSTOP\n")
    grid = re.search(r"^GRID (\S+)$", t.run.out, re.M).group(1)
    corr = re.search(r"^CORR4 (\S+)$", t.run.out, re.M).group(1)
    return t.per_pass, int(float(grid)), corr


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


ours, na, corr = engine()
if na != N:
    pb.fail("grid %d, expected %d" % (na, N))
want = numpy_average()[1]
agreed = abs(float(corr) - want) <= CORR_TOLERANCE
pb.result("AVERage %d^3 map over 4 groups" % N, ours, "scipy", pb.best(numpy_average, clock=time.process_time),
          agreed, "copy 4 correlation %s, scipy %.6f" % (corr, want))
