#!/usr/bin/python3
"""WRITe MASK and READ MASK of the compressed form for a 128^3 P1 box mask
(a 128 A cell at 3 A, written over the brick), against numpy run-length
encoding of the same array into the same "(2I10)" run lines and decoding them
back. The engine's times are its processor time around each statement
repeated inside one run (peerbench's engine_cpu, best of three runs); numpy's
are its processor time, best of three, and cover the text too. No result
is compared (numpy's decoding is checked against its own array).

usage: mask_file.py BUILD_DIR"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
N = 128
HEAD = """SET MESSage=QUIEt END
TOPOlogy MASS C 12.0 RESIdue CAR GROUp ATOM C1 TYPE=C CHARge=0 END END END
SEGMent NAME A CHAIn SEQUence CAR END END END
COORdinate
ATOM      1 C1   CAR     1       0.000   0.000   0.000  1.00  0.00      A
END
XRAY A=128 B=128 C=128 MAPResolution=3
 DECLare NAME=M DOMAin=REAL END
 DECLare NAME=R DOMAin=REAL END
 MASK MODE=FBOX SELEction=( all ) TO=M XMIN=0.1 XMAX=0.62 YMIN=0.2 YMAX=0.71 ZMIN=0.3 ZMAX=0.9 END
"""
WRITE = " WRITe MASK FROM=M EXTEnt=ASYM OUTPut=m.omask END\n"
READ = " READ MASK INPUt=m.omask TO=R END\n"


def per_statement(before, statement):
    t = pb.engine_cpu(HEAD + before + "END\n", "XRAY\n" + statement + "END\n")
    return t.per_pass


def numpy_write(inside, path):
    flat = np.concatenate(([False], inside.ravel(order="F"), [False]))
    edges = np.flatnonzero(flat[1:] != flat[:-1])
    runs = edges.reshape(-1, 2) + [1, 0]
    with open(path, "w") as f:
        f.write("".join("%10d%10d\n" % (a, b) for a, b in runs))


def numpy_read(path, n):
    runs = np.loadtxt(path, dtype=np.int64, ndmin=2)
    diff = np.zeros(n + 1, np.int64)
    np.add.at(diff, runs[:, 0] - 1, 1)
    np.add.at(diff, runs[:, 1], -1)
    return np.cumsum(diff[:-1]) > 0


t_write = per_statement("", WRITE)
t_read = per_statement(WRITE, READ)
a = np.arange(N)
inside = ((a >= 13) & (a <= 79))[:, None, None] & ((a >= 26) & (a <= 91))[None, :, None] & \
    ((a >= 38) & (a <= 115))[None, None, :]
path = os.path.join(pb.scratch(), "np.runs")
t_np_write = pb.best(lambda: numpy_write(inside, path), clock=time.process_time)
t_np_read = pb.best(lambda: numpy_read(path, inside.size), clock=time.process_time)
if not np.array_equal(numpy_read(path, inside.size), inside.ravel(order="F")):
    pb.fail("numpy's run-length decoding does not give back its mask")
pb.result("WRITe MASK, %d^3 box mask" % N, t_write, "numpy", t_np_write)
pb.result("READ MASK, %d^3 box mask" % N, t_read, "numpy", t_np_read)
