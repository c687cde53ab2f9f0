#!/usr/bin/python3
"""SDEV at radius 3 A on 64^3 and 128^3 P1 maps (a = b = c = N A at
MAPResolution 3, a 1 A grid) against numpy's FFT convolution of the squared
map with the same spherical kernel; SKELeton on 64^3 and 128^3 maps of tubes
along a, one every 8 grid points in b and c, so the node count grows eightfold
from one size to the next. The engine time is the difference between a run
that does the work and one that only fills the map (best of three each).
SKELeton has no peer: its time per node is printed. No result is compared.

usage: sdev_skeleton.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
TUBES = "3*EXP(-3*(SIN(22.5*B)^2 + SIN(22.5*C)^2))"  # SIN takes degrees: period 8 grid points


def setup(n, fill):
    return ("SET MESSage=QUIEt END\nXRAY A=%d B=%d C=%d MAPResolution=3\n"
            " DECLare NAME=M1 DOMAin=REAL END DECLare NAME=SD DOMAin=REAL END\n DO (M1 = %s) (ALL)\n" % (n, n, n, fill))


def best(text):
    return pb.best_engine(text + "END\nSTOP\n")


def numpy_sdev(v, r):
    n = v.shape[0]
    d = np.minimum(np.arange(n), n - np.arange(n))
    kernel = (d[:, None, None] ** 2 + d[None, :, None] ** 2 + d[None, None, :] ** 2 <= r * r).astype(float)
    k = kernel.sum()
    s = np.fft.irfftn(np.fft.rfftn(v * v) * np.fft.rfftn(kernel), v.shape)
    return np.sqrt(s / (k - 1))


def main():
    for n in (64, 128):
        base = best(setup(n, "RANDOM()")).seconds
        t = best(setup(n, "RANDOM()") + " DO (SD = SDEV[RADIus=3.01](M1)) (ALL)\n").seconds
        v = np.random.default_rng(1).random((n, n, n))
        pb.result("SDEV RADIus=3.01, %d^3 map" % n, t - base, "numpy", pb.best(lambda: numpy_sdev(v, 3.01)))
    rows = []
    for n in (64, 128):
        base = best(setup(n, TUBES)).seconds
        r = best(setup(n, TUBES) + " SKELeton MINGraph=5 END\n DISPLAY $NUMNODES\n")
        lines = r.out.splitlines()
        nodes = int(float(lines[[i for i, l in enumerate(lines) if "$NUMNODES" in l][0] + 1]))
        rows.append((n, nodes, r.seconds - base))
    for n, nodes, t in rows:
        print("SKELeton %d^3 tubes: %.3f s, %d nodes, %.2f us/node" % (n, t, nodes, 1e6 * t / nodes))
    (_, n0, t0), (_, n1, t1) = rows
    print("SKELeton time ratio %.1f for node ratio %.1f (its square %.1f)" % (t1 / t0, n1 / n0, (n1 / n0) ** 2))


main()
