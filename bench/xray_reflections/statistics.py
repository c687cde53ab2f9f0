#!/usr/bin/python3
"""STATistics with five expression columns over 10^6 reflections (P1, cell
100 x 110 x 120 A, h 0..99, k 0..99, l 1..100, BINResolution INFInity 0.5
with 8 bins) against numpy's binned means of the same five expressions. The
engine's time per statement is its processor time around the statement
repeated inside one run after a first one (peerbench's engine_cpu, best of
three runs); numpy's is its processor time, best of five: it bins by the same
shells and forms the five per-bin means. The results agree when
every mean of the engine's table is numpy's to TABLE_TOLERANCE.

usage: statistics.py BUILD_DIR"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
TABLE_TOLERANCE = 1e-4  # a unit of the last of the four decimals the table prints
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


def per_statement():
    before = ("SET MESSage=QUIEt END\nXRAY A=100 B=110 C=120\n REFLection @in.hkl END\n"
              " BINResolution INFInity 0.5 BINs=%d\n ?\n" % NBIN + STATEMENT + "END\n")
    t = pb.engine_cpu(before, "XRAY\n" + STATEMENT + "END\n")
    return t.per_pass


def worst_difference():
    """The largest difference of the engine's table from numpy's means (rows lowest resolution first)."""
    means = numpy_means()
    rows = open(os.path.join(pb.scratch(), "st.txt")).read().splitlines()[1:]
    worst = 0.0
    for r, row in enumerate(rows):
        j = NBIN - r
        got = [float(row[33 + 10 * c:43 + 10 * c]) for c in range(5)]
        worst = max(worst, max(abs(g - m[j]) for g, m in zip(got, means)))
    return worst


with open(os.path.join(pb.scratch(), "in.hkl"), "w") as f:
    f.write(" NREFlection=%10d\n" % n)
    f.write(" DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n")
    f.write(" DECLare NAME=W DOMAin=RECIprocal TYPE=REAL END\n")
    f.writelines(" INDE %5d%5d%5d FOBS= %9.3f %9.3f W= %6.2f\n" % r for r in zip(h, k, l, amp, phase, w))
engine = per_statement()
worst = worst_difference()
pb.result("STATistics of 5 columns, 10^6 reflections", engine, "numpy", pb.best(numpy_means, 5, time.process_time),
          worst <= TABLE_TOLERANCE, "largest difference %.2g" % worst)
