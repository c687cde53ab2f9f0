"""SDEV and SKELeton against numpy and gemmi. SDEV of random maps in P1 and
P2(1)2(1)2(1) at radii 1.5 and 3 A must equal a periodic spherical-window sum
sqrt(sum (v - m)^2 / (k - 1)) over the symmetry-expanded cell; the skeleton
file of a tube map must be read by gemmi with $PRUNENODES atoms named SKEL and
B = PEAKden, and the rebuilt map must equal numpy's maximum of the Gaussians
on the nodes within the kernel box. Maps leave the engine as unformatted
section map files over the unit cell (doubles, unscaled). Exits 77 when gemmi
or numpy is not installed.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

try:
    import gemmi
    import numpy as np
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: SDEV and SKELeton peer check skipped")
    sys.exit(77)

CELL = (10.0, 11.0, 12.0, 80.0, 85.0, 95.0)
ORTHO = (10.0, 11.0, 12.0, 90.0, 90.0, 90.0)


def records(path):
    data = open(path, "rb").read()
    out, at = [], 0
    while at < len(data):
        (n,) = struct.unpack_from("<i", data, at)
        out.append(data[at + 4:at + 4 + n])
        at += 8 + n
    return out


def read_cell_map(path):
    """The whole cell (a, b, c indexing) from a unit-cell section map file."""
    recs = records(path)
    g = struct.unpack("<9q", recs[1])
    n, lo, hi = (g[0], g[3], g[6]), (g[1], g[4], g[7]), (g[2], g[5], g[8])
    size = [h - l + 1 for l, h in zip(lo, hi)]
    full = np.zeros(n)
    for k in range(size[2]):
        sec = np.frombuffer(recs[5 + 2 * k], dtype="<f8").reshape(size[1], size[0])
        for j in range(size[1]):
            for i in range(size[0]):
                full[(lo[0] + i) % n[0], (lo[1] + j) % n[1], (lo[2] + k) % n[2]] = sec[j, i]
    return full


def setup(cell, sg):
    text = "XRAY RESEt END\nXRAY\n A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n" % cell
    text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in sg.operations())
    brick = gemmi.find_asu_brick(sg)
    terms = ["0<=%s<%s%d/24" % (x, "=" if inc else "", s) for x, s, inc in zip("XYZ", brick.size, brick.incl)]
    return text + " MAPResolution=3\n ASYMmetric=(%s)\n" % " and ".join(terms)


def write_map(name, out):
    return " WRITe MAP FROM=%s EXTEnd=UNIT AUTOmatic-scale=FALSE FORMatted=FALSE OUTPut=%s END\n" % (name, out)


def run(qvx, tmp, text):
    res = subprocess.run([qvx], input=text + "END\nSTOP\n", capture_output=True, text=True, cwd=tmp)
    errors = [l for l in res.stdout.splitlines() if "-ERR" in l or "error encountered" in l]
    if res.returncode != 0 or errors:
        sys.exit("engine run failed (%d):\n%s" % (res.returncode, res.stdout[-3000:]))
    return res.stdout


def sphere_offsets(cell, n, r):
    orth = np.array(gemmi.UnitCell(*cell).orth.mat.tolist())
    h = [x // 2 for x in n]
    off = np.array([(a, b, c) for a in range(-h[0], h[0] + 1) for b in range(-h[1], h[1] + 1)
                    for c in range(-h[2], h[2] + 1)])
    v = (off / np.array(n, dtype=float)) @ orth.T
    return off[(v * v).sum(axis=1) <= r * r]


def check_sdev(qvx, tmp, bad):
    cases = 0
    for k, (group, cell) in enumerate((("P 1", CELL), ("P 21 21 21", ORTHO))):
        sg = gemmi.SpaceGroup(group)
        for radius, mean in ((1.5, 0.0), (3.0, 0.3)):
            text = setup(cell, sg) + " DECLare NAME=M1 DOMAin=REAL END DECLare NAME=SD DOMAin=REAL END\n"
            text += " SET SEED=%d END\n DO (M1 = RANDOM()) (ALL)\n" % (k * 10 + int(radius) + 17)
            text += " DO (SD = SDEV[RADIus=%g, MEAN=%g](M1)) (ALL)\n" % (radius, mean)
            text += write_map("M1", "m1.bin") + write_map("SD", "sd.bin")
            run(qvx, tmp, text)
            v = read_cell_map(os.path.join(tmp, "m1.bin"))
            got = read_cell_map(os.path.join(tmp, "sd.bin"))
            offs = sphere_offsets(cell, v.shape, radius)
            s = np.zeros(v.shape)
            for o in offs:
                s += (np.roll(v, tuple(-o), axis=(0, 1, 2)) - mean) ** 2
            want = np.sqrt(s / (len(offs) - 1))
            worst = np.abs(got - want).max()
            cases += 1
            if np.ptp(want) < 0.01 or len(offs) < 7:
                bad.append("SDEV %s r=%g: a trivial case (%d offsets)" % (group, radius, len(offs)))
            if worst > 1e-5:
                bad.append("SDEV %s r=%g: largest difference %.3g" % (group, radius, worst))
    return cases


def check_skeleton(qvx, tmp, bad):
    sg = gemmi.SpaceGroup("P 1")
    text = setup(CELL, sg) + " DECLare NAME=M1 DOMAin=REAL END\n"
    text += " DO (M1 = 3*EXP(-20*((Y-0.5)^2+(Z-0.5)^2)) + 0.5*EXP(-30*((X-0.3)^2+(Y-0.4)^2))) (ALL)\n"
    text += " SKELeton FROM=M1 PDBFile=sk.pdb MINGraph=5 B=4 END\n DISPLAY $PRUNENODES\n" + write_map("M1", "m1.bin")
    out = run(qvx, tmp, text)
    lines = out.splitlines()
    left = int(float(lines[[i for i, l in enumerate(lines) if "DISPLAY $PRUNENODES" in l][0] + 1]))
    st = gemmi.read_structure(os.path.join(tmp, "sk.pdb"))
    atoms = [a for r in st[0][0] for a in r] if len(st) and len(st[0]) else []
    if len(atoms) != left or left == 0:
        bad.append("skeleton file holds %d atoms, $PRUNENODES is %d" % (len(atoms), left))
    for a in atoms:
        if a.name != "SKEL" or abs(a.b_iso - 2.0) > 1e-9 or a.occ != 1.0:
            bad.append("atom %s B %g occupancy %g" % (a.name, a.b_iso, a.occ))
    got = read_cell_map(os.path.join(tmp, "m1.bin"))
    n = got.shape
    uc = gemmi.UnitCell(*CELL)
    orth = np.array(uc.orth.mat.tolist())
    factor = 10.0 / 4.0
    radius = math.sqrt(abs(math.log(float(np.float32(0.0005)))) / factor)
    recip = (uc.reciprocal().a, uc.reciprocal().b, uc.reciprocal().c)
    half = [max(min(int(math.floor(n[i] * recip[i] * radius + 0.5)), n[i] // 2), 1) for i in range(3)]
    want = np.zeros(n)
    idx = np.indices(n).reshape(3, -1).T
    for a in atoms:
        f = uc.fractionalize(a.pos)
        node = np.array([round(f.x * n[0]), round(f.y * n[1]), round(f.z * n[2])])
        d = (idx - node + np.array(n) // 2) % np.array(n) - np.array(n) // 2
        inside = np.all(np.abs(d) <= np.array(half), axis=1)
        v = (d[inside] / np.array(n, dtype=float)) @ orth.T
        g = 2.0 * np.exp(-factor * (v * v).sum(axis=1))
        flat = want.reshape(-1)
        sel = np.flatnonzero(inside)
        flat[sel] = np.maximum(flat[sel], g)
    worst = np.abs(got - want).max()
    if abs(want.max() - 2.0) > 1e-12 or np.count_nonzero(want) == want.size:
        bad.append("rebuilt map: a trivial case")
    if worst > 1e-5:
        bad.append("rebuilt map: largest difference %.3g" % worst)
    return left


def main():
    qvx = sys.argv[1]
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        cases = check_sdev(qvx, tmp, bad)
        nodes = check_skeleton(qvx, tmp, bad)
    if bad:
        print("\n".join(bad[:40]))
        sys.exit("%d problems" % len(bad))
    print("SDEV agrees in %d cases; the skeleton file holds %d nodes and the rebuilt map agrees" % (cases, nodes))


main()
