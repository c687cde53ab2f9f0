"""Compares the engine's unit-cell matrices with gemmi's UnitCell.

For triclinic, monoclinic, hexagonal, trigonal and orthorhombic cells the
orthogonalisation matrix, the fractionalisation matrix, the volume and the
reciprocal axis lengths must agree with gemmi to 1e-9 relative; impossible
cells must be refused. Exits 77 when gemmi is not installed.
"""
import random
import subprocess
import sys

try:
    import gemmi
except ImportError:
    print("gemmi is not installed for /usr/bin/python3: unit-cell peer check skipped")
    sys.exit(77)

CELLS = [
    (10, 12, 14, 70, 80, 100),
    (50, 50, 80, 90, 90, 120),
    (10, 20, 30, 90, 90, 90),
    (61.2, 61.2, 61.2, 75.3, 75.3, 75.3),
    (42.1, 73.9, 29.4, 90, 104.7, 90),
    (5.5, 7.3, 9.1, 101.2, 95.6, 88.4),
    (120.0, 120.0, 45.0, 90, 90, 120),
    (1, 1, 1, 90, 90, 90),
]
IMPOSSIBLE = [
    (0, 10, 10, 90, 90, 90),
    (10, -1, 10, 90, 90, 90),
    (10, 10, 10, 0, 90, 90),
    (10, 10, 10, 90, 180, 90),
    (10, 10, 10, 120, 120, 130),
    (10, 10, 10, 30, 40, 100),
]


def main():
    rnd = random.Random(2207)
    cells = list(CELLS)
    while len(cells) < 40:
        # Random triclinic cells whose angles can meet.
        a, b, c = (rnd.uniform(3, 150) for _ in range(3))
        al, be, ga = (rnd.uniform(60, 120) for _ in range(3))
        if gemmi.UnitCell(a, b, c, al, be, ga).volume > 0:
            cells.append((a, b, c, al, be, ga))
    text = "".join("CELL " + " ".join(repr(float(x)) for x in c) + "\n" for c in cells + IMPOSSIBLE)
    out = subprocess.run([sys.argv[1]], input=text, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    bad = []
    for cell, line in zip(cells, out):
        f = line.split()
        if f[0] != "OK":
            bad.append(f"{cell}: refused")
            continue
        v = [float(x) for x in f[1:]]
        uc = gemmi.UnitCell(*cell)
        orth = uc.orthogonalization_matrix.tolist()
        frac = uc.fractionalization_matrix.tolist()
        want = [uc.volume, uc.reciprocal().a, uc.reciprocal().b, uc.reciprocal().c]
        want += [x for row in orth for x in row] + [x for row in frac for x in row]
        for k, (got, exp) in enumerate(zip(v, want)):
            scale = max(1.0, abs(exp)) if k >= 4 else abs(exp)
            if abs(got - exp) > 1e-9 * scale:
                bad.append(f"{cell}: value {k} is {got!r}, gemmi gives {exp!r}")
                break
    for cell, line in zip(IMPOSSIBLE, out[len(cells):]):
        if line.strip() != "REFUSED":
            bad.append(f"{cell}: impossible cell accepted: {line}")
    if len(out) != len(cells) + len(IMPOSSIBLE):
        bad.append(f"driver wrote {len(out)} lines for {len(cells) + len(IMPOSSIBLE)} cells")
    for line in bad:
        print(line)
    print(f"unit cells against gemmi: {len(cells) + len(IMPOSSIBLE)} cells, {len(bad)} differences")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
