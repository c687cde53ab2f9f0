#!/usr/bin/python3
"""SDEV at radius 3 A on 64^3 and 128^3 P1 maps (a = b = c = N A at
MAPResolution 3, a 1 A grid) against scipy's direct sum over the same sphere:
ndimage.correlate of the squared map with the sphere's points as weights,
wrapping round the cell, which visits only the nonzero weights (one addition
per point and sphere point, as the engine does). The engine's SDEV time is
its own processor time around the SDEV statement repeated inside one run
until the repeats take far longer than the noise (peerbench's engine_cpu,
best of three runs), per statement, after one SDEV outside the timing that
first touches the memory they all use, as scipy's first call does for its
later ones; scipy's is the best of three calls in processor time too. Both
take the same map, made from the grid indices by FILL, and their results are
compared through their sums weighted by 1, X, Y and Z, which the engine forms
with SHOW: agreed when each of scipy's is within TOLERANCE of the sum of the
weighted magnitudes. SKELeton on 64^3 and 128^3 maps of tubes along a, one
every 8 grid points in b and c, so the node count grows eightfold from one
size to the next; its engine time is the difference between a run that does
the work and one that only fills the map (best of three each). SKELeton has
no peer: its time per node is printed.

usage: sdev_skeleton.py BUILD_DIR"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
ndimage = pb.peer("scipy.ndimage")
SDEV = "XRAY\n DO (SD = SDEV[RADIus=3.01](M1)) (ALL)\nEND\n"
TUBES = "3*EXP(-3*(SIN(22.5*B)^2 + SIN(22.5*C)^2))"  # SIN takes degrees: period 8 grid points
# Scattered values from the grid indices, exact in both: integer arithmetic,
# one division and the single-precision store of a map.
FILL = "MOD(A*7919 + B*104729 + C*1299709, 1009)/1009"
WEIGHTS = ("1", "X", "Y", "Z")
# The engine stores its result in single precision: an element may differ by
# one step of that store, 6e-8 of it, and so may the sums.
TOLERANCE = 6e-8
SUMS = ("XRAY\n" + "".join(" SHOW SUM (SD*%s) (ALL)\n DISPlay SUM%d $RESULT[E22.15]\n" % (w, i)
                           for i, w in enumerate(WEIGHTS)) + "END\nSTOP\n")


def setup(n, fill):
    return ("SET MESSage=QUIEt END\nXRAY A=%d B=%d C=%d MAPResolution=3\n"
            " DECLare NAME=M1 DOMAin=REAL END DECLare NAME=SD DOMAin=REAL END\n DO (M1 = %s) (ALL)\n" % (n, n, n, fill))


def best(text):
    return pb.best_engine(text + "END\nSTOP\n")


def scipy_sdev(v, r):
    h = int(r)
    d = np.arange(-h, h + 1)
    sphere = (d[:, None, None] ** 2 + d[None, :, None] ** 2 + d[None, None, :] ** 2 <= r * r).astype(float)
    s = ndimage.correlate(v * v, sphere, mode="wrap")
    return np.sqrt(s / (sphere.sum() - 1))


def compare(n, out, sd):
    """The largest difference of the weighted sums, over the sums of the weighted magnitudes."""
    ours = [float(v) for _, v in sorted(re.findall(r"^SUM(\d) +(\S+)$", out, re.M))]
    a, b, c = np.meshgrid(*(np.arange(n) / n,) * 3, indexing="ij")
    return max(abs(got - (sd * w).sum()) / (np.abs(sd) * w).sum() for got, w in zip(ours, (1.0, a, b, c)))


def main():
    for n in (64, 128):
        t = pb.engine_cpu(setup(n, FILL) + "END\n" + SDEV, SDEV, SUMS)
        a, b, c = np.meshgrid(*(np.arange(n, dtype=float),) * 3, indexing="ij")
        v = (np.fmod(a * 7919 + b * 104729 + c * 1299709, 1009) / 1009).astype(np.float32).astype(float)
        peer = pb.best(lambda: scipy_sdev(v, 3.01), clock=time.process_time)
        off = compare(n, t.run.out, scipy_sdev(v, 3.01).astype(np.float32).astype(float))
        pb.result("SDEV RADIus=3.01, %d^3 map" % n, t.per_pass, "scipy", peer, off <= TOLERANCE,
                  "%d in one run; sums by 1, X, Y, Z within %.1e of sum |v w| (tolerance %.0e)"
                  % (t.passes, off, TOLERANCE))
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
