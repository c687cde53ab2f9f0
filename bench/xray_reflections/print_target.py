#!/usr/bin/python3
"""PRINt TARGet with the default target (the amplitude residual RESI) and
monitor (RVALUE) over 10^6 reflections (P1, cell 100 x 110 x 120 A, h 0..99,
k 0..99, l 1..100) against numpy forming the same sums on the same arrays.
The engine's time is its processor time around PRINt TARGet repeated inside
one run until the repeats stand far above its noise (peerbench's engine_cpu,
best of three runs), over the repeats; numpy's is its processor time, best of
five. The target and monitor values the statement declares ($TARGET,
$MONITOR) are compared with numpy's: agreed when both are within TOLERANCE
relative.

usage: print_target.py BUILD_DIR"""
import os
import re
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
# Both are made of sums over 10^6 reflections, which the engine adds one after
# another, rounding by up to 10^6 times 1.1e-16 of each; numpy's pairwise sums
# agree with exactly rounded ones.
TOLERANCE = 1.1e-10
CHECK = re.compile(r"^VORLANE-BENCH-TARGET +(\S+) +(\S+)$", re.M)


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
t = pb.engine_cpu(SETUP, "XRAY\n PRINt TARGet\nEND\n",
                  "DISPlay VORLANE-BENCH-TARGET $TARGET[E22.15] $MONITOR[E22.15]\nSTOP\n")
ours = [float(v) for v in CHECK.findall(t.run.out)[-1]]
off = max(abs(a / b - 1) for a, b in zip(ours, numpy_target()))
pb.result("PRINt TARGet, 10^6 reflections", t.per_pass, "numpy", pb.best(numpy_target, 5, time.process_time),
          off <= TOLERANCE, "target and monitor within %.1e relative (tolerance %.1e)" % (off, TOLERANCE))
