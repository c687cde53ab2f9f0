#!/usr/bin/python3
"""HISTogram with MATCh to the expected histogram at 2.5 A on a 128^3 P1 map
(a = b = c = 128 A at MAPResolution 3), against numpy doing the same work:
np.histogram of the map, the cumulative matching function by np.interp and
its application to every point, then np.histogram of the result. The engine
time is the difference between a run with the statement and one without
(best of three each).

usage: hist_match.py [path/to/qvx]"""
import os
import subprocess
import sys
import time
import timeit

import numpy as np

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
SETUP = """SET MESSage=QUIEt END
XRAY A=128 B=128 C=128 MAPResolution=3
 DECLare NAME=MAP1 DOMAin=REAL END
 DO (MAP1 = SIN(2.8125*A)*COS(5.625*B) + 0.5*SIN(8.4375*C)) (TRUE)
"""
HIST = " HISTogram FROM=MAP1 MATCh MODEl=PRED HRESolution=2.5 SLOT=0.05 RHOMIN=-1.5 RHOMAX=2.5 MBINS=80 END\n"


def engine(statements):
    t0 = time.perf_counter()
    subprocess.run([qvx], input=SETUP + statements + "END\nSTOP\n", capture_output=True, text=True, check=True)
    return time.perf_counter() - t0


base = min(engine("") for _ in range(3))
full = min(engine(HIST) for _ in range(3))
engine_ms = (full - base) * 1e3

n = 128
a, b, c = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
d = np.pi / 180  # the expression language's angles are degrees
rho = (np.sin(2.8125 * d * a) * np.cos(5.625 * d * b) + 0.5 * np.sin(8.4375 * d * c)).astype(np.float32).ravel()
edges = -1.5 + 0.05 * (np.arange(81) + 0.5)
target = np.exp(-((np.arange(80) - 25.0) / 9.0) ** 2)
target_cdf = np.concatenate(([0.0], np.cumsum(target) / target.sum()))


def numpy_match():
    h, _ = np.histogram(rho, bins=edges)
    cdf = np.concatenate(([0.0], np.cumsum(h) / rho.size))
    pos = np.interp(cdf, target_cdf, edges)
    out = np.interp(rho, edges, pos).astype(np.float32)
    np.histogram(out, bins=edges)


numpy_ms = min(timeit.repeat(numpy_match, number=1, repeat=5)) * 1e3
print("grid %d^3, %d points" % (n, rho.size))
print("%-30s %12s %12s %8s" % ("", "engine ms", "numpy ms", "ratio"))
print("%-30s %12.1f %12.1f %8.2f" % ("HISTogram MATCh MODEl=PRED", engine_ms, numpy_ms, engine_ms / numpy_ms))
