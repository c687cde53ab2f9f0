#!/usr/bin/python3
"""SAVE, NORM and RVALUE over 10^6 reflections (P1, cell 100 x 110 x 120 A,
h 0..99, k 0..99, l 1..100, BINResolution INFInity 0.5 with 8 bins) against
numpy on the same arrays. The engine's time per DO is its processor time
around the statement repeated inside one run after a first one (peerbench's
engine_cpu, best of three runs); numpy's is its processor time, best of five:
it bins the reflections by the same shells and forms the same sums.
No result is compared.

usage: binned_functions.py BUILD_DIR"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
NBIN = 8
h, k, l = (a.ravel() for a in np.meshgrid(np.arange(100), np.arange(100), np.arange(1, 101), indexing="ij"))
n = h.size
amp = 10.0 + (h % 7)
phase = (13.0 * k) % 360.0
STATEMENTS = {
    "SAVE": " DO (W = SAVE(AMPLITUDE(FOBS))) (ALL)\n",
    "NORM": " DO (W = NORM(AMPLITUDE(FOBS))) (ALL)\n",
    "RVALUE": " DO (W = RVALUE(FOBS, FCALC)) (ALL)\n",
}


def per_statement(statement):
    before = ("SET MESSage=QUIEt END\nXRAY A=100 B=110 C=120\n REFLection @in.hkl END\n"
              " DO (FCALC = 0.9*FOBS + 1) (ALL)\n BINResolution INFInity 0.5 BINs=%d\n" % NBIN + statement + "END\n")
    t = pb.engine_cpu(before, "XRAY\n" + statement + "END\n")
    return t.per_pass


fobs = amp * np.exp(1j * np.radians(phase))
fcalc = 0.9 * fobs + 1
s2 = (h / 100.0) ** 2 + (k / 110.0) ** 2 + (l / 120.0) ** 2
vol = 4 * np.pi / 3 * 2.0 ** 3
limits = (3 / (4 * np.pi) * (vol - np.arange(NBIN + 1) * vol / NBIN)) ** (2 / 3)
out = np.empty(n)


def bins():
    return NBIN - np.searchsorted(limits[::-1], s2, side="left") + 1


def numpy_save():
    b = bins()
    s = np.bincount(b, weights=np.abs(fobs), minlength=NBIN + 2) / np.maximum(np.bincount(b, minlength=NBIN + 2), 1)
    np.take(s, b, out=out)


def numpy_norm():
    b = bins()
    a = np.abs(fobs)
    s = np.bincount(b, weights=2 * a * a, minlength=NBIN + 2) / np.maximum(2 * np.bincount(b, minlength=NBIN + 2), 1)
    np.divide(a, np.sqrt(np.take(s, b)), out=out)


def numpy_rvalue():
    b = bins()
    a, c = np.abs(fobs), np.abs(fcalc)
    kk = (a * c).sum() / (c * c).sum()
    r = np.bincount(b, weights=np.abs(a - kk * c), minlength=NBIN + 2)
    q = np.bincount(b, weights=a, minlength=NBIN + 2)
    np.take(r / np.maximum(q, 1e-10), b, out=out)


with open(os.path.join(pb.scratch(), "in.hkl"), "w") as f:
    f.write(" NREFlection=%10d\n" % n)
    f.write(" DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n")
    f.write(" DECLare NAME=FCALC DOMAin=RECIprocal TYPE=COMP END\n")
    f.write(" DECLare NAME=W DOMAin=RECIprocal TYPE=REAL END\n")
    f.writelines(" INDE %5d%5d%5d FOBS= %9.3f %9.3f\n" % r for r in zip(h, k, l, amp, phase))
for name, fn in (("SAVE", numpy_save), ("NORM", numpy_norm), ("RVALUE", numpy_rvalue)):
    pb.result("DO %s, 10^6 reflections, %d bins" % (name, NBIN), per_statement(STATEMENTS[name]), "numpy",
              pb.best(fn, 5, time.process_time))
