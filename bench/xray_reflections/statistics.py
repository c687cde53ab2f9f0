#!/usr/bin/python3
"""STATistics with five expression columns over 10^6 reflections (P1, cell
100 x 110 x 120 A, h 0..99, k 0..99, l 1..100, BINResolution INFInity 0.5
with 8 bins) against numpy's binned means of the same five expressions. The
engine's time per statement is the difference between a run with REPEAT
statements and one without (best of three each), over REPEAT; numpy bins by
the same shells and forms the five per-bin means. The engine's table is
compared with numpy's means once, to its four decimals.

usage: statistics.py [path/to/qvx]"""
import os
import subprocess
import sys
import tempfile
import time
import timeit

import numpy as np

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
REPEAT = 10
NBIN = 8
h, k, l = (a.ravel() for a in np.meshgrid(np.arange(100), np.arange(100), np.arange(1, 101), indexing="ij"))
n = h.size
amp = 10.0 + (h % 7)
phase = (13.0 * k) % 360.0
w = 0.5 + (l % 5) * 0.1
COLUMNS = "(AMPLITUDE(FOBS)) (REAL(FOBS)) (IMAG(FOBS)) (W*AMPLITUDE(FOBS)) (AMPLITUDE(FOBS)^2)"
STATEMENT = " STATistics %s OUTPut=st.txt END\n" % COLUMNS

fobs = amp * np.exp(1j * np.radians(phase))
s2 = (h / 100.0) ** 2 + (k / 110.0) ** 2 + (l / 120.0) ** 2
# the engine's shell bounds as 1/d^2, decreasing, with the limits widened by 1e-10
high, low = 2.0 + 1e-10, -2e-10
bounds = np.cbrt(high ** 3 + np.arange(NBIN + 1) * (low ** 3 - high ** 3) / NBIN) ** 2
bounds[0] += 1e-10
bounds[NBIN] -= 1e-10


def numpy_means():
    # the first shell J with bound J <= s2 <= bound J-1 (the higher-resolution
    # one on a shared bound)
    b = NBIN - np.searchsorted(bounds[NBIN:0:-1], s2, side="right") + 1
    count = np.maximum(np.bincount(b, minlength=NBIN + 2), 1)
    a = np.abs(fobs)
    return [np.bincount(b, weights=x, minlength=NBIN + 2) / count
            for x in (a, fobs.real, fobs.imag, w * a, a * a)]


def engine_seconds(tmp, statements):
    text = ("SET MESSage=QUIEt END\nXRAY A=100 B=110 C=120\n REFLection @in.hkl END\n"
            " BINResolution INFInity 0.5 BINs=%d\n ?\n" % NBIN + statements + "END\nSTOP\n")
    t0 = time.perf_counter()
    subprocess.run([qvx], input=text, cwd=tmp, stdout=subprocess.DEVNULL, text=True, check=True)
    return time.perf_counter() - t0


def compare(tmp):
    """The engine's table against numpy's means (rows lowest resolution first)."""
    means = numpy_means()
    rows = open(os.path.join(tmp, "st.txt")).read().splitlines()[1:]
    worst = 0.0
    for r, row in enumerate(rows):
        j = NBIN - r
        got = [float(row[33 + 10 * c:43 + 10 * c]) for c in range(5)]
        worst = max(worst, max(abs(g - m[j]) for g, m in zip(got, means)))
    print("largest difference from numpy's means: %.2g (table has 4 decimals)" % worst)


with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, "in.hkl"), "w") as f:
        f.write(" NREFlection=%10d\n" % n)
        f.write(" DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n")
        f.write(" DECLare NAME=W DOMAin=RECIprocal TYPE=REAL END\n")
        f.writelines(" INDE %5d%5d%5d FOBS= %9.3f %9.3f W= %6.2f\n" % r for r in zip(h, k, l, amp, phase, w))
    base = min(engine_seconds(tmp, "") for _ in range(3))
    full = min(engine_seconds(tmp, STATEMENT * REPEAT) for _ in range(3))
    compare(tmp)
    engine_ms = (full - base) / REPEAT * 1e3
    numpy_ms = min(timeit.repeat(numpy_means, number=1, repeat=5)) * 1e3
    print("%-12s %12s %12s %8s" % ("statement", "engine ms", "numpy ms", "ratio"))
    print("%-12s %12.1f %12.1f %8.2f" % ("STATistics", engine_ms, numpy_ms, engine_ms / numpy_ms))
