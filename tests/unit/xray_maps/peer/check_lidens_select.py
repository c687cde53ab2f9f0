"""Densities at sites and atoms (LIDens) against gemmi's trilinear
interpolation, and map-point selection counts against numpy.

A random P1 map on a triclinic cell is read from an unformatted section map
file; LIDens at 100 random fractional sites (many outside the cell) and at
1,000 atoms must equal gemmi.FloatGrid.interpolate_value on the same grid and
cell within 1e-5 of the map's largest magnitude. Selections over the map
(P1, and P2(1) with half the cell as the asymmetric unit) must select as many
points as numpy's boolean masks over the asymmetric-unit points.

usage: check_lidens_select.py path/to/xray_maps_peer_driver (qvx beside it in ../bin)
Exits 77 when gemmi or numpy is not installed."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from carbon_atoms import write_atoms  # noqa: E402

try:
    import gemmi
    import numpy as np
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: LIDens and selection peer check skipped")
    sys.exit(77)

driver = os.path.abspath(sys.argv[1])
qvx = os.path.join(os.path.dirname(driver), "..", "bin", "qvx")
CELL = (52.345, 61.789, 70.123, 80.0, 95.0, 105.0)
rng = np.random.default_rng(20261219)
work = tempfile.mkdtemp(prefix="lidens_peer_")
failures = []


def setup(cell, extra=""):
    return ("A=%r B=%r C=%r ALPHa=%r BETA=%r GAMMa=%r MAPResolution=6 %s\n"
            " DECLare NAME=MAP1 DOMAin=REAL END\n" % (cell + (extra,)))


def run_qvx(text):
    out = subprocess.run([qvx], input=text, capture_output=True, text=True, cwd=work)
    if out.returncode != 0:
        sys.exit("qvx failed:\n" + out.stdout[-3000:])
    return out.stdout


def grid(cell, extra=""):
    out = run_qvx("XRAY " + setup(cell, extra) + " DO (MAP1 = 0) (TRUE) END\nDISPLAY @@GRID $NA $NB $NC\nSTOP\n")
    return tuple(int(float(v)) for v in re.search(r"^@@GRID (\S+) (\S+) (\S+)", out, re.M).groups())


def record(data):
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


def write_map(path, values, cell, box):
    """values[a, b, c] over the box ((amin, amax), (bmin, bmax), (cmin, cmax)), unformatted."""
    n = values.shape
    (amin, amax), (bmin, bmax), (cmin, cmax) = box
    out = record(struct.pack("<q", 1) + b" REMARKS peer map".ljust(80))
    out += record(struct.pack("<9q", n[0], amin, amax, n[1], bmin, bmax, n[2], cmin, cmax))
    out += record(struct.pack("<6d", *cell)) + record(b"ZYX")
    for k, c in enumerate(range(cmin, cmax + 1)):
        out += record(struct.pack("<q", k))
        section = values[amin:amax + 1, bmin:bmax + 1, c].astype(np.float64)
        out += record(section.tobytes(order="F"))
    out += record(struct.pack("<q", -9999)) + record(struct.pack("<2d", 0.0, 1.0))
    with open(path, "wb") as f:
        f.write(out)


grid_n = grid(CELL)
rho = rng.normal(size=grid_n).astype(np.float32)
write_map(os.path.join(work, "peer.map"), rho, CELL, [(0, n - 1) for n in grid_n])
g = gemmi.FloatGrid(*grid_n)
g.set_unit_cell(gemmi.UnitCell(*CELL))
g.array[:] = rho
tol = 1e-5 * float(np.abs(rho).max())

def compare(out, what, points):
    """The printed densities (G12.6) against gemmi at the same points."""
    got = [float(v) for v in re.findall(r"^ LIDens: Density at site.* = *(\S+)", out, re.M)]
    if len(got) != len(points):
        failures.append("expected %d %s lines, got %d" % (len(points), what, len(got)))
    for p, v in zip(points, got):
        want = g.interpolate_value(p)
        if abs(v - want) > tol + 5e-6 * abs(want):
            failures.append("%s %s: engine %r, gemmi %r" % (what, p, v, want))


# ---- sites --------------------------------------------------------------------------
sites = rng.uniform(-1.5, 2.5, size=(100, 3))
text = "XRAY " + setup(CELL) + " READ MAP INPUt=peer.map FORMatted=FALSE TO=MAP1 END\n"
for s in sites:
    text += " LIDens DENSity=MAP1 FRACtional=TRUE SITE %.17g %.17g %.17g END\n" % tuple(s)
out = run_qvx(text + "END\nSTOP\n")
compare(out, "site", [gemmi.Fractional(*s) for s in sites])

# ---- atoms --------------------------------------------------------------------------
cell = gemmi.UnitCell(*CELL)
frac = rng.uniform(-1.0, 2.0, size=(1000, 3))
orth = np.array([[round(c, 3) for c in cell.orthogonalize(gemmi.Fractional(*f)).tolist()] for f in frac])
write_atoms(work, orth)
text = ("STRUcture @atoms.psf END\nCOORdinate @atoms.pdb\nXRAY " + setup(CELL) +
        " READ MAP INPUt=peer.map FORMatted=FALSE TO=MAP1 END\n SET MESSage=ALL END\n"
        " LIDens DENSity=MAP1 ATOM ( all ) TO=STORE1 END\nEND\nSTOP\n")
out = run_qvx(text)
compare(out, "atom", [gemmi.Position(*p) for p in orth])

# ---- selections ---------------------------------------------------------------------
def selections(cell, extra, half):
    n = grid(cell, extra)
    b_end = n[1] // 2 if half else n[1]
    values = rng.normal(size=n).astype(np.float32)
    write_map(os.path.join(work, "sel.map"), values, cell, [(0, n[0] - 1), (0, b_end - 1), (0, n[2] - 1)])
    a, b, c = np.meshgrid(*(np.arange(k) for k in n), indexing="ij")
    unit = b < b_end
    v = values.astype(np.float64)
    t = [float(x) for x in rng.normal(size=3)]
    cases = [("( TRUE )", unit), ("( FALSE )", unit & False)]
    cases += [("( MAP1 > %.17g )" % x, unit & (v > x)) for x in t]
    cases += [("( X < 0.3 and MAP1 > 0 )", unit & (a / n[0] < 0.3) & (v > 0)),
              ("( A + B > C or MAP1 < -0.5 )", unit & ((a + b > c) | (v < -0.5))),
              ("( abs(MAP1) <= 1 and Z >= 0.25 )", unit & (np.abs(v) <= 1) & (c / n[2] >= 0.25))]
    text = setup(cell, extra) + " READ MAP INPUt=sel.map FORMatted=FALSE TO=MAP1 END\nEND\n"
    text += "".join(" SELEction=%s\n" % s for s, _ in cases) + "STOP\n"
    path = os.path.join(work, "sel.inp")
    with open(path, "w") as f:
        f.write(text)
    out = subprocess.run([driver, path], capture_output=True, text=True, cwd=work).stdout
    counts = [int(x) for x in re.findall(r"^@@COUNT (-?\d+)", out, re.M)]
    if len(counts) != len(cases):
        failures.append("%s: expected %d counts, got %d\n%s" % (extra or "P1", len(cases), len(counts), out[-2000:]))
    for (s, mask), k in zip(cases, counts):
        if int(mask.sum()) != k:
            failures.append("%s %s: engine %d, numpy %d" % (extra or "P1", s, k, int(mask.sum())))


selections(CELL, "", False)
selections((52.345, 61.789, 70.123, 90.0, 95.0, 90.0), "SYMMetry=(-X,Y+1/2,-Z) ASYMmetric=(0<=X<1 and 0<=Y<1/2 and 0<=Z<1)", True)

shutil.rmtree(work, ignore_errors=True)
if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("LIDens at 100 sites and 1000 atoms equals gemmi; 16 selection counts equal numpy")
