#!/usr/bin/python3
"""Wall time of GENErate to 1.5 A in a P6(1) cell of 63.4 x 63.4 x 83.8 A and
of EXPAnd of that set to P1 (one complex object), each run on its own, against
gemmi.make_miller_array for the same list as the reference cost.

No result is compared.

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

generate = pb.engine(SETUP + "END\nSTOP\n").seconds
expand = pb.engine(SETUP + " DO (F = 1) (ALL)\n EXPAnd\nEND\nSTOP\n").seconds - generate
ref, n = None, None
if gemmi:
    ref, n = pb.timed(lambda: len(gemmi.make_miller_array(gemmi.UnitCell(63.4, 63.4, 83.8, 90, 90, 120),
                                                          gemmi.SpaceGroup("P 61"), 1.5)))
pb.result("GENErate P6(1) to 1.5 A (whole run)", generate, "gemmi", ref,
          detail="" if n is None else "gemmi: %d reflections" % n)
print("EXPAnd of that set to P1, after it: %.2f s" % expand)
