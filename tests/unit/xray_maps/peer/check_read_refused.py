"""Refused map and mask files leave the map or mask as it was, against numpy.
numpy writes a random map as an unformatted section map file (normalised,
with its average and sigma in the trailer) and a random mask as a compressed
mask file; READ MAP and READ MASK read them, then files holding a NaN, an
infinite trailer sigma, a map box with an upper limit below its lower one, a
grid count of 0 or a box too big to hold are read over them and refused.
After every refusal the map and the mask are written back (WRITe MAP and
WRITe MASK over the unit cell); each file, read with a parser of the layout,
must equal what numpy wrote: the map bit for bit as 4-byte reals of value *
sigma + average, the mask point for point. A compressed mask whose box has no
points along b (as WRITe MASK writes an empty box) is no refusal: read last,
it leaves no inside point. Exits 77 when numpy is not installed.
"""
import os
import struct
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("skipped: numpy is not installed for /usr/bin/python3")
    sys.exit(77)

CELL = (10.0, 12.0, 14.0, 90.0, 90.0, 90.0)
SETUP = "XRAY A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g MAPResolution=3\n" % CELL
SETUP += " DECLare NAME=RHO DOMAin=REAL END DECLare NAME=MK DOMAin=REAL END\n"


def run(qvx, tmp, body):
    text = "SET ABORT=OFF END\n" + SETUP + body + "END\nSTOP\n"
    p = subprocess.run([qvx], input=text, capture_output=True, text=True, cwd=tmp)
    if p.returncode != 0:
        sys.exit("qvx ended with status %d:\n%s%s" % (p.returncode, p.stdout[-3000:], p.stderr))
    return p.stdout


def record(data):
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


def records(path):
    data, out, at = open(path, "rb").read(), [], 0
    while at < len(data):
        (n,) = struct.unpack_from("<i", data, at)
        out.append(data[at + 4:at + 4 + n])
        at += 8 + n
    return out


def map_bytes(grid, sections, stats, cell=CELL):
    """An unformatted section map file; sections[c] is a (nb, na) array."""
    out = record(struct.pack("<q", 1) + b" REMARKS numpy".ljust(80))
    out += record(struct.pack("<9q", *grid)) + record(struct.pack("<6d", *cell)) + record(b"ZYX")
    for k, s in enumerate(sections):
        out += record(struct.pack("<q", k)) + record(np.ascontiguousarray(s, dtype="<f8").tobytes())
    return out + record(struct.pack("<q", -9999)) + record(struct.pack("<2d", *stats))


def read_map(path):
    """The values of an unformatted section map file as [c, b, a], its box."""
    recs = records(path)
    g = struct.unpack("<9q", recs[1])
    size = [g[2] - g[1] + 1, g[5] - g[4] + 1, g[8] - g[7] + 1]
    vals = [np.frombuffer(recs[5 + 2 * k], dtype="<f8").reshape(size[1], size[0]) for k in range(size[2])]
    return g, np.array(vals)


def omask_text(grid, inside, origin=None, extent=None, grid_line=None):
    """A compressed mask file of the cell box; inside is a boolean [c, b, a] array."""
    flat = inside.ravel()  # a fastest, then b, then c
    runs, i = [], 0
    while i < flat.size:
        if flat[i]:
            j = i
            while j + 1 < flat.size and flat[j + 1]:
                j += 1
            runs.append("%10d%10d" % (i + 1, j + 1))
            i = j
        i += 1
    n = grid
    lines = [".MASK_INPUT", "ORIGIN " + (origin or "%6d%6d%6d" % (0, 0, 0)),
             "EXTENT " + (extent or "%6d%6d%6d" % n), "GRID " + (grid_line or "%6d%6d%6d" % n),
             "CELL" + "".join("%10.5f" % v for v in CELL), "COMPRESSED"] + runs + ["END"]
    return "\n".join(lines) + "\n"


def read_omask(path):
    """Inside points of a compressed mask file as a boolean [c, b, a] array."""
    head, runs = {}, []
    for line in open(path).read().split("\n"):
        w = line.split()
        if w and w[0] in ("ORIGIN", "EXTENT", "GRID"):
            head[w[0]] = [int(x) for x in w[1:4]]
        elif len(w) == 2 and w[0].lstrip("-").isdigit():
            runs.append((int(w[0]), int(w[1])))
    na, nb, nc = head["EXTENT"]
    flat = np.zeros(na * nb * nc, dtype=bool)
    for first, last in runs:
        flat[first - 1:last] = True
    return head["ORIGIN"], flat.reshape(nc, nb, na)


def main():
    qvx = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        path = lambda name: os.path.join(tmp, name)
        run(qvx, tmp, " DO (RHO = 0) (TRUE)\n WRITe MAP FROM=RHO EXTEnd=UNIT FORMatted=FALSE OUTPut=probe.bin END\n")
        g, _ = read_map(path("probe.bin"))
        n = (g[0], g[3], g[6])
        grid = (n[0], 0, n[0] - 1, n[1], 0, n[1] - 1, n[2], 0, n[2] - 1)
        rng = np.random.default_rng(105)
        rho = rng.uniform(-2.0, 5.0, size=(n[2], n[1], n[0]))
        average, sigma = float(rho.mean()), float(rho.std())
        stored = ((rho - average) / sigma)
        open(path("good.bin"), "wb").write(map_bytes(grid, stored, (average, sigma)))
        # What READ MAP keeps: the 4-byte real of value * sigma + average.
        want = (stored * sigma + average).astype(np.float32)

        nan = stored.copy()
        nan[3, 2, 1] = np.nan
        open(path("nan.bin"), "wb").write(map_bytes(grid, nan, (average, sigma)))
        open(path("inf.bin"), "wb").write(map_bytes(grid, stored, (average, np.inf)))
        empty = (n[0], 0, n[0] - 1, n[1], 0, -2, n[2], 0, n[2] - 1)
        open(path("empty.bin"), "wb").write(map_bytes(empty, [], (0.0, 1.0)))
        huge = (n[0], -99999, 99999, n[1], -99999, 99999, n[2], -99999, 99999)
        open(path("huge.bin"), "wb").write(map_bytes(huge, [], (0.0, 1.0)))
        bad_maps = ["nan.bin", "inf.bin", "empty.bin", "huge.bin"]

        inside = rng.random((n[2], n[1], n[0])) < 0.3
        open(path("good.omask"), "w").write(omask_text(n, inside))
        open(path("grid0.omask"), "w").write(omask_text(n, ~inside, grid_line="%6d%6d%6d" % (0, n[1], n[2])))
        open(path("gridneg.omask"), "w").write(omask_text(n, ~inside, grid_line="%6d%6d%6d" % (-36, n[1], n[2])))
        open(path("extneg.omask"), "w").write(omask_text(n, np.zeros_like(inside),
                                                         extent="%6d%6d%6d" % (n[0], -3, n[2])))
        # A sectioned mask file of the complement with one NaN value.
        qvx_mask = np.where(inside, 1.0, -1.0)
        qvx_mask[1, 1, 1] = np.nan
        lines = ["", "%8d !NTITLE" % 1, " REMARKS numpy", "".join("%8d" % v for v in grid),
                 "".join("%12.5E" % v for v in CELL), "ZYX"]
        for k in range(n[2]):
            v = ["%12.5E" % x if np.isfinite(x) else "%12s" % "NaN" for x in qvx_mask[k].ravel()]
            lines += ["%8d" % k] + ["".join(v[i:i + 6]) for i in range(0, len(v), 6)]
        lines += ["%8d" % -9999, " %11.4E  %11.4E " % (0.0, 1.0)]
        open(path("nan.qmask"), "w").write("\n".join(lines) + "\n")
        bad_masks = [("grid0.omask", "OMASK"), ("gridneg.omask", "OMASK"), ("nan.qmask", "QVX")]

        body = " READ MAP INPUt=good.bin FORMatted=FALSE TO=RHO END\n READ MASK INPUt=good.omask TO=MK END\n"
        for k, f in enumerate(bad_maps):
            body += " READ MAP INPUt=%s FORMatted=FALSE TO=RHO END\n" % f
            body += " WRITe MAP FROM=RHO EXTEnd=UNIT AUTOmatic-scale=FALSE FORMatted=FALSE OUTPut=map%d.bin END\n" % k
        for k, (f, t) in enumerate(bad_masks):
            body += " READ MASK INPUt=%s TYPE=%s TO=MK END\n" % (f, t)
            body += " WRITe MASK FROM=MK TYPE=OMASK EXTEnt=UNIT OUTPut=mask%d.omask END\n" % k
        body += " READ MASK INPUt=extneg.omask TO=MK END\n"
        body += " WRITe MASK FROM=MK TYPE=OMASK EXTEnt=UNIT OUTPut=emptied.omask END\n"
        out = run(qvx, tmp, body)
        refusals = out.count("-ERR: error during read")
        if refusals != len(bad_maps) + len(bad_masks):
            sys.exit("expected %d refusals, got %d:\n%s" % (len(bad_maps) + len(bad_masks), refusals, out))

        # The unit cell box runs 0..N along each axis: index N is index 0 again.
        wrap = np.ix_(np.arange(n[2] + 1) % n[2], np.arange(n[1] + 1) % n[1], np.arange(n[0] + 1) % n[0])
        for k, f in enumerate(bad_maps):
            _, back = read_map(path("map%d.bin" % k))
            expected = want[wrap].astype(np.float64)
            if not np.array_equal(back, expected):
                bad = np.argwhere(back != expected)[0]
                sys.exit("map after %s differs at [c, b, a] = %s: %r, numpy %r" %
                         (f, tuple(bad), back[tuple(bad)], expected[tuple(bad)]))
        for k, (f, _) in enumerate(bad_masks):
            origin, back = read_omask(path("mask%d.omask" % k))
            if origin != [0, 0, 0] or not np.array_equal(back, inside[wrap]):
                sys.exit("mask after %s differs from the mask numpy wrote" % f)
        _, emptied = read_omask(path("emptied.omask"))
        if emptied.any():
            sys.exit("a mask box with no points left %d inside points" % int(emptied.sum()))
        print("map of %d points and mask of %d inside points unchanged by %d refused files; map mean %.6f sigma %.6f" %
              (want.size, int(inside.sum()), refusals, float(want.mean()), float(want.std())))


main()
