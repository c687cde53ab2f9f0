#!/usr/bin/python3
"""PRINt TARGet with the default target (the amplitude residual RESI) and
monitor (RVALUE) over 10^6 reflections (P1, cell 100 x 110 x 120 A, h 0..99,
k 0..99, l 1..100) against numpy forming the same sums on the same arrays.
The engine's time is its processor time around PRINt TARGet repeated inside
one run until the repeats stand far above its noise (peerbench's engine_cpu,
best of three runs), over the repeats; numpy's is its processor time, best of
five. No result is compared.

usage: print_target.py BUILD_DIR"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
h, k, l = (a.ravel() for a in np.meshgrid(np.arange(100), np.arange(100), np.arange(1, 101), indexing="ij"))
n = h.size
amp = 10.0 + (h % 7)
phase = (13.0 * k) % 360.0
fobs = amp * np.exp(1j * np.radians(phase))
fcalc = 0.9 * fobs + 1


SETUP = ("SET MESSage=QUIEt END\nXRAY A=100 B=110 C=120\n REFLection @in.hkl END\n"
         " DO (FCALC = 0.9*FOBS + 1) (ALL)\n DO (FPART = 0) (ALL)\n PRINt TARGet\nEND\n")


def numpy_target():
    a, c = np.abs(fobs), np.abs(fcalc + 0.0)
    kk = (a * c).sum() / (c * c).sum()
    t = ((a - kk * c) ** 2).sum() / (a * a).sum()
    r = np.abs(a - kk * c).sum() / a.sum()
    return t, r


with open(os.path.join(pb.scratch(), "in.hkl"), "w") as f:
    f.write(" NREFlection=%10d\n" % n)
    for name in ("FOBS", "FCALC", "FPART"):
        f.write(" DECLare NAME=%s DOMAin=RECIprocal TYPE=COMP END\n" % name)
    f.writelines(" INDE %5d%5d%5d FOBS= %9.3f %9.3f\n" % r for r in zip(h, k, l, amp, phase))
t = pb.engine_cpu(SETUP, "XRAY\n PRINt TARGet\nEND\n")
pb.result("PRINt TARGet, 10^6 reflections", t.per_pass, "numpy", pb.best(numpy_target, 5, time.process_time))
