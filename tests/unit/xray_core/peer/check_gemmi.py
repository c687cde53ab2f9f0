"""Compares the reciprocal-vector length s^2 = 1/d^2 that the engine computes
from a cell's fractionalisation matrix with gemmi's UnitCell.calculate_1_d2,
for random cells and Miller indices, to 1e-10 relative; and the phases of
complex numbers with cmath.phase brought into [0, 2 pi) plus the engine's
offset of 1e-10. Exits 77 when gemmi is not installed.
"""
import cmath
import math
import random
import subprocess
import sys

try:
    import gemmi
except ImportError:
    print("gemmi is not installed for /usr/bin/python3: reciprocal-length peer check skipped")
    sys.exit(77)

TWOPI = 6.2831853071796


def main():
    rnd = random.Random(6113)
    cells = [(10, 12, 14, 70, 80, 100), (50, 50, 80, 90, 90, 120), (42.1, 73.9, 29.4, 90, 104.7, 90)]
    while len(cells) < 30:
        a, b, c = (rnd.uniform(3, 150) for _ in range(3))
        al, be, ga = (rnd.uniform(60, 120) for _ in range(3))
        if gemmi.UnitCell(a, b, c, al, be, ga).volume > 0:
            cells.append((a, b, c, al, be, ga))
    ssq = [(c, tuple(rnd.randint(-30, 30) for _ in range(3))) for c in cells for _ in range(20)]
    phases = [complex(rnd.uniform(-5, 5), rnd.uniform(-5, 5)) for _ in range(200)]
    text = "".join("SSQ " + " ".join(repr(float(x)) for x in c) + " %d %d %d\n" % hkl for c, hkl in ssq)
    text += "".join("PHASE %r %r\n" % (z.real, z.imag) for z in phases)
    out = subprocess.run([sys.argv[1]], input=text, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    bad = []
    for (cell, hkl), line in zip(ssq, out):
        want = gemmi.UnitCell(*cell).calculate_1_d2(list(hkl))
        got = float(line)
        if abs(got - want) > 1e-10 * max(want, 1e-12):
            bad.append(f"s^2 {cell} {hkl}: {got} against {want}")
    for z, line in zip(phases, out[len(ssq):]):
        amp, ph = (float(x) for x in line.split())
        want = math.fmod(cmath.phase(z) + TWOPI + 1e-10, TWOPI)
        if abs(amp - abs(z)) > 1e-12 * abs(z) or abs(ph - want) > 1e-12:
            bad.append(f"phase of {z}: {amp} {ph} against {abs(z)} {want}")
    if len(out) != len(ssq) + len(phases):
        bad.append(f"{len(out)} answers for {len(ssq) + len(phases)} requests")
    for b in bad[:20]:
        print(b)
    print(f"{len(ssq)} reciprocal lengths and {len(phases)} phases compared, {len(bad)} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
