#!/usr/bin/python3
"""DO (W = AMPLITUDE(FOBS)*EXP(-0.5*S*S)) (ALL) over 10^6 reflections (P1,
cell 100 x 110 x 120 A, h 0..99, k 0..99, l 1..100, so that no two are
Friedel mates) against numpy on the same arrays. The engine's time per DO is
the difference between a run with REPEAT statements and one without (best of
three each), over REPEAT; numpy computes s from the same fractionalisation and the same
expression into preallocated output.

usage: do_statement.py [path/to/qvx]"""
import os
import subprocess
import sys
import tempfile
import time
import timeit

import numpy as np

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
REPEAT = 20
h, k, l = (a.ravel() for a in np.meshgrid(np.arange(100), np.arange(100), np.arange(1, 101), indexing="ij"))
n = h.size
amp = 10.0 + (h % 7)
phase = (13.0 * k) % 360.0


def engine_seconds(tmp, statements):
    text = ("SET MESSage=QUIEt END\nXRAY A=100 B=110 C=120\n REFLection @in.hkl END\n ?\n" + statements +
            "END\nSTOP\n")
    t0 = time.perf_counter()
    subprocess.run([qvx], input=text, cwd=tmp, stdout=subprocess.DEVNULL, text=True, check=True)
    return time.perf_counter() - t0


with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, "in.hkl"), "w") as f:
        f.write(" NREFlection=%10d\n" % n)
        f.write(" DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n")
        f.write(" DECLare NAME=W DOMAin=RECIprocal TYPE=REAL END\n")
        f.writelines(" INDE %5d%5d%5d FOBS= %9.3f %9.3f\n" % r for r in zip(h, k, l, amp, phase))
    base = min(engine_seconds(tmp, "") for _ in range(3))
    full = min(engine_seconds(tmp, " DO (W = AMPLITUDE(FOBS)*EXP(-0.5*S*S)) (ALL)\n" * REPEAT) for _ in range(3))
engine_ms = (full - base) / REPEAT * 1e3

fobs = amp * np.exp(1j * np.radians(phase))
frac = np.diag([1 / 100.0, 1 / 110.0, 1 / 120.0])
hkl = np.stack([h, k, l], axis=1).astype(float)
w = np.empty(n)


def numpy_do():
    s = hkl @ frac
    np.multiply(np.abs(fobs), np.exp(-0.5 * np.einsum("ij,ij->i", s, s)), out=w)


numpy_ms = min(timeit.repeat(numpy_do, number=1, repeat=7)) * 1e3
print("%-10s %12s %12s %8s" % ("reflections", "engine ms", "numpy ms", "ratio"))
print("%-10d %12.1f %12.1f %8.2f" % (n, engine_ms, numpy_ms, engine_ms / numpy_ms))
