"""Compares the engine's direct structure-factor sum with the same formula
evaluated independently in numpy: 60 random atoms with f' and f'' in
P2(1)2(1)2(1) in a 50 x 60 x 70 A cell, 12 atoms under a monoclinic cell
with a strict NCS rotation, every reflection to 4 A, and 6000 atoms with two
NCS rotations in P2(1)2(1)2(1) to 6 A. Agreement to 1e-10 relative. Then the
FFT in very oblique cells, where each atom's density reaches across hundreds
of cells (angles of 0.5 to 1 degree, P1 and P2(1)), sampled finely and
followed far (GRID 0.2, ELIMit 14): complex R below 5e-3, the exponential
table's steps costing 2e-3 (a density cut short at the cell's edge gives 0.8).
Then atoms with B = 0 through the FFT: with BSCAle 20 and 8 the same complex R
bound against numpy; with BSCAle 0 and -40 (B + BSCAle not positive) the
calculation is refused with its message and writes no structure factor.
Then the bound on what the atoms can scatter (the sum over atom images of
w |Q| |f| exp(-B s^2/4)): a lone atom at the default FFT settings passes
even where the FFT's approximation takes it above that bound, by less than
the bound at s = 0; cells whose grid does not serve some reflection (angles
of 0.001 to 1 degree) are refused, naming the first such reflection and
numpy's bound for it, where numpy's direct sum stays within the bound.
Exits 77 when numpy is not installed.
"""
import re
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is not installed for /usr/bin/python3: direct structure-factor peer check skipped")
    sys.exit(77)

CA = np.array([2.31, 1.02, 1.5886, 0.865])
CB = np.array([20.8439, 10.2075, 0.5687, 51.6512])
CC = 0.2156
TWOPI = 6.2831853071796  # the engine's value of 2 pi, part of the formula

P212121 = [
    ((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0)),
    ((-1, 0, 0, 12), (0, -1, 0, 0), (0, 0, 1, 12)),
    ((-1, 0, 0, 0), (0, 1, 0, 12), (0, 0, -1, 12)),
    ((1, 0, 0, 12), (0, -1, 0, 12), (0, 0, -1, 0)),
]
P2 = [((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0)), ((-1, 0, 0, 0), (0, 1, 0, 12), (0, 0, -1, 0))]
P1 = P2[:1]


def orth_matrix(a, b, c, al, be, ga):
    al, be, ga = np.radians([al, be, ga])
    v = np.sqrt(1 - np.cos(al) ** 2 - np.cos(be) ** 2 - np.cos(ga) ** 2
                + 2 * np.cos(al) * np.cos(be) * np.cos(ga))
    # a along x, b in the x-y plane
    return np.array([[a, b * np.cos(ga), c * np.cos(be)],
                     [0, b * np.sin(ga), c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)],
                     [0, 0, c * v / np.sin(ga)]])


def reflections(orth, dmin):
    frac = np.linalg.inv(orth)
    lim = [int(np.linalg.norm(orth[:, i]) / dmin) + 1 for i in range(3)]
    hkl = np.array([(h, k, l) for h in range(-lim[0], lim[0] + 1) for k in range(-lim[1], lim[1] + 1)
                    for l in range(0, lim[2] + 1)])
    s2 = np.sum((hkl @ frac) ** 2, axis=1)
    keep = (s2 > 0) & (s2 <= 1 / dmin ** 2)
    return hkl[keep], frac


def expected(cell, ops, ncs, atoms, hkl, frac):
    s2 = np.sum((hkl @ frac) ** 2, axis=1) / 4
    x, y, z, b, q, w, fp, fdp, scale = np.array(atoms, float).T
    f0 = (scale[None, :, None] * CA * np.exp(-CB * s2[:, None, None])).sum(2) + scale * CC + fp
    amp = (f0 + 1j * fdp) * w * q * np.exp(-b[None, :] * s2[:, None])
    f = np.zeros(len(hkl), complex)
    images = [(np.eye(3), np.zeros(3))] + ncs
    for n_rot, n_t in images:
        xn = n_rot @ np.array([x, y, z]) + n_t[:, None]
        for op in ops:
            r = np.array([row[:3] for row in op], float)
            t = np.array([row[3] for row in op], float) / 24
            p = r @ (frac @ xn) + t[:, None]
            f += (amp * np.exp(1j * TWOPI * (hkl @ p))).sum(1)
    return f


def driver_input(cell, ops, ncs, atoms, hkl, method):
    lines = [" ".join(map(str, cell)), str(len(ops))]
    lines += [" ".join(str(v) for row in op for v in row) for op in ops]
    lines.append(str(len(ncs)))
    for rot, t in ncs:
        lines += [" ".join(repr(float(v)) for v in list(rot[i]) + [t[i]]) for i in range(3)]
    lines.append(str(len(atoms)))
    lines += [" ".join(repr(float(v)) for v in a) for a in atoms]
    lines.append(str(len(hkl)))
    lines += ["%d %d %d" % tuple(r) for r in hkl]
    lines.append(method)
    return "\n".join(lines) + "\n"


def run(driver, cell, ops, ncs, atoms, hkl, method="DIRECT"):
    out = subprocess.run([driver], input=driver_input(cell, ops, ncs, atoms, hkl, method), capture_output=True,
                         text=True, check=True).stdout.splitlines()
    # the FFT's grid line first
    v = np.array([ln.split() for ln in out if not ln.startswith(" XFFT")], float)
    return v[:, 0] + 1j * v[:, 1]


def random_atoms(rng, orth, n):
    atoms = []
    for _ in range(n):
        x = orth @ rng.random(3)
        atoms.append((*x, 5 + 25 * rng.random(), 0.3 + 0.7 * rng.random(), 1.0,
                      -1 + rng.random(), rng.random(), 0.5 + rng.random()))
    return atoms


def rotation(th):
    return np.array([[np.cos(th), -np.sin(th), 0], [np.sin(th), np.cos(th), 0], [0, 0, 1.0]])


def main():
    rng = np.random.default_rng(11)
    rot = rotation(0.7)
    # The third case holds more atom images (12 operator pairs of 6000 atoms)
    # than the sum takes at once, so its operator pairs go in several runs.
    cases = [((50, 60, 70, 90, 90, 90), P212121, [], 60, 4.0),
             ((21, 25, 19, 90, 104.5, 90), P2, [(rot, np.array([2.0, -1.0, 0.5]))], 12, 4.0),
             ((20, 22, 24, 90, 90, 90), P212121,
              [(rotation(1.1), np.array([1.0, 0.5, -2.0])), (rotation(-0.4), np.array([-3.0, 1.5, 0.2]))], 6000, 6.0)]
    failed = False
    for cell, ops, ncs, natom, dmin in cases:
        orth = orth_matrix(*cell)
        hkl, frac = reflections(orth, dmin)
        atoms = random_atoms(rng, orth, natom)
        got = run(sys.argv[1], cell, ops, ncs, atoms, hkl)
        want = expected(cell, ops, ncs, atoms, hkl, frac)
        floor = 1e-3 * np.sqrt(np.mean(np.abs(want) ** 2))
        rel = np.max(np.abs(got - want) / np.maximum(np.abs(want), floor))
        print("cell %s, %d operators, %d NCS images, %d reflections: largest relative difference %.2e"
              % (cell, len(ops), len(ncs) + 1, len(hkl), rel))
        if not rel < 1e-10:
            failed = True
    oblique = [((8, 9, 7, 0.5, 90, 90), P1), ((10, 10, 10, 1, 90, 90), P1), ((10, 9, 8, 90, 0.7, 90), P2)]
    for cell, ops in oblique:
        orth = orth_matrix(*cell)
        hkl, frac = reflections(orth, 2.0)
        atoms = random_atoms(rng, orth, 6)
        got = run(sys.argv[1], cell, ops, [], atoms, hkl, "FFT 2.0 0.2 14")
        # the FFT carries no f''
        want = expected(cell, ops, [], [a[:7] + (0.0,) + a[8:] for a in atoms], hkl, frac)
        r = np.sum(np.abs(got - want)) / np.sum(np.abs(want))
        print("FFT, cell %s, %d operators, %d reflections: complex R %.2e" % (cell, len(ops), len(hkl), r))
        if not r < 5e-3:
            failed = True
    failed |= zero_b(sys.argv[1], rng)
    failed |= scatter_bound(sys.argv[1])
    sys.exit(1 if failed else 0)


def bound(atoms, hkl, frac, nimages):
    """Sum over atom images of w |Q| |f0 + f' + i f''| exp(-B s^2/4)."""
    s2 = np.sum((hkl @ frac) ** 2, axis=1) / 4
    x, y, z, b, q, w, fp, fdp, scale = np.array(atoms, float).T
    f0 = (scale[None, :, None] * CA * np.exp(-CB * s2[:, None, None])).sum(2) + scale * CC + fp
    return nimages * (np.abs(f0 + 1j * fdp) * w * np.abs(q) * np.exp(-b[None, :] * s2[:, None])).sum(1)


def scatter_bound(driver):
    failed = False
    worst = 0.0
    for cell in ((10, 10, 10, 90, 90, 90), (20, 20, 20, 90, 90, 90), (15, 15, 15, 60, 70, 80)):
        orth = orth_matrix(*cell)
        for dmin in (2.0, 4.0):
            hkl, frac = reflections(orth, dmin)
            for b in (2.0, 10.0, 30.0):
                atoms = [(0.0, 0.0, 0.0, b, 1.0, 1.0, 0.0, 0.0, 1.0)]
                got = run(driver, cell, P1, [], atoms, hkl, "FFT %g" % dmin)
                most = bound(atoms, hkl, frac, 1)
                worst = max(worst, np.max((np.abs(got) - most) / bound(atoms, np.zeros((1, 3)), frac, 1)[0]))
    print("FFT, one atom at the default settings: served; largest excess over the bound %.3f of the bound at s = 0"
          % worst)
    if not worst < 1:
        failed = True
    # The atom in a 10 A cell at 1 degree; reflections generated in a
    # 24 A cubic cell to 4 A, then the cell made oblique.
    atom = [(0.0, 2.0, 5.0, 20.0, 1.0, 1.0, 0.0, 0.0, 1.0)]
    cubic_hkl, _ = reflections(orth_matrix(24, 24, 24, 90, 90, 90), 4.0)
    refused = [((10, 10, 10, 1, 90, 90), np.array([(1, 0, 0), (0, 0, 1)]), 2.0),
               ((24, 24, 24, 0.5, 90, 90), cubic_hkl, 4.0), ((24, 24, 24, 0.001, 90, 90), cubic_hkl, 4.0)]
    pattern = re.compile(r"%XFFT-ERR: the grid of cell .* does not serve reflection \( (-?\d+) (-?\d+) (-?\d+) \): "
                         r"its FCALC (?:of modulus \S+ is above the (\S+) its atoms can scatter|is not a finite number)")
    for cell, hkl, dmin in refused:
        frac = np.linalg.inv(orth_matrix(*cell))
        res = subprocess.run([driver], input=driver_input(cell, P1, [], atom, hkl, "FFT %g" % dmin),
                             capture_output=True, text=True)
        m = pattern.search(res.stdout)
        if res.returncode != 1 or not m:
            print("FFT, cell %s: not refused (status %d)" % (cell, res.returncode))
            print(res.stdout[-1000:])
            failed = True
            continue
        named = np.array([[int(v) for v in m.groups()[:3]]])
        most = bound(atom, named, frac, 1)[0]
        direct = abs(expected(cell, P1, [], atom, named, frac)[0])
        said = float(m.group(4).replace("E", "e")) if m.group(4) else None
        print("FFT, cell %s: refused at %s; numpy: bound %.4e, direct |F| %.4e; the engine's bound %s"
              % (cell, tuple(named[0]), most, direct, "%.4e" % said if said is not None else "(not finite FCALC)"))
        if direct > most * (1 + 1e-12) or (said is not None and abs(said - most) > 1e-3 * most):
            failed = True
    return failed


def zero_b(driver, rng):
    """Atoms with B = 0: only BSCAle widens their densities on the grid."""
    failed = False
    cell = (12, 13, 11, 90, 90, 90)
    orth = orth_matrix(*cell)
    hkl, frac = reflections(orth, 2.0)
    atoms = [a[:3] + (0.0,) + a[4:7] + (0.0,) + a[8:] for a in random_atoms(rng, orth, 6)]
    want = expected(cell, P212121, [], atoms, hkl, frac)
    for bscale in (20, 8):
        got = run(driver, cell, P212121, [], atoms, hkl, "FFT 2.0 0.2 14 %g" % bscale)
        r = np.sum(np.abs(got - want)) / np.sum(np.abs(want))
        print("FFT, B = 0, BSCAle %g, %d reflections: complex R %.2e" % (bscale, len(hkl), r))
        if not r < 5e-3:
            failed = True
    for bscale in (0, -40):
        res = subprocess.run([driver], input=driver_input(cell, P212121, [], atoms, hkl, "FFT 2.0 0.2 14 %g" % bscale),
                             capture_output=True, text=True)
        # the driver writes the structure factors only after a calculation that was done
        refused = res.returncode != 0 and not res.stdout.startswith(" XFFT: using grid") and (
            "%XFFT-ERR: the B-factor plus BSCAle is less or equal to zero for some atoms." in res.stdout)
        print("FFT, B = 0, BSCAle %g: status %d, %s" % (bscale, res.returncode, "refused" if refused else "not refused"))
        if not refused:
            print(res.stdout[-1000:])
            failed = True
    return failed


main()
