"""PEAKpik and PROXimity against numpy, scipy and gemmi.

A random P1 map on a 100^3 grid: the listed peaks must be exactly the grid
maxima of scipy.ndimage.maximum_filter (size 3, wrap), in the order of their
fitted heights, and the interpolated positions and heights must equal a numpy
solution of the same finite-difference quadratic through the 3x3x3 block. A
random map made invariant under gemmi's P 21 21 21 operations: one listed
peak per orbit of maxima. PROXimity on random atoms in both groups: the
distance map at every grid point of the cell equals scipy's periodic cKDTree
over the atoms' symmetry copies, and the property map the nearest atom's B
where that atom is unique. The PEAK atoms written by WRITe COORdinates are
read by gemmi with their names, residue numbers and B = peak heights.
Exits 77 when numpy, scipy or gemmi is not installed for /usr/bin/python3.
Usage: check_peaks_proximity.py BUILD/bin/qvx
"""
import os
import struct
import subprocess
import sys
import tempfile

try:
    import gemmi
    import numpy as np
    from scipy.ndimage import maximum_filter
    from scipy.spatial import cKDTree
    from gemmi_ops import operations
except ImportError:
    print("numpy, scipy or gemmi is not installed for /usr/bin/python3: peak and proximity peer check skipped")
    sys.exit(77)

CUTOFF = 4.0
TOP = 300  # peaks whose positions are read back at full precision


def record(data):
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


def write_map(path, values, cell):
    """Section map file (unformatted) over the whole cell; values[c, b, a]."""
    nc, nb, na = values.shape
    out = record(struct.pack("<q", 1) + b" REMARKS peer map".ljust(80))
    out += record(struct.pack("<9q", na, 0, na - 1, nb, 0, nb - 1, nc, 0, nc - 1))
    out += record(struct.pack("<6d", *cell)) + record(b"ZYX")
    for k in range(nc):
        out += record(struct.pack("<q", k)) + record(values[k].astype("<f8").tobytes())
    out += record(struct.pack("<q", -9999)) + record(struct.pack("<2d", 0.0, 1.0))
    open(path, "wb").write(out)


def read_map(path):
    data = open(path, "rb").read()
    recs, at = [], 0
    while at < len(data):
        (n,) = struct.unpack_from("<i", data, at)
        recs.append(data[at + 4:at + 4 + n])
        at += 8 + n
    g = struct.unpack("<9q", recs[1])
    size = [g[2] - g[1] + 1, g[5] - g[4] + 1, g[8] - g[7] + 1]
    assert (g[1], g[4], g[7]) == (0, 0, 0)
    secs = [np.frombuffer(recs[5 + 2 * k], dtype="<f8").reshape(size[1], size[0]) for k in range(size[2])]
    return np.array(secs)  # [c, b, a]


def asymmetric(sg):
    brick = gemmi.find_asu_brick(sg)
    terms = ["0<=%s<%s%d/24" % (x, "=" if inc else "", s) for x, s, inc in zip("XYZ", brick.size, brick.incl)]
    return "(" + " and ".join(terms) + ")"


def listing(path):
    rows = []
    for line in open(path).read().splitlines()[1:]:
        v = line.split()
        rows.append([float(x) for x in v[1:]])
    return np.array(rows).reshape(-1, 8)


def displayed(out, tag):
    vals = []
    for line in out.splitlines():
        if line.startswith(tag):
            vals.append([float(x) for x in line[len(tag):].split()])
    return np.array(vals)


def fit(m, p):
    """Finite-difference quadratic through the block at p=(c,b,a): offset (a,b,c) and height."""
    n = m.shape
    f = lambda d: float(m[tuple((p[i] + d[i]) % n[i] for i in range(3))])
    axes = [(0, 0, 1), (0, 1, 0), (1, 0, 0)]  # a, b, c as offsets in [c, b, a]
    f0 = f((0, 0, 0))
    g = np.zeros(3)
    h = np.zeros((3, 3))
    for i, e in enumerate(axes):
        ep, en = np.array(e), -np.array(e)
        g[i] = (f(ep) - f(en)) / 2
        h[i, i] = f(ep) + f(en) - 2 * f0
        for j in range(i + 1, 3):
            u = np.array(axes[j])
            h[i, j] = h[j, i] = (f(ep + u) + f(en - u) - f(ep - u) - f(en + u)) / 4
    if abs(np.linalg.det(h)) < 1e-10:
        return np.zeros(3), f0
    d = np.linalg.solve(h, -g)
    if np.any(np.abs(d) >= 1):
        return np.zeros(3), f0
    return d, f0 + g @ d + 0.5 * d @ h @ d


def not_flat(m, p):
    n = m.shape
    kinds = [[], [], []]
    for d in np.ndindex(3, 3, 3):
        o = np.array(d) - 1
        k = int(np.count_nonzero(o))
        if k:
            kinds[k - 1].append(m[tuple((np.array(p) + o) % n)])
    return any(m[tuple(p)] > max(v) for v in kinds)


def prox_expected(atoms_frac, bvals, ops, cell, n):
    """Distance and property at every grid point of the cell (orthorhombic)."""
    copies, props = [], []
    for op in ops:
        r = np.array(op.rot, float) / op.DEN
        t = np.array(op.tran, float) / op.DEN
        copies.append((atoms_frac @ r.T + t) % 1.0)
        props.append(bvals)
    frac = np.concatenate(copies)
    prop = np.concatenate(props)
    box = np.array(cell[:3])
    pts = (frac * box) % box
    tree = cKDTree(pts, boxsize=box)
    grid = np.array(np.meshgrid(*[np.arange(k) for k in n], indexing="ij")).reshape(3, -1).T  # (a, b, c)
    xyz = grid / np.array(n) * box
    d, idx = tree.query(xyz, k=2, distance_upper_bound=CUTOFF)
    return grid, d, idx, prop


def check_prox(tag, dmap, pmap, atoms_frac, bvals, ops, cell, n, bad):
    # The UNIT extent repeats the first plane at the far edge of each axis.
    if dmap.shape != (n[2] + 1, n[1] + 1, n[0] + 1):
        bad.append("%s: map of %s points, grid %s" % (tag, dmap.shape, n))
        return
    grid, d, idx, prop = prox_expected(atoms_frac, bvals, ops, cell, n)
    got_d = dmap[grid[:, 2], grid[:, 1], grid[:, 0]]
    got_p = pmap[grid[:, 2], grid[:, 1], grid[:, 0]]
    near = np.where(d[:, 0] < CUTOFF, d[:, 0], 0.0)
    err = np.abs(got_d - near)
    if err.max() > 1e-5:
        k = err.argmax()
        bad.append("%s: distance %g at %s, cKDTree %g; %d points differ" % (tag, got_d[k], grid[k], near[k],
                                                                        int((err > 1e-5).sum())))
    with np.errstate(invalid="ignore"):  # inf - inf where no atom is near
        unique = (d[:, 0] < CUTOFF) & ((d[:, 1] == np.inf) | (d[:, 1] - d[:, 0] > 1e-4))
    want = np.where(unique, prop[np.minimum(idx[:, 0], len(prop) - 1)], 0.0)
    perr = np.abs(got_p - want)[unique | (d[:, 0] >= CUTOFF)]
    if perr.size and perr.max() > 1e-5:
        bad.append("%s: property differs by %g" % (tag, perr.max()))
    print("%s: %d points within the cutoff, %d of them with a unique nearest atom" %
          (tag, int((d[:, 0] < CUTOFF).sum()), int(unique.sum())))


def atoms_block(rng, count, cell):
    frac = rng.random((count, 3))
    b = rng.uniform(5, 50, count)
    text = ""
    for i, (f, bv) in enumerate(zip(frac, b)):
        x = f * np.array(cell[:3])
        text += "DO (X=%.10f) (ID %d)\nDO (Y=%.10f) (ID %d)\nDO (Z=%.10f) (ID %d)\nDO (B=%.10f) (ID %d)\n" % (
            x[0], i + 1, x[1], i + 1, x[2], i + 1, bv, i + 1)
    frac = np.array([[float("%.10f" % (f[k] * cell[k])) / cell[k] for k in range(3)] for f in frac])
    b = np.array([float("%.10f" % v) for v in b])
    return text, frac, b


def run(qvx, text, cwd):
    res = subprocess.run([qvx], input=text, capture_output=True, text=True, cwd=cwd)
    if res.returncode != 0:
        print(res.stdout[-3000:])
        sys.exit("qvx failed (%d)" % res.returncode)
    return res.stdout


def check_p1(qvx, tmp, rng, bad):
    n, cell = 100, (100.0, 100.0, 100.0, 90.0, 90.0, 90.0)
    values = rng.random((n, n, n))
    write_map(os.path.join(tmp, "p1.map"), values, cell)
    m = values.astype(np.float32)
    natoms = 40
    moves, afrac, bvals = atoms_block(rng, natoms, cell)
    show = "".join("DISPLAY @@TOP $PEAK_X_%d[F18.10] $PEAK_Y_%d[F18.10] $PEAK_Z_%d[F18.10] $PEAK_HEIGHT_%d[F18.10]\n"
                   % (r, r, r, r) for r in range(1, TOP + 1))
    text = ("XRAY\n A=100 B=100 C=100 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3\n"
            " DECLare NAME=M1 DOMAin=REAL END\n READ MAP INPUt=p1.map FORMatted=FALSE TO=M1 END\n"
            " PEAKpik FROM=M1 MPEAks=10000000 OUTPut=p1.lis END\n"
            " PEAKpik FROM=M1 MPEAks=%d SYMBols=TRUE OUTPut=top.lis END\nEND\n" % TOP + show +
            "XRAY\n PEAKpik FROM=M1 MPEAks=%d ATOM=TRUE OUTPut=atoms.lis END\nEND\n"
            "WRITe COORdinates OUTPut=atoms.pdb END\n" % natoms + moves +
            "XRAY\n DECLare NAME=DMAP DOMAin=REAL END\n DECLare NAME=PMAP DOMAin=REAL END\n"
            " PROXimity SELEction=(SEGId PEAK) CUTOff=%g FROM=B DISTance_map=DMAP PROPerty_map=PMAP END\n"
            " WRITe MAP FROM=DMAP EXTEnd=UNIT AUTOmatic-scale=FALSE FORMatted=FALSE OUTPut=d1.bin END\n"
            " WRITe MAP FROM=PMAP EXTEnd=UNIT AUTOmatic-scale=FALSE FORMatted=FALSE OUTPut=q1.bin END\n"
            "END\nSTOP\n" % CUTOFF)
    out = run(qvx, text, tmp)
    rows = listing(os.path.join(tmp, "p1.lis"))
    # Maxima in scan order (c outermost, a innermost), fitted like the engine.
    cand = [tuple(p) for p in np.argwhere(m >= maximum_filter(m, size=3, mode="wrap"))]
    cand = [p for p in cand if not_flat(m, p)]
    fits = [fit(m, p) for p in cand]
    order = sorted(range(len(cand)), key=lambda i: (fits[i][1], i), reverse=True)
    if len(rows) != len(cand):
        bad.append("P1: %d peaks listed, scipy finds %d maxima" % (len(rows), len(cand)))
    else:
        want = np.array([[cand[i][2], cand[i][1], cand[i][0]] for i in order], float)
        if not np.array_equal(np.round(rows[:, 4:7]), want):
            bad.append("P1: listed grid points or their order differ from scipy's maxima")
    top = displayed(out, "@@TOP")
    for r, i in enumerate(order[:TOP]):
        d, h = fits[i]
        p = np.array([cand[i][2], cand[i][1], cand[i][0]]) + d
        if np.abs(top[r, :3] - p).max() > 1e-6 or abs(top[r, 3] - h) > 1e-6:
            bad.append("P1: rank %d at %s height %g, numpy %s %g" % (r + 1, top[r, :3], top[r, 3], p, h))
            break
    print("P1: %d peaks, the top %d compared at full precision" % (len(rows), min(TOP, len(order))))
    # The appended atoms as a PDB reader sees them.
    heights = listing(os.path.join(tmp, "atoms.lis"))[:, 3]
    st = gemmi.read_pdb(os.path.join(tmp, "atoms.pdb"))
    atoms = [(r, a) for r in st[0][0] for a in r] if len(st[0]) == 1 else [(r, a) for c in st[0] for r in c for a in r]
    if len(atoms) != natoms:
        bad.append("PDB: %d atoms read, %d expected" % (len(atoms), natoms))
    for k, (res, at) in enumerate(atoms):
        # The residue name field holds three characters for a PDB reader.
        if at.name != "PEAK" or res.name not in ("PEAK", "PEA") or res.seqid.num != k + 1 or abs(at.b_iso - heights[k]) > 0.006:
            bad.append("PDB: atom %d reads %s %s %d B %g, height %g" % (k + 1, res.name, at.name, res.seqid.num,
                                                                     at.b_iso, heights[k]))
            break
    check_prox("P1 proximity", read_map(os.path.join(tmp, "d1.bin")), read_map(os.path.join(tmp, "q1.bin")),
               afrac, bvals, [gemmi.Op("x,y,z")], cell, (n, n, n), bad)


def check_p212121(qvx, tmp, rng, bad):
    sg = gemmi.SpaceGroup("P 21 21 21")
    ops = operations(sg)
    cell = (20.0, 24.0, 30.0, 90.0, 90.0, 90.0)
    n = (20, 24, 30)
    raw = rng.random((n[2], n[1], n[0]))
    grid = np.array(np.meshgrid(*[np.arange(k) for k in n], indexing="ij")).reshape(3, -1).T
    total = np.zeros(raw.shape)
    images = []
    for op in ops:
        r = np.array(op.rot) // op.DEN
        t = np.array(op.tran) * np.array(n) // op.DEN
        img = (grid @ r.T + t) % np.array(n)
        images.append(img)
        total[grid[:, 2], grid[:, 1], grid[:, 0]] += raw[img[:, 2], img[:, 1], img[:, 0]]
    values = total / len(ops)
    write_map(os.path.join(tmp, "p2.map"), values, cell)
    m = values.astype(np.float32)
    natoms = 12
    moves, afrac, bvals = atoms_block(rng, natoms, cell)
    sym = "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)
    text = ("XRAY\n A=20 B=24 C=30 ALPHa=90 BETA=90 GAMMa=90\n" + sym +
            " MAPResolution=3\n ASYMmetric=%s\n" % asymmetric(sg) +
            " DECLare NAME=M1 DOMAin=REAL END\n READ MAP INPUt=p2.map FORMatted=FALSE TO=M1 END\n"
            " PEAKpik FROM=M1 MPEAks=1000000 OUTPut=p2.lis END\n"
            " PEAKpik FROM=M1 MPEAks=%d ATOM=TRUE OUTPut=a2.lis END\nEND\n" % natoms + moves +
            "XRAY\n DECLare NAME=DMAP DOMAin=REAL END\n DECLare NAME=PMAP DOMAin=REAL END\n"
            " PROXimity SELEction=(SEGId PEAK) CUTOff=%g FROM=B DISTance_map=DMAP PROPerty_map=PMAP END\n"
            " WRITe MAP FROM=DMAP EXTEnd=UNIT AUTOmatic-scale=FALSE FORMatted=FALSE OUTPut=d2.bin END\n"
            " WRITe MAP FROM=PMAP EXTEnd=UNIT AUTOmatic-scale=FALSE FORMatted=FALSE OUTPut=q2.bin END\n"
            "END\nSTOP\n" % CUTOFF)
    run(qvx, text, tmp)
    rows = listing(os.path.join(tmp, "p2.lis"))
    orbit_of = {}
    for k, p in enumerate(map(tuple, grid)):
        orbit_of[p] = min(tuple(img[k]) for img in images)
    listed = [orbit_of[tuple(int(round(v)) for v in r[4:7])] for r in rows]
    cand = [(int(p[2]), int(p[1]), int(p[0])) for p in np.argwhere(m >= maximum_filter(m, size=3, mode="wrap"))
            if not_flat(m, p)]
    want = {orbit_of[p] for p in cand}
    if len(set(listed)) != len(listed):
        bad.append("P212121: a symmetry orbit is listed twice")
    if set(listed) != want:
        bad.append("P212121: %d orbits listed, %d orbits of maxima" % (len(set(listed)), len(want)))
    print("P212121: %d peaks, one per orbit of the %d grid maxima" % (len(rows), len(cand)))
    check_prox("P212121 proximity", read_map(os.path.join(tmp, "d2.bin")), read_map(os.path.join(tmp, "q2.bin")),
               afrac, bvals, ops, cell, n, bad)


def main():
    qvx = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(81)
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        check_p1(qvx, tmp, rng, bad)
        check_p212121(qvx, tmp, rng, bad)
    for b in bad:
        print("MISMATCH", b)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
