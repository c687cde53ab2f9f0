#!/usr/bin/python3
"""READ MAP of a 128^3 section map file (formatted and unformatted; written
normalised, with the average and deviation MEAN and SIGMA in its trailer)
against numpy; LIDens ATOM on 10^5 atoms against gemmi's trilinear
interpolation at the same points.

- Unformatted, the statement's work: numpy reads the framed records of 8-byte
  reals, checks that every value of each section is finite and takes its
  bounds (so that the scaled values fit 4-byte reals, as the statement
  refuses a file otherwise), and stores x*s + m of every value into the
  4-byte map (the P1 brick, which the file covers section by section). The
  maps agree when their sums (the engine's by SHOW) agree to SUM_TOLERANCE.
- Unformatted, a plain read: numpy reads the records and copies the sections
  as they stand, no check, no scale (less than the statement does).
- Formatted: a numpy parser of the text into the sections, no check, no scale.

READ MAP's time is the processor time it reports under SET TIMEr=1 (best of
three runs), numpy's its processor time, best of three after a first call;
LIDens's the engine's processor time of the statement repeated inside one run
(best of three runs), gemmi's its best processor time of three. Only the
statement's work of the unformatted file is compared.

usage: read_map_lidens.py BUILD_DIR"""
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
gemmi = pb.peer("gemmi")
N = 128
ATOMS = 100_000
CELL = (128.0, 128.0, 128.0, 90.0, 90.0, 90.0)
work = pb.scratch()
rng = np.random.default_rng(7)
rho = rng.uniform(1.0, 999.0, size=(N, N, N)).astype(np.float32)
HEADER = [N, 0, N - 1] * 3
MEAN, SIGMA = 0.25, 2.0  # the trailer's values: x*s + m is then exact in double precision
FLT_MAX = float(np.finfo(np.float32).max)
# Both maps hold the same 4-byte values; their sums in double differ by the
# rounding of summing 2^21 values in another order.
SUM_TOLERANCE = 1e-12


def record(data):
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


def write_files():
    with open(os.path.join(work, "map.bin"), "wb") as f:
        f.write(record(struct.pack("<q", 1) + b" REMARKS bench".ljust(80)))
        f.write(record(struct.pack("<9q", *HEADER)) + record(struct.pack("<6d", *CELL)) + record(b"ZYX"))
        for c in range(N):
            f.write(record(struct.pack("<q", c)) + record(rho[:, :, c].astype(np.float64).tobytes(order="F")))
        f.write(record(struct.pack("<q", -9999)) + record(struct.pack("<2d", MEAN, SIGMA)))
    # Positive values only: every E12.5 field then begins with a blank.
    with open(os.path.join(work, "map.txt"), "w") as f:
        f.write("\n%8d !NTITLE\n REMARKS bench\n" % 1)
        f.write("".join("%8d" % v for v in HEADER) + "\n" + "".join("%12.5E" % v for v in CELL) + "\nZYX\n")
        for c in range(N):
            v = rho[:, :, c].ravel(order="F")
            lines = ["".join("%12.5E" % x for x in v[i:i + 6]) for i in range(0, v.size, 6)]
            f.write("%8d\n" % c + "\n".join(lines) + "\n")
        f.write("%8d\n %11.4E  %11.4E \n" % (-9999, MEAN, SIGMA))
    m = gemmi.Ccp4Map()
    m.grid = gemmi.FloatGrid(rho)
    m.grid.unit_cell = gemmi.UnitCell(*CELL)
    m.update_ccp4_header(2, True)
    m.write_ccp4_map(os.path.join(work, "map.ccp4"))


def script(statements, head="", timed=False):
    return (head + ("SET TIMEr=1 END\n" if timed else "SET MESSage=QUIEt END\n") + "XRAY A=128 B=128 C=128 MAPResolution=3\n"
            " DECLare NAME=MAP1 DOMAin=REAL END DO (MAP1 = 0) (TRUE)\n" + statements + "END\nSTOP\n")


def read_time(statements):
    """READ MAP's own processor time as it reports it, the least of three runs, and the sum of the map."""
    text = script(statements + " SHOW SUM (MAP1) (ALL)\n DISPlay MAPSUM $RESULT[E22.15]\n", timed=True)
    outs = [pb.engine(text).out for _ in range(3)]
    seconds = min(float(re.search(r"XMREAD2: CPU-time: expansion= *(\S+)", out).group(1)) for out in outs)
    return seconds, float(re.search(r"^MAPSUM +(\S+)$", outs[-1], re.M).group(1))


def numpy_formatted():
    with open(os.path.join(work, "map.txt")) as f:
        lines = f.read().split("\n")[6:]
    tokens = np.array(" ".join(lines).split()[: N * (1 + N * N)], dtype=np.float64)
    return tokens.reshape(N, 1 + N * N)[:, 1:]


target = np.empty((N, N * N), np.float32)  # the map, allocated before the statement as the engine's is
staging = np.empty(N * N)


def numpy_statement():
    """READ MAP's work on the unformatted file: nothing is stored before every section passed its checks."""
    data = open(os.path.join(work, "map.bin"), "rb").read()
    at = 0
    for _ in range(4):  # title, grid, cell, order
        at += 8 + struct.unpack_from("<i", data, at)[0]
    sections = []
    for c in range(N):
        at += 16  # the index record
        n = struct.unpack_from("<i", data, at)[0]
        sections.append(np.frombuffer(data, "<f8", n // 8, at + 4))
        at += 8 + n
    at += 16  # the trailer's integer
    m, s = struct.unpack_from("<2d", data, at + 4)
    for c, values in enumerate(sections):
        # NaN carries through min and max and an infinity shows in them: finite
        # bounds mean every value is finite.
        lo, hi = values.min(), values.max()
        if not (np.isfinite(lo) and np.isfinite(hi)) or max(abs(lo * s + m), abs(hi * s + m)) > FLT_MAX:
            pb.fail("numpy: section %d cannot be stored" % c)
    for c, values in enumerate(sections):
        np.add(np.multiply(values, s, out=staging), m, out=target[c])
    return target


def numpy_unformatted():
    data = open(os.path.join(work, "map.bin"), "rb").read()
    at = 0
    for _ in range(4):  # title, grid, cell, order
        at += 8 + struct.unpack_from("<i", data, at)[0]
    out = np.empty((N, N * N))
    for c in range(N):
        at += 16  # the index record
        n = struct.unpack_from("<i", data, at)[0]
        out[c] = np.frombuffer(data, "<f8", n // 8, at + 4)
        at += 8 + n
    return out


def atoms_files():
    frac = rng.uniform(0.0, 1.0, size=(ATOMS, 3))
    orth = np.round(frac * 128.0, 3)
    with open(os.path.join(work, "atoms.psf"), "w") as f:
        f.write("PSF \n\n       1 !NTITLE\n REMARKS bench\n\n%8d !NATOM\n" % ATOMS)
        f.write("".join("%8d A    %-4d RES  C    C      0.000000       12.0110           0\n" % (i + 1, i % 9999 + 1)
                        for i in range(ATOMS)))
        for block in ("NBOND: bonds", "NTHETA: angles", "NPHI: dihedrals", "NIMPHI: impropers", "NDON: donors",
                      "NACC: acceptors", "NNB"):
            f.write("\n       0 !%s\n\n" % block)
        f.write("".join("%8d" % 0 * min(8, ATOMS - i) + "\n" for i in range(0, ATOMS, 8)))
        f.write("\n       1       0 !NGRP\n       0       0       0\n")
    with open(os.path.join(work, "atoms.pdb"), "w") as f:
        f.write("".join("ATOM  %5d  C   RES  %4d    %8.3f%8.3f%8.3f  1.00  0.00      A\n"
                        % (i % 99999 + 1, i % 9999 + 1, x, y, z) for i, (x, y, z) in enumerate(orth)))
        f.write("END\n")
    return orth


write_files()
t_text, _ = read_time(" READ MAP INPUt=map.txt FORMatted=TRUE TO=MAP1 END\n")
pb.result("READ MAP FORMatted=TRUE, %d^3" % N, t_text, "numpy", pb.steady(numpy_formatted, 3, time.process_time),
          detail="numpy: the text parsed into the sections, no check, no scale")
t_bin, ours_sum = read_time(" READ MAP INPUt=map.bin FORMatted=FALSE TO=MAP1 END\n")
t_statement = pb.steady(numpy_statement, 3, time.process_time)
theirs_sum = numpy_statement().sum(dtype=np.float64)
off = abs(ours_sum - theirs_sum) / abs(theirs_sum)
pb.result("READ MAP FORMatted=FALSE, %d^3" % N, t_bin, "numpy", t_statement, off <= SUM_TOLERANCE,
          "both: every value checked finite, each section's bounds, x*s + m into 4-byte reals; sums within %.1e"
          % off)
pb.result("READ MAP FORMatted=FALSE, %d^3" % N, t_bin, "numpy", pb.steady(numpy_unformatted, 3, time.process_time),
          detail="numpy: a plain read and copy of the sections, no check, no scale")

orth = atoms_files()
head = "STRUcture @atoms.psf END\nCOORdinate @atoms.pdb\n"
read = " READ MAP INPUt=map.bin FORMatted=FALSE TO=MAP1 END\n"
lidens = " LIDens DENSity=MAP1 ATOM ( all ) TO=STORE1 END\n"
t = pb.engine_cpu(script(read, head)[:-len("STOP\n")], "XRAY\n" + lidens + "END\n")
g = gemmi.read_ccp4_map(os.path.join(work, "map.ccp4")).grid
points = [gemmi.Position(*p) for p in orth]
pb.result("LIDens ATOM, 10^5 atoms", t.per_pass, "gemmi",
          pb.best(lambda: [g.interpolate_value(p) for p in points], clock=time.process_time))
