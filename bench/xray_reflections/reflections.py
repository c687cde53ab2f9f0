#!/usr/bin/python3
"""Wall time of the engine on 500,000 random reflections in P2(1)2(1)2(1)
(cell 60 x 70 x 80 A, indices to 1.5 A, one complex object): REFLection, the
reduction to the asymmetric unit before WRITe, and WRITe REFLection to a file;
against numpy generating the same list and gemmi's ReciprocalAsu.to_asu with
the de-duplication of the orbits, as the reference cost of the same mapping.

No result is compared.

usage: reflections.py BUILD_DIR"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

gemmi = pb.optional("gemmi")
np = pb.optional("numpy")
N = 500000
rnd = random.Random(64)
hkl = [(rnd.randint(-40, 40), rnd.randint(-46, 46), rnd.randint(-53, 53)) for _ in range(N)]
with open(os.path.join(pb.scratch(), "in.hkl"), "w") as f:
    f.write(" NREFlection=%10d\n" % N)
    f.write(" DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n")
    f.writelines(" INDE %5d%5d%5d FOBS= %9.3f %9.3f\n" % (h, k, l, 10.0 + (h % 7), 45.0) for h, k, l in hkl)
text = ("SET MESSage=QUIEt END\nXRAY A=60 B=70 C=80\n"
        " SYMMetry=(X,Y,Z) SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z)\n"
        " REFLection @in.hkl END\n WRITe REFLection OUTPut=out.hkl END\nEND\nSTOP\n")
engine = pb.engine(text).seconds


def to_asu():
    arr = np.array(hkl, dtype=np.int32)
    sg = gemmi.SpaceGroup("P 21 21 21")
    asu = gemmi.ReciprocalAsu(sg)
    ops = sg.operations()
    return {tuple(asu.to_asu(list(map(int, h)), ops)[0]) for h in arr
            if not ops.is_systematically_absent(list(map(int, h)))}


ref, mapped = pb.timed(to_asu) if gemmi and np else (None, None)
pb.result("REFLection, reduce, WRITe 5*10^5 (whole run)", engine, "gemmi", ref,
          detail="" if mapped is None else "gemmi: %d orbits" % len(mapped))
