#!/usr/bin/python3
"""PRINt TARGet with the default target (the amplitude residual RESI) and
monitor (RVALUE) over 10^6 reflections (P1, cell 100 x 110 x 120 A, h 0..99,
k 0..99, l 1..100) against numpy forming the same sums on the same arrays.
The engine's time per PRINt TARGet is the difference between a run with
REPEAT statements and one with one (best of three each), over REPEAT - 1.
No result is compared.

usage: print_target.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
REPEAT = 11
h, k, l = (a.ravel() for a in np.meshgrid(np.arange(100), np.arange(100), np.arange(1, 101), indexing="ij"))
n = h.size
amp = 10.0 + (h % 7)
phase = (13.0 * k) % 360.0
fobs = amp * np.exp(1j * np.radians(phase))
fcalc = 0.9 * fobs + 1


def script(count):
    return ("SET MESSage=QUIEt END\nXRAY A=100 B=110 C=120\n REFLection @in.hkl END\n"
            " DO (FCALC = 0.9*FOBS + 1) (ALL)\n DO (FPART = 0) (ALL)\n" + " PRINt TARGet\n" * count + "END\nSTOP\n")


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
pb.result("PRINt TARGet, 10^6 reflections", pb.per_repeat(script, REPEAT), "numpy", pb.best(numpy_target, 5))
