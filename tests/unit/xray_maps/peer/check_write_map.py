"""WRITe MAP against numpy and gemmi. In P1, P2(1), P2(1)2(1)2(1), P4(3)2(1)2
and P6(1)22, a map filled by DO with a function that has no symmetry is
written over the asymmetric-unit brick, the unit cell, a fractional box that
crosses the cell edges, an orthogonal box and a mask box, as formatted and
unformatted section map files and as an EZD file. Each file is read by a
parser written from the file layout; every box value must equal the value at
the asymmetric-unit point that one of gemmi's operators takes the box point
to (E12.5 precision formatted, bit-exact unformatted, F12.5 EZD); the box
limits must follow the nearest-integer and corner rules, the mask box the
mask points and the cushion; the trailer statistics must equal numpy's with
each point's density divided by its multiplicity. Exits 77 when gemmi or numpy
is not installed.
"""
import os
import struct
import subprocess
import sys
import tempfile

try:
    import gemmi
    import numpy as np
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: WRITe MAP peer check skipped")
    sys.exit(77)

GROUPS = [
    ("P 1", (10, 11, 12, 80, 85, 95)),
    ("P 1 21 1", (10, 11, 12, 90, 100, 90)),
    ("P 21 21 21", (10, 11, 12, 90, 90, 90)),
    ("P 43 21 2", (10, 10, 12, 90, 90, 90)),
    ("P 61 2 2", (10, 10, 18, 90, 90, 120)),
]
FRAC = (-0.3, 0.45, 0.7, 1.35, -0.2, 0.3)
BOX = (-3.0, 4.0, 2.0, 9.0, -1.0, 5.0)
CUSHION = 2.5
FUNCTION = "1 + X + 2*Y*Y + 3*Z*Z*Z + X*Y*Z"


def f(x, y, z):
    return 1 + x + 2 * y * y + 3 * z ** 3 + x * y * z


def asymmetric(sg):
    brick = gemmi.find_asu_brick(sg)
    terms = ["0<=%s<%s%d/24" % (x, "=" if inc else "", s) for x, s, inc in zip("XYZ", brick.size, brick.incl)]
    return "(" + " and ".join(terms) + ")"


def limits(names, values):
    return " ".join("%s=%g" % (n, v) for n, v in zip(names, values))


def script(k, sg, cell):
    lim = ("XMIN", "XMAX", "YMIN", "YMAX", "ZMIN", "ZMAX")
    ops = sg.operations()
    w = lambda extra, name: " WRITe MAP FROM=RHO %s\n  OUTPut=g%d_%s END\n" % (extra, k, name)
    text = "XRAY RESEt END\nXRAY\n A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n" % cell
    text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)
    text += " MAPResolution=3\n ASYMmetric=%s\n" % asymmetric(sg)
    text += " DECLare NAME=RHO DOMAin=REAL END\n DO (RHO = %s) (ALL)\n" % FUNCTION
    text += " DECLare NAME=MK DOMAin=REAL END\n DO (MK = 1) (ALL)\n"
    text += " DO (MK = 0) ( (X-0.2)^2 + (Y-0.15)^2 + (Z-0.05)^2 < 0.03 )\n"
    text += w("EXTEnd=ASYM AUTOmatic-scale=FALSE FORMatted=FALSE", "asym.bin")
    text += " WRITe MAP FROM=MK EXTEnd=ASYM AUTOmatic-scale=FALSE FORMatted=FALSE\n  OUTPut=g%d_mask.bin END\n" % k
    text += w("EXTEnd=UNIT AUTOmatic-scale=FALSE", "unit.fmt")
    text += w("EXTEnd=UNIT AUTOmatic-scale=FALSE FORMatted=FALSE", "unit.bin")
    text += w("EXTEnd=FRAC AUTOmatic-scale=FALSE FORMatted=FALSE\n  " + limits(lim, FRAC), "frac.bin")
    text += w("EXTEnd=FRAC\n  " + limits(lim, FRAC), "fracs.fmt")
    text += w("EXTEnd=FRAC FORMatted=FALSE\n  " + limits(lim, FRAC), "fracs.bin")
    text += w("EXTEnd=FRAC TYPE=EZD AUTOmatic-scale=FALSE\n  " + limits(lim, FRAC), "frac.ezd")
    text += w("EXTEnd=BOX AUTOmatic-scale=FALSE FORMatted=FALSE\n  " + limits(lim, BOX), "box.bin")
    text += w("EXTEnd=MASK MASK=MK CUSHion=%g AUTOmatic-scale=FALSE FORMatted=FALSE" % CUSHION, "mask_box.bin")
    return text + "END\n"


# ---- parsers written from the file layout ------------------------------------------------

class MapFile:
    def __init__(self, n, lo, hi, cell, values, stats):
        self.n, self.lo, self.hi, self.cell, self.values, self.stats = n, lo, hi, cell, values, stats


def records(path):
    data = open(path, "rb").read()
    out, at = [], 0
    while at < len(data):
        (n,) = struct.unpack_from("<i", data, at)
        (m,) = struct.unpack_from("<i", data, at + 4 + n)
        assert n == m, "record frames differ in %s" % path
        out.append(data[at + 4:at + 4 + n])
        at += 8 + n
    return out


def grid_box(g):
    n = (g[0], g[3], g[6])
    lo = (g[1], g[4], g[7])
    hi = (g[2], g[5], g[8])
    return n, lo, hi


def read_unformatted(path):
    recs = records(path)
    count = struct.unpack_from("<q", recs[0])[0]
    assert len(recs[0]) == 8 + 80 * count
    n, lo, hi = grid_box(struct.unpack("<9q", recs[1]))
    cell = struct.unpack("<6d", recs[2])
    assert recs[3] == b"ZYX"
    size = [h - l + 1 for l, h in zip(lo, hi)]
    sections = []
    for k in range(size[2]):
        assert struct.unpack("<q", recs[4 + 2 * k]) == (k,)
        sections.append(np.frombuffer(recs[5 + 2 * k], dtype="<f8").reshape(size[1], size[0]))
    assert struct.unpack("<q", recs[4 + 2 * size[2]]) == (-9999,)
    stats = struct.unpack("<2d", recs[5 + 2 * size[2]])
    assert len(recs) == 6 + 2 * size[2]
    return MapFile(n, lo, hi, cell, np.array(sections), stats)


def fields(line, width):
    return [line[i:i + width] for i in range(0, len(line), width) if line[i:i + width].strip()]


def read_formatted(path):
    lines = open(path).read().split("\n")
    assert lines[0] == "" and lines[1].endswith(" !NTITLE")
    at = 2 + int(lines[1][:8])
    n, lo, hi = grid_box([int(x) for x in fields(lines[at], 8)])
    cell = [float(x) for x in fields(lines[at + 1], 12)]
    assert lines[at + 2] == "ZYX"
    at += 3
    size = [h - l + 1 for l, h in zip(lo, hi)]
    per = size[0] * size[1]
    sections = []
    for k in range(size[2]):
        assert int(lines[at]) == k
        nlines = (per + 5) // 6
        vals = [float(x) for l in lines[at + 1:at + 1 + nlines] for x in fields(l, 12)]
        assert len(vals) == per
        sections.append(np.array(vals).reshape(size[1], size[0]))
        at += 1 + nlines
    assert int(lines[at]) == -9999
    stats = [float(x) for x in lines[at + 1].split()]
    return MapFile(n, lo, hi, cell, np.array(sections), stats)


def read_ezd(path):
    lines = open(path).read().split("\n")
    assert lines[0] == "EZD_MAP" and lines[6] == "MAP"
    lo = [int(x) for x in lines[2].split()[1:]]
    size = [int(x) for x in lines[3].split()[1:]]
    n = [int(x) for x in lines[4].split()[1:]]
    vals = [float(x) for l in lines[7:] if l and l != "END" for x in l.split()]
    assert lines[-2] == "END"
    assert all(len(l.split()) == 7 for l in lines[7:-3]), "seven values to a line"
    hi = [l + s - 1 for l, s in zip(lo, size)]
    return MapFile(n, lo, hi, None, np.array(vals).reshape(size[2], size[1], size[0]), None)


# ---- the expected values ------------------------------------------------------------------

def points(m):
    """Box points (a, b, c) in file order: a fastest, then b, then c."""
    c, b, a = np.meshgrid(*[np.arange(m.lo[r], m.hi[r] + 1) for r in (2, 1, 0)], indexing="ij")
    return np.stack([a.ravel(), b.ravel(), c.ravel()], axis=1)


def images(op, p, n):
    rot = np.array(op.rot) // gemmi.Op.DEN
    out = np.empty_like(p)
    for r in range(3):
        frac = sum(rot[r][j] * p[:, j] * n[r] // n[j] for j in range(3))
        out[:, r] = (frac + n[r] * op.tran[r] // gemmi.Op.DEN) % n[r]
    return out


class Unit:
    """The asymmetric unit as the ASYM file shows it: the points with a value
    (the function is at least 1 there), their values and multiplicities."""

    def __init__(self, asym, ops, bad, name):
        self.n = asym.n
        p = points(asym)
        v = asym.values.ravel()
        inside = v != 0
        self.p, self.v = p[inside], v[inside]
        if len(self.v) == 0:
            raise SystemExit("%s: the asymmetric-unit file holds no value" % name)
        x = self.p / np.array(self.n, dtype=float)
        want = f(x[:, 0], x[:, 1], x[:, 2])
        if np.max(np.abs(self.v - want) / want) > 1e-6:
            bad.append("%s: the unit's values are not the function at their points" % name)
        self.table = np.full(self.n, np.nan)
        self.table[tuple((self.p % self.n).T)] = self.v
        if np.count_nonzero(~np.isnan(self.table)) != len(self.v):
            bad.append("%s: two unit points share a lattice class" % name)
        own = self.p % self.n
        self.mult = sum(np.all(images(op, self.p, self.n) == own, axis=1).astype(int) for op in ops)

    def expected(self, m, ops):
        p = points(m)
        want = np.full(len(p), np.nan)
        for op in ops:
            got = self.table[tuple(images(op, p, self.n).T)]
            want = np.where(np.isnan(want), got, want)
        return want

    def stats(self):
        q = self.v.astype(np.float32) / self.mult.astype(np.float32)
        s, s2 = np.sum(q.astype(np.float64)), np.sum((q * q).astype(np.float64))
        ave = s / len(q)
        return ave, np.sqrt(max(0.0, s2 / len(q) - ave * ave))


def nint(x):
    return int(np.sign(x) * np.floor(abs(x) + 0.5))


def check_box(name, m, lo, hi, bad):
    if tuple(m.lo) != tuple(lo) or tuple(m.hi) != tuple(hi):
        bad.append("%s: box %s..%s, expected %s..%s" % (name, m.lo, m.hi, lo, hi))
        return False
    return True


def check_values(name, got, want, rel, absolute, bad):
    if np.any(np.isnan(want)):
        bad.append("%s: a box point reaches no unit point" % name)
        return
    err = np.abs(got.ravel() - want) - (rel * np.abs(want) + absolute)
    if np.any(err > 0):
        i = int(np.argmax(err))
        bad.append("%s: value %d is %r, expected %r" % (name, i, got.ravel()[i], want[i]))


def check_group(k, sym, cell, bad):
    sg = gemmi.SpaceGroup(sym)
    ops = list(sg.operations())
    uc = gemmi.UnitCell(*cell)
    fr = np.array(uc.fractionalization_matrix.tolist())
    g = lambda name: "g%d_%s" % (k, name)
    unit = Unit(read_unformatted(g("asym.bin")), ops, bad, sym)
    n = unit.n
    # Unit cell, formatted and unformatted.
    for name, m, rel in ((g("unit.fmt"), read_formatted(g("unit.fmt")), 5e-5),
                         (g("unit.bin"), read_unformatted(g("unit.bin")), 0.0)):
        if check_box(name, m, (0, 0, 0), n, bad):
            check_values(name, m.values, unit.expected(m, ops), rel, 0.0, bad)
        if list(m.stats) != [0.0, 1.0]:
            bad.append("%s: unscaled trailer %s" % (name, m.stats))
    # A fractional box across the cell edges, also scaled and as EZD.
    frac_lo = [nint(FRAC[2 * r] * n[r]) for r in range(3)]
    frac_hi = [nint(FRAC[2 * r + 1] * n[r]) for r in range(3)]
    ave, sig = unit.stats()
    m = read_unformatted(g("frac.bin"))
    if check_box(g("frac.bin"), m, frac_lo, frac_hi, bad):
        want = unit.expected(m, ops)
        check_values(g("frac.bin"), m.values, want, 0.0, 0.0, bad)
        s = read_unformatted(g("fracs.bin"))
        if abs(s.stats[0] - ave) > 1e-12 * abs(ave) or abs(s.stats[1] - sig) > 1e-12 * sig:
            bad.append("%s: trailer %s, numpy %r %r" % (g("fracs.bin"), s.stats, ave, sig))
        check_values(g("fracs.bin"), s.values, (want - s.stats[0]) / s.stats[1], 1e-12, 1e-12, bad)
        s = read_formatted(g("fracs.fmt"))
        if abs(s.stats[0] - ave) > 5e-4 * abs(ave) or abs(s.stats[1] - sig) > 5e-4 * sig:
            bad.append("%s: trailer %s, numpy %r %r" % (g("fracs.fmt"), s.stats, ave, sig))
        check_values(g("fracs.fmt"), s.values, (want - ave) / sig, 5e-5, 1e-9, bad)
        e = read_ezd(g("frac.ezd"))
        if check_box(g("frac.ezd"), e, frac_lo, frac_hi, bad):
            check_values(g("frac.ezd"), e.values, want, 0.0, 6e-6, bad)
    # An orthogonal box: the fractional box around its eight corners.
    corners = np.array([[BOX[i], BOX[2 + j], BOX[4 + l]] for i in (0, 1) for j in (0, 1) for l in (0, 1)])
    fc = corners @ fr.T
    m = read_unformatted(g("box.bin"))
    box_lo = [nint(fc[:, r].min() * n[r]) for r in range(3)]
    box_hi = [nint(fc[:, r].max() * n[r]) for r in range(3)]
    if check_box(g("box.bin"), m, box_lo, box_hi, bad):
        check_values(g("box.bin"), m.values, unit.expected(m, ops), 0.0, 0.0, bad)
    # The mask box: each inside point and its neighbour away from zero (below
    # for 0), widened by the cushion in grid points.
    mask = read_unformatted(g("mask.bin"))
    mp = points(mask)[mask.values.ravel() <= 0]
    mp = mp[np.isin(np.ravel_multi_index(tuple((mp % n).T), n), np.ravel_multi_index(tuple((unit.p % n).T), n))]
    if len(mp) == 0:
        bad.append("%s: the mask holds no point" % sym)
        return
    away = np.where(mp > 0, mp + 1, mp - 1)
    widen = [nint(CUSHION * fr[r][r] * n[r]) for r in range(3)]
    mask_lo = [min(mp[:, r].min(), away[:, r].min()) - widen[r] for r in range(3)]
    mask_hi = [max(mp[:, r].max(), away[:, r].max()) + widen[r] for r in range(3)]
    m = read_unformatted(g("mask_box.bin"))
    if check_box(g("mask_box.bin"), m, mask_lo, mask_hi, bad):
        check_values(g("mask_box.bin"), m.values, unit.expected(m, ops), 0.0, 0.0, bad)


def main():
    qvx = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        text = "SET ABORT=OFF END\n" + "".join(script(k, gemmi.SpaceGroup(s), c) for k, (s, c) in enumerate(GROUPS))
        res = subprocess.run([qvx], input=text + "STOP\n", capture_output=True, text=True, cwd=tmp)
        if res.returncode != 0:
            sys.exit("engine run failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
        errors = [l for l in res.stdout.splitlines() if "-ERR" in l or "error encountered" in l]
        bad = ["engine: " + l for l in errors]
        cwd = os.getcwd()
        os.chdir(tmp)
        try:
            for k, (s, c) in enumerate(GROUPS):
                check_group(k, s, c, bad)
        finally:
            os.chdir(cwd)
    if bad:
        print("\n".join(bad[:40]))
        sys.exit("%d problems" % len(bad))
    print("%d space groups: every box value is the value of its unit point; limits and statistics agree" % len(GROUPS))


main()
