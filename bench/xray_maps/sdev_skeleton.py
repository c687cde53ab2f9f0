#!/usr/bin/python3
"""SDEV at radius 3 A on 64^3 and 128^3 P1 maps (a = b = c = N A at
MAPResolution 3, a 1 A grid) against numpy's FFT convolution of the squared
map with the same spherical kernel; SKELeton on 64^3 and 128^3 maps of tubes
along a, one every 8 grid points in b and c, so the node count grows eightfold
from one size to the next. The engine time is the difference between a run
that does the work and one that only fills the map (best of three each).

usage: sdev_skeleton.py [path/to/qvx]"""
import os
import subprocess
import sys
import tempfile
import time
import timeit

import numpy as np

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
TUBES = "3*EXP(-3*(SIN(22.5*B)^2 + SIN(22.5*C)^2))"  # SIN takes degrees: period 8 grid points


def setup(n, fill):
    return ("SET MESSage=QUIEt END\nXRAY A=%d B=%d C=%d MAPResolution=3\n"
            " DECLare NAME=M1 DOMAin=REAL END DECLare NAME=SD DOMAin=REAL END\n DO (M1 = %s) (ALL)\n" % (n, n, n, fill))


def engine(text, tmp):
    t0 = time.perf_counter()
    res = subprocess.run([qvx], input=text + "END\nSTOP\n", capture_output=True, text=True, check=True, cwd=tmp)
    return time.perf_counter() - t0, res.stdout


def best(text, tmp):
    runs = [engine(text, tmp) for _ in range(3)]
    return min(t for t, _ in runs), runs[0][1]


def numpy_sdev(v, r):
    n = v.shape[0]
    d = np.minimum(np.arange(n), n - np.arange(n))
    kernel = (d[:, None, None] ** 2 + d[None, :, None] ** 2 + d[None, None, :] ** 2 <= r * r).astype(float)
    k = kernel.sum()
    s = np.fft.irfftn(np.fft.rfftn(v * v) * np.fft.rfftn(kernel), v.shape)
    return np.sqrt(s / (k - 1))


def main():
    print("%-34s %10s %10s %8s" % ("", "engine s", "peer s", "ratio"))
    with tempfile.TemporaryDirectory() as tmp:
        for n in (64, 128):
            base, _ = best(setup(n, "RANDOM()"), tmp)
            t, _ = best(setup(n, "RANDOM()") + " DO (SD = SDEV[RADIus=3.01](M1)) (ALL)\n", tmp)
            v = np.random.default_rng(1).random((n, n, n))
            peer = min(timeit.repeat(lambda: numpy_sdev(v, 3.01), number=1, repeat=3))
            print("%-34s %10.3f %10.3f %8.2f" % ("SDEV %d^3 vs numpy FFT" % n, t - base, peer, (t - base) / peer))
        rows = []
        for n in (64, 128):
            base, _ = best(setup(n, TUBES), tmp)
            t, out = best(setup(n, TUBES) + " SKELeton MINGraph=5 END\n DISPLAY $NUMNODES\n", tmp)
            nodes = int(float(out.splitlines()[[i for i, l in enumerate(out.splitlines()) if "$NUMNODES" in l][0] + 1]))
            rows.append((n, nodes, t - base))
        for n, nodes, t in rows:
            print("%-34s %10.3f %10d nodes %8.2f us/node" % ("SKELeton %d^3 tubes" % n, t, nodes, 1e6 * t / nodes))
        (_, n0, t0), (_, n1, t1) = rows
        print("time ratio %.1f for node ratio %.1f (its square %.1f)" % (t1 / t0, n1 / n0, (n1 / n0) ** 2))


main()
