#!/usr/bin/python3
"""HISTogram with MATCh to the expected histogram at 2.5 A on a 128^3 P1 map
(a = b = c = 128 A at MAPResolution 3), against numpy doing the same work:
np.histogram of the map, the cumulative matching function by np.interp and
its application to every point, then np.histogram of the result. The engine's
time is its processor time around the statement repeated inside one run
(peerbench's engine_cpu, best of three runs), numpy's its processor time, best
of five. No result is compared.

usage: hist_match.py BUILD_DIR"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
SETUP = """SET MESSage=QUIEt END
XRAY A=128 B=128 C=128 MAPResolution=3
 DECLare NAME=MAP1 DOMAin=REAL END
 DO (MAP1 = SIN(2.8125*A)*COS(5.625*B) + 0.5*SIN(8.4375*C)) (TRUE)
"""
HIST = " HISTogram FROM=MAP1 MATCh MODEl=PRED HRESolution=2.5 SLOT=0.05 RHOMIN=-1.5 RHOMAX=2.5 MBINS=80 END\n"


timed = pb.engine_cpu(SETUP + "END\n", "XRAY\n" + HIST + "END\n")
engine_s = timed.per_pass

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


pb.result("HISTogram MATCh MODEl=PRED, %d^3 map" % n, engine_s, "numpy", pb.best(numpy_match, 5, time.process_time))
