"""AVERage against numpy and scipy.

usage: check_average.py path/to/xray_average_peer_driver

Two copies of a blob of Gaussian atoms related by a 20 degree NCS rotation
and a translation, plus noise, with masks built by MASK around each copy.
After AVERage every point inside a copy's mask must equal the average of the
copy densities interpolated by scipy.ndimage.map_coordinates (order 1,
grid-wrap) at the operator images, carried back the same way, and
$AV_CORR_OP_2 numpy's correlation over the reference mask. Run in P1 and in
P2(1), where the second copy reaches across the asymmetric unit's edge.
"""
import atexit
import os
import re
import shutil
import subprocess
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from carbon_atoms import write_atoms  # noqa: E402

try:
    import numpy as np
    from scipy.ndimage import map_coordinates
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: AVERage peer check skipped")
    sys.exit(77)

driver = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="average_peer_")
atexit.register(shutil.rmtree, work, ignore_errors=True)
rng = np.random.default_rng(20261219)
L = 30.0
failures = []


def run(text):
    path = os.path.join(work, "block.inp")
    with open(path, "w") as f:
        f.write(text)
    out = subprocess.run([driver, path], capture_output=True, text=True, cwd=work)
    if out.returncode != 0 or "@@GRID" not in out.stdout:
        sys.exit("driver failed:\n" + out.stdout[-3000:] + out.stderr[-2000:])
    return out.stdout


def setup(sym):
    return ("XRAY A=30 B=30 C=30 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 %s\n"
            " DECLare NAME=MAP1 DOMAin=REAL END DECLare NAME=MASK1 DOMAin=REAL END"
            " DECLare NAME=MASK2 DOMAin=REAL END\n" % sym)


def record(data):
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


def write_map(path, values):
    n = values.shape
    out = record(struct.pack("<q", 1) + b" REMARKS peer map".ljust(80))
    out += record(struct.pack("<9q", n[0], 0, n[0] - 1, n[1], 0, n[1] - 1, n[2], 0, n[2] - 1))
    out += record(struct.pack("<6d", L, L, L, 90.0, 90.0, 90.0)) + record(b"ZYX")
    for c in range(n[2]):
        out += record(struct.pack("<q", c))
        out += record(values[:, :, c].astype(np.float64).tobytes(order="F"))
    out += record(struct.pack("<q", -9999)) + record(struct.pack("<2d", 0.0, 1.0))
    with open(path, "wb") as f:
        f.write(out)


def rotation_z(deg):
    t = np.radians(deg)
    return np.array([[np.cos(t), -np.sin(t), 0.0], [np.sin(t), np.cos(t), 0.0], [0.0, 0.0, 1.0]])


def density(n, centres, ops):
    """Gaussians at the centres and their symmetry mates, periodic, on grid n."""
    axes = [np.arange(k) * L / k for k in n]
    x, y, z = np.meshgrid(*axes, indexing="ij")
    rho = np.zeros(n)
    for rot, tr in ops:
        for c in centres:
            m = rot @ (c / L) + tr
            d = [np.mod(v - L * mc + L / 2, L) - L / 2 for v, mc in zip((x, y, z), m)]
            rho += np.exp(-(d[0] ** 2 + d[1] ** 2 + d[2] ** 2) / (2 * 1.2 ** 2))
    return rho


def check(label, sym, ops, centre1, ncs_t):
    out = run(setup(sym) + " DO (MAP1 = 0) (TRUE)\nEND\n")
    n = tuple(int(v) for v in re.search(r"^@@GRID (\d+) (\d+) (\d+)", out, re.M).groups())
    blob = rng.normal(scale=1.5, size=(8, 3))
    R = rotation_z(20.0)
    copy1 = centre1 + blob
    copy2 = (R @ copy1.T).T + ncs_t
    write_atoms(work, np.round(np.vstack([copy1, copy2]), 3))
    rho = density(n, np.round(np.vstack([copy1, copy2]), 3), ops)
    noise = rng.normal(scale=0.02, size=n)
    # Noise that obeys the crystal symmetry, so the map does.
    sym_noise = np.zeros(n)
    for rot, tr in ops:
        idx = np.indices(n).reshape(3, -1)
        img = (np.round(rot @ idx + (tr * np.array(n))[:, None]).astype(int) % np.array(n)[:, None])
        sym_noise[tuple(img)] += noise.reshape(-1)
    v_full = (rho + sym_noise).astype(np.float32)
    write_map(os.path.join(work, "peer.map"), v_full)
    rows = " ".join("(%.10f %.10f %.10f)" % tuple(r) for r in R)
    text = ("STRUcture @atoms.psf END\nCOORdinate @atoms.pdb\n" + setup(sym) +
            " READ MAP INPUt=peer.map FORMatted=FALSE TO=MAP1 END\n"
            " MASK TO=MASK1 MODE=PROBe PROBe=2.5 AVERaging=TRUE SELEction=( resid 1:8 ) END\n"
            " MASK TO=MASK2 MODE=PROBe PROBe=2.5 AVERaging=TRUE SELEction=( resid 9:16 ) END\n"
            " AVERage FROM=MAP1\n  GROUp MASK=MASK1 MATRix=(1 0 0)(0 1 0)(0 0 1) TRANslation=(0 0 0) END\n"
            "  GROUp MASK=MASK2 MATRix=%s TRANslation=(%.10f %.10f %.10f) END\n END\n"
            " DISPLAY @@CORR $AV_CORR_OP_2\nEND\n" % ((rows,) + tuple(ncs_t)))
    out = run(text)
    corr = float(re.search(r"^@@CORR (\S+)", out, re.M).group(1))
    pts = np.array([[float(w) for w in line.split()[1:]] for line in out.splitlines() if line.startswith("@@P ")])
    q = pts[:, :3].astype(int)
    after, m1, m2 = pts[:, 3].astype(np.float32), pts[:, 4], pts[:, 5]
    before = v_full[tuple(q.T)]
    nv = np.array(n)

    def lattice_point(keys, qs):
        """The lattice points that the mask keys at the unit points stand for."""
        h = np.where(keys < -1.0, -keys, 0).astype(np.int64)
        s = np.where(keys < -1.0, h % 1000 - 1, 1)
        t = np.stack([h // 100000 - 4, (h % 100000) // 10000 - 4, (h % 10000) // 1000 - 4], axis=1)
        t = np.where((keys < -1.0)[:, None], t, 0)
        lp = np.zeros_like(qs)
        for k, (rot, tr) in enumerate(ops):
            sel = s == k + 1
            w = qs[sel] - nv * t[sel] - np.trunc(nv * np.round(tr * 24) / 24).astype(int)
            lp[sel] = np.round((np.linalg.inv(rot) @ w.T).T).astype(int)
        return lp

    def image(lp, rot, tr):
        """Grid coordinates of the NCS image of lattice points lp."""
        return (((rot @ (lp * (L / nv)).T).T + tr) * (nv / L)).T

    in1, in2 = m1 <= 0, m2 <= 0
    lp1 = lattice_point(m1[in1], q[in1])
    copy = map_coordinates(v_full.astype(np.float64), image(lp1, R, ncs_t), order=1, mode="grid-wrap")
    want_corr = np.corrcoef(before[in1].astype(np.float64), copy.astype(np.float32).astype(np.float64))[0, 1]
    avg = before.copy()
    avg[in1] = ((before[in1].astype(np.float64) + copy.astype(np.float32)) / 2).astype(np.float32)
    full_avg = v_full.copy()
    for rot, tr in ops:
        img = np.round((rot @ q.T).T + tr * nv).astype(int) % nv
        full_avg[tuple(img[in1].T)] = avg[in1]
    want = before.copy()
    want[in1] = full_avg[tuple((lp1 % nv).T)]
    lp2 = lattice_point(m2[in2], q[in2])
    want[in2] = map_coordinates(full_avg.astype(np.float64), image(lp2, R.T, -R.T @ ncs_t), order=1,
                                mode="grid-wrap")
    tol = 1e-5 * float(v_full.max() - v_full.min())
    bad = np.abs(after - want) > tol
    if in1.sum() < 50 or in2.sum() < 50:
        failures.append("%s: masks hold %d and %d points" % (label, in1.sum(), in2.sum()))
    if bad.any():
        i = np.flatnonzero(bad)[0]
        failures.append("%s: %d of %d points differ, first %s: engine %r, numpy %r" %
                        (label, bad.sum(), len(bad), q[i], after[i], want[i]))
    if abs(corr - want_corr) > 1e-6:
        failures.append("%s: $AV_CORR_OP_2 %r, numpy %r" % (label, corr, want_corr))
    if label == "P2(1)" and not (lp2 != q[in2]).any():
        failures.append("P2(1): the second copy stays inside the asymmetric unit")
    print("%s: %d and %d mask points, correlation %.6f" % (label, in1.sum(), in2.sum(), corr))


identity = [(np.eye(3), np.zeros(3))]
check("P1", "", identity, np.array([12.0, 11.0, 14.0]), np.array([4.0, 9.0, 1.5]))
screw = identity + [(np.diag([-1.0, 1.0, -1.0]), np.array([0.0, 0.5, 0.0]))]
check("P2(1)", "SYMMetry=(-X,Y+1/2,-Z) ASYMmetric=(0<=X<1 and 0<=Y<1/2 and 0<=Z<1)", screw,
      np.array([10.0, 7.0, 15.0]), np.array([3.0, 8.0, 0.5]))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("AVERage peer check: all points agree")
