#!/usr/bin/python3
"""WRITe MASK and READ MASK of the compressed form for a 128^3 P1 box mask
(a 128 A cell at 3 A, written over the brick), against numpy doing the same:

- WRITe MASK: numpy run-length encodes the same array into the same "(2I10)"
  run lines.
- READ MASK: numpy reads the header (ORIGIN, EXTENT, GRID, CELL) and checks
  the grid and the cell against the current ones, decodes the runs into the
  box, and places every box point into the brick as the statement does: a
  point of the asymmetric unit itself, or else the first operator whose image
  folded into the brick lands on one, inside points taking the remapping key
  of that operator and lattice translation, outside points 1 where no inside
  value is; it counts the inside, outside and overlapping points the
  statement prints. The engine's own counts and its mask's sums weighted by
  1, X, Y and Z (SHOW) must equal numpy's: the keys are whole numbers far
  below 2^24, so the sums are exact in double precision.

The engine's times are its processor time around each statement repeated
inside one run (peerbench's engine_cpu, best of three runs); each WRITe MASK
then deletes its file (OPEN and CLOSe DISPosition=DELEte, inside the engine)
so that no run piles up versions of it. numpy's are its processor time, best
of PEER_RUNS after a first call, and cover the text too.

usage: mask_file.py BUILD_DIR"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
N = 128
CELL = (128.0, 128.0, 128.0, 90.0, 90.0, 90.0)
PEER_RUNS = 5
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
DELETE = "OPEN m.omask END\nCLOSe m.omask DISPosition=DELEte END\n"
READ = " READ MASK INPUt=m.omask TO=R END\n"
WEIGHTS = ("1", "X", "Y", "Z")
SUMS = "".join(" SHOW SUM (R*%s) (ALL)\n DISPlay SUM%d $RESULT[E22.15]\n" % (w, i) for i, w in enumerate(WEIGHTS))
COUNTS = re.compile(r"^ XMSKORD: total # points inside mask *(\d+) total # points outside mask *(\d+)$", re.M)
OVERLAP = re.compile(r"^ XMSKORD-WRN: the mask overlaps itself by *(\S+)%$", re.M)
BRICK = re.compile(r"^ +A= *(-?\d+),\.\.\., *(-?\d+) +B= *(-?\d+),\.\.\., *(-?\d+) +C= *(-?\d+),\.\.\., *(-?\d+)$", re.M)
# Keys and 1 weighted by multiples of 1/128 add up exactly in double precision
# on both sides; the engine displays its sums to 16 digits.
SUM_TOLERANCE = 1e-15
OVERLAP_DIGIT = 0.05  # half the last digit of the percentage the engine prints
# P1: the identity alone, its rotation and its translation in 24ths.
OPERATORS = [(np.eye(3, dtype=np.int64), np.zeros(3, dtype=np.int64))]


def numpy_write(inside, path):
    flat = np.concatenate(([False], inside.ravel(order="F"), [False]))
    edges = np.flatnonzero(flat[1:] != flat[:-1])
    runs = edges.reshape(-1, 2) + [1, 0]
    with open(path, "w") as f:
        f.write("".join("%10d%10d\n" % (a, b) for a, b in runs))


def key(op, t):
    """The remapping key of operator op (from 1) and lattice translation t (whole cells per axis)."""
    return -(100000 * (t[0] + 4) + 10000 * (t[1] + 4) + 1000 * (t[2] + 4) + op + 1)


def read_header(text):
    """The fields ORIGIN, EXTENT, GRID and CELL of a compressed mask file, and the text after its header."""
    head, _, body = text.partition("\nCOMPRESSED\n")
    fields = {}
    for line in head.splitlines():
        w = line.split()
        if w and w[0] in ("ORIGIN", "EXTENT", "GRID", "CELL"):
            fields[w[0]] = [float(v) if w[0] == "CELL" else int(v) for v in w[1:]]
    return fields, body


def decode(runs, n):
    """The inside points of a box of n points from its runs (first, last; from 1, increasing, apart): their
    indices in order, and whether each point of the box is one."""
    length = runs[:, 1] - runs[:, 0] + 1
    into = np.arange(length.sum()) + np.repeat(runs[:, 0] - 1 - (np.cumsum(length) - length), length)
    inside = np.zeros(n, bool)
    inside[into] = True
    return into, inside


def last_of_each(off, values, into, once):
    """into[off[i]] = values[i] in order: where a point is reached twice the
    later value stays. once: no point is reached twice."""
    if once:
        into[off] = values
        return
    points, at = np.unique(off[::-1], return_index=True)
    into[points] = values[::-1][at]


class Brick:
    """The covering brick of the asymmetric unit on the grid, its RHOMASK and the operators."""

    def __init__(self, grid, lo, hi, rhomask, operators):
        self.grid, self.lo, self.hi = np.array(grid), np.array(lo), np.array(hi)
        self.rhomask, self.operators = rhomask.ravel(), operators
        self.size = self.hi - self.lo + 1

    def offsets(self, p):
        """Brick offsets of the points p (3 x n) and whether each lies in the asymmetric unit itself."""
        held = ((p >= self.lo[:, None]) & (p <= self.hi[:, None])).all(axis=0)
        q = np.where(held, p - self.lo[:, None], 0)
        off = q[0] + self.size[0] * (q[1] + self.size[1] * q[2])
        return off, held & (self.rhomask[off] > 0)

    def box_offsets(self, lo, extent):
        """offsets() of every point of the box, a fastest, from its three axes: the points the brick holds
        form one block of it, whose RHOMASK is read as a block."""
        axes = [lo[x] + np.arange(extent[x]) for x in range(3)]
        held = [(v >= self.lo[x]) & (v <= self.hi[x]) for x, v in enumerate(axes)]
        q = [np.where(held[x], axes[x] - self.lo[x], 0) for x in range(3)]
        off = ((q[2][:, None, None] * self.size[1] + q[1][None, :, None]) * self.size[0] + q[0][None, None, :]).ravel()
        found = np.zeros(tuple(extent[::-1]), bool)
        rows = [np.flatnonzero(h) for h in held]
        if all(r.size for r in rows):
            block = tuple(slice(r[0], r[-1] + 1) for r in rows[::-1])
            unit = self.rhomask.reshape(tuple(self.size[::-1]))
            found[block] = unit[tuple(slice(q[x][r[0]], q[x][r[-1]] + 1) for x, r in reversed(list(enumerate(rows))))] > 0
        return off, found.ravel()

    def place(self, lo, extent):
        """Each box point's brick offset in the unit and whether any operator lands it there: the point of
        the unit itself with operator 1 without translation, or else the first operator whose image, folded
        into the brick, lies in the unit; and the box points placed by an operator with the keys an inside
        value takes there (every other point takes the key of operator 1 without translation)."""
        off, found = self.box_offsets(lo, extent)
        moved, keys = [], []
        for k, (rot, t24) in enumerate(self.operators, 1):
            todo = np.flatnonzero(~found)
            if todo.size == 0:
                break
            p = np.stack([lo[0] + todo % extent[0], lo[1] + todo // extent[0] % extent[1],
                          lo[2] + todo // (extent[0] * extent[1])])
            image = rot @ p + (np.abs(self.grid * t24) // 24 * np.sign(t24))[:, None]
            folded = self.lo[:, None] + (image - self.lo[:, None] + 10000 * self.grid[:, None]) % self.grid[:, None]
            o, ok = self.offsets(folded)
            hit = todo[ok]
            off[hit], found[hit] = o[ok], True
            moved.append(hit)
            keys.append(key(k, ((folded - image) // self.grid[:, None])[:, ok]))
        return off, found, moved, keys


def numpy_read(path, brick, cell):
    """The mask READ MASK makes of the file in the brick, and its inside, outside and overlap counts."""
    with open(path) as f:
        fields, body = read_header(f.read())
    if fields["GRID"] != list(brick.grid) or max(abs(a - b) for a, b in zip(fields["CELL"], cell)) > 1e-10:
        pb.fail("numpy: the file's grid or cell is not the current one")
    runs = np.array(body.split()[:-1], dtype=np.int64).reshape(-1, 2)  # the last word is END
    lo, extent = np.array(fields["ORIGIN"]), np.array(fields["EXTENT"])
    into, inside = decode(runs, int(extent.prod()))
    off, found, moved, keys = brick.place(lo, extent)
    if not found.all():
        pb.fail("numpy: %d box points could not be remapped" % (~found).sum())
    at = off[into]
    key_in = np.full(into.size, key(1, (0, 0, 0)), np.float32)
    for hit, k in zip(moved, keys):
        use = inside[hit]
        key_in[np.searchsorted(into, hit[use])] = k[use]
    reached = np.bincount(at, minlength=brick.rhomask.size)
    overlap = into.size - np.count_nonzero(reached)
    mask = np.ones(brick.rhomask.size, np.float32)
    last_of_each(at, key_in, mask, overlap == 0)
    # An outside point counts where no inside point came before it: surely
    # where none reaches its point at all.
    shared = np.flatnonzero((reached > 0)[off] & ~inside)
    outside = inside.size - into.size - shared.size
    if shared.size:
        first_inside = np.full(mask.size, inside.size, np.int64)
        last_of_each(at[::-1], into[::-1], first_inside, overlap == 0)
        outside += int((first_inside[off[shared]] > shared).sum())
    return mask, into.size, outside, overlap


def per_statement(before, work, after="STOP\n"):
    """The engine's repeats of `work` (top-level text) after the mask is made and `before` (XRAY text)."""
    return pb.engine_cpu(HEAD + before + "END\n", work, after)


t_write = per_statement("", "XRAY\n" + WRITE + "END\n" + DELETE).per_pass
read = per_statement(WRITE, "XRAY\n" + READ + "END\n", "XRAY\n" + SUMS + "END\n" + DELETE + "STOP\n")
got = COUNTS.findall(read.run.out)[-1]
# The engine prints no overlap where nothing was placed inside.
engine_counts = (int(got[0]), int(got[1]), float((OVERLAP.findall(read.run.out) or ["0"])[-1]))
sums = {int(i): float(v) for i, v in re.findall(r"^SUM(\d) +(\S+)$", read.run.out, re.M)}
work = pb.scratch()
pb.engine(HEAD + WRITE + "END\nSTOP\n")
lo_hi = [int(v) for v in BRICK.findall(read.run.out)[-1]]
brick = Brick((N, N, N), lo_hi[0::2], lo_hi[1::2], np.ones(N ** 3, np.int32), OPERATORS)
path = os.path.join(work, "m.omask")
t_np_read = pb.steady(lambda: numpy_read(path, brick, CELL), PEER_RUNS, time.process_time)
mask, inside_n, outside_n, overlap_n = numpy_read(path, brick, CELL)

a = np.arange(N)
inside = ((a >= 13) & (a <= 79))[:, None, None] & ((a >= 26) & (a <= 91))[None, :, None] & \
    ((a >= 38) & (a <= 115))[None, None, :]
runs_path = os.path.join(work, "np.runs")
t_np_write = pb.steady(lambda: numpy_write(inside, runs_path), PEER_RUNS, time.process_time)

cc, bb, aa = (g.ravel() for g in np.meshgrid(a, a, a, indexing="ij"))  # brick order: a fastest
value = mask.astype(float)
theirs = [(value * w).sum() for w in (1.0, aa / N, bb / N, cc / N)]
numpy_counts = (inside_n, outside_n, 100.0 * overlap_n / inside_n if inside_n else 0.0)
same_counts = engine_counts[:2] == numpy_counts[:2] and abs(engine_counts[2] - numpy_counts[2]) <= OVERLAP_DIGIT
same_sums = all(abs(sums.get(i, np.nan) - theirs[i]) <= SUM_TOLERANCE * abs(theirs[i]) for i in range(len(WEIGHTS)))
pb.result("WRITe MASK, %d^3 box mask" % N, t_write, "numpy", t_np_write,
          detail="numpy: the runs of its array into the same run lines")
pb.result("READ MASK, %d^3 box mask" % N, read.per_pass, "numpy", t_np_read, same_counts and same_sums,
          "both: header checked, runs decoded, every box point placed into the brick through the operators "
          "(P1) with its remapping key; inside %d, outside %d, overlap %.1f %% (numpy %d, %d, %.1f %%); sums by 1, X, "
          "Y, Z %s" % (engine_counts + numpy_counts + ("equal" if same_sums else "differ",)))
