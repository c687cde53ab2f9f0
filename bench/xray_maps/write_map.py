#!/usr/bin/python3
"""WRITe MAP of a 128^3 P2(1)2(1)2(1) map (a = b = c = 128 A at MAPResolution
3) over the unit cell, formatted and unformatted, against numpy writing the
same number of values in the same layout: a section index and six 12-column
fields to a line, or a framed index record and one framed record of 8-byte
reals per section. The engine time is the processor time the writer reports
under SET TIMEr=1 (best of three runs): a difference of whole runs drowns in
the noise of the rest of the run on a busy machine; numpy's is its processor
time, best of three. No result is compared.

usage: write_map.py BUILD_DIR"""
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
SETUP = """SET MESSage=QUIEt END
SET TIMEr=1 END
XRAY A=128 B=128 C=128 SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z)
 MAPResolution=3 ASYMmetric=(0<=X<1/2 and 0<=Y<=1/2 and 0<=Z<1)
 DECLare NAME=RHO DOMAin=REAL END
 DO (RHO = X*Y + Z) (ALL)
"""


def best(statements):
    """The writer's least processor time of three runs, as it reports it."""
    text = SETUP + statements + "END\nSTOP\n"
    return min(float(re.search(r"XMAPX: CPU-time: expansion= *(\S+)", pb.engine(text).out).group(1))
               for _ in range(3))


def numpy_formatted(values, path):
    with open(path, "w") as f:
        for k in range(values.shape[0]):
            f.write("%8d\n" % k)
            full = values.shape[1] // 6 * 6
            np.savetxt(f, values[k, :full].reshape(-1, 6), fmt="%12.5E", delimiter="")
            np.savetxt(f, values[k, None, full:], fmt="%12.5E", delimiter="")


def numpy_unformatted(values, path):
    with open(path, "wb") as f:
        for k in range(values.shape[0]):
            sec = values[k].astype("<f8").tobytes()
            f.write(struct.pack("<i", 8) + struct.pack("<q", k) + struct.pack("<i", 8))
            f.write(struct.pack("<i", len(sec)) + sec + struct.pack("<i", len(sec)))


def main():
    tmp = pb.scratch()
    fmt = best(" WRITe MAP FROM=RHO EXTEnd=UNIT OUTPut=f.map END\n")
    unf = best(" WRITe MAP FROM=RHO EXTEnd=UNIT FORMatted=FALSE OUTPut=u.map END\n")
    # The same number of values as the engine's box, 129^3, six to a line.
    values = np.random.default_rng(1).random((129, 129 * 129)).astype(np.float64)
    pb.result("WRITe MAP formatted, 128^3 cell", fmt, "numpy",
              pb.best(lambda: numpy_formatted(values, os.path.join(tmp, "n.map")), clock=time.process_time))
    pb.result("WRITe MAP unformatted, 128^3 cell", unf, "numpy",
              pb.best(lambda: numpy_unformatted(values, os.path.join(tmp, "n.bin")), clock=time.process_time))


main()
