#!/usr/bin/python3
"""GENErate to 1.5 A in a P6(1) cell of 63.4 x 63.4 x 83.8 A from an empty
set, the statement alone in-process (bench_reduction's BM_Generate, best of its
repetitions), against gemmi.make_miller_array for the same list, best of
five calls. The results agree when GENErate's count, less the reflection
(0,0,0) that a lower limit of INFInity takes in and gemmi's list leaves out,
is gemmi's.

Also prints the time of EXPAnd of that set to P1 (one complex object), as the
difference of two whole engine runs, best of three each (no peer).

usage: reflection_sets.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

gemmi = pb.optional("gemmi")
SETUP = ("SET MESSage=QUIEt END\nXRAY A=63.4 B=63.4 C=83.8 GAMMa=120\n"
         " SYMMetry=(X,Y,Z) SYMMetry=(-Y,X-Y,Z+1/3) SYMMetry=(-X+Y,-X,Z+2/3)\n"
         " SYMMetry=(-X,-Y,Z+1/2) SYMMetry=(Y,-X+Y,Z+5/6) SYMMetry=(X-Y,X,Z+1/6)\n"
         " DECLare NAME=F DOMAin=RECI TYPE=COMP END\n GENErate INFInity 1.5\n")

generate = pb.gbench("bench_reduction", "--benchmark_filter=BM_Generate", "--benchmark_repetitions=3")["BM_Generate"]
ours_n = int(generate["reflections"])
ref, n = None, None
if gemmi:
    cell, group = gemmi.UnitCell(63.4, 63.4, 83.8, 90, 90, 120), gemmi.SpaceGroup("P 61")
    ref = pb.best(lambda: gemmi.make_miller_array(cell, group, 1.5), 5)
    n = len(gemmi.make_miller_array(cell, group, 1.5))
pb.result("GENErate P6(1) to 1.5 A", generate["seconds"], "gemmi", ref, None if n is None else ours_n - 1 == n,
          "%d reflections%s" % (ours_n, "" if n is None else ", gemmi %d" % n))

expand = (pb.best_engine(SETUP + " DO (F = 1) (ALL)\n EXPAnd\nEND\nSTOP\n").seconds
          - pb.best_engine(SETUP + "END\nSTOP\n").seconds)
print("EXPAnd of that set to P1, after it: %.2f s" % expand)
