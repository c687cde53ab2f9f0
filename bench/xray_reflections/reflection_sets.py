#!/usr/bin/python3
"""Wall time of GENErate to 1.5 A in a P6(1) cell of 63.4 x 63.4 x 83.8 A and
of EXPAnd of that set to P1 (one complex object), each run on its own, against
gemmi.make_miller_array for the same list as the reference cost.

usage: reflection_sets.py [path/to/qvx]"""
import os
import subprocess
import sys
import tempfile
import time

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
SETUP = ("SET MESSage=QUIEt END\nXRAY A=63.4 B=63.4 C=83.8 GAMMa=120\n"
         " SYMMetry=(X,Y,Z) SYMMetry=(-Y,X-Y,Z+1/3) SYMMetry=(-X+Y,-X,Z+2/3)\n"
         " SYMMetry=(-X,-Y,Z+1/2) SYMMetry=(Y,-X+Y,Z+5/6) SYMMetry=(X-Y,X,Z+1/6)\n"
         " DECLare NAME=F DOMAin=RECI TYPE=COMP END\n GENErate INFInity 1.5\n")


def timed(text):
    with tempfile.TemporaryDirectory() as tmp:
        t0 = time.perf_counter()
        subprocess.run([qvx], input=text, cwd=tmp, stdout=subprocess.DEVNULL, text=True, check=True)
        return time.perf_counter() - t0


generate = timed(SETUP + "END\nSTOP\n")
expand = timed(SETUP + " DO (F = 1) (ALL)\n EXPAnd\nEND\nSTOP\n") - generate
try:
    import gemmi
except ImportError:
    print(f"GENErate: {generate:.2f} s, EXPAnd: {expand:.2f} s (gemmi absent: no reference)")
    sys.exit(0)
t0 = time.perf_counter()
n = len(gemmi.make_miller_array(gemmi.UnitCell(63.4, 63.4, 83.8, 90, 90, 120), gemmi.SpaceGroup("P 61"), 1.5))
ref = time.perf_counter() - t0
print(f"GENErate: {generate:.2f} s, EXPAnd (after it): {expand:.2f} s; gemmi make_miller_array: {ref:.3f} s "
      f"for {n} reflections")
