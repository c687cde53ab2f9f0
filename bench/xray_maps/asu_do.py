#!/usr/bin/python3
"""The map asymmetric unit of P6(1) (a = b = 46.4 A, c = 101.6 A, gamma = 120)
at MAPResolution 1.5, defined as 0<=X<1, 0<=Y<1, 0<=Z<1/6, and DO (MAP1 = X*Y
+ Z) (ALL) over its points against numpy on the same points. The build time is
the difference between a run that builds the unit once and one that does not;
the DO time the difference between runs with REPEAT statements and with one,
over REPEAT - 1 (best of three each). No result is compared.

usage: asu_do.py BUILD_DIR"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
REPEAT = 10
SETUP = """SET MESSage=QUIEt END
XRAY A=46.4 B=46.4 C=101.6 GAMMa=120
 SYMMetry=(-Y,X-Y,Z+1/3) SYMMetry=(-X+Y,-X,Z+2/3) SYMMetry=(-X,-Y,Z+1/2)
 SYMMetry=(Y,-X+Y,Z+5/6) SYMMetry=(X-Y,X,Z+1/6)
 MAPResolution=1.5 ASYMmetric=(0<=X<1 and 0<=Y<1 and 0<=Z<1/6)
 DECLare NAME=MAP1 DOMAin=REAL END
"""
DO = " DO (MAP1 = X*Y + Z) (ALL)\n"


def engine(statements):
    return pb.best_engine(SETUP + statements + "END\nDISPLAY $NA $NB $NC\nSTOP\n")


base = engine("").seconds
once = engine(DO)
full = engine(DO * REPEAT).seconds
na, nb, nc = (int(float(v)) for v in re.findall(r"^(\S+) (\S+) (\S+)$", once.out, re.M)[-1])
do_s = (full - once.seconds) / (REPEAT - 1)
build_s = once.seconds - base - do_s

a, b, c = np.meshgrid(np.arange(na), np.arange(nb), np.arange(nc // 6), indexing="ij")
x, y, z = (a / na).ravel(), (b / nb).ravel(), (c / nc).ravel()
out_map = np.empty(x.size, dtype=np.float32)


def numpy_do():
    np.add(x * y, z, out=out_map)


print("grid %d x %d x %d, %d points in the unit; build of the unit %.1f ms" % (na, nb, nc, x.size, build_s * 1e3))
pb.result("DO (MAP1 = X*Y + Z), P6(1) unit", do_s, "numpy", pb.best(numpy_do, 7))
