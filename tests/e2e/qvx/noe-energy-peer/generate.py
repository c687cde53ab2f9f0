#!/usr/bin/python3
"""Writes the fixture of this case into in/: two segments of ten three-proton
residues with random coordinates and occupancies, and 200 random NOE
restraints over classes that cover every averaging and potential of the
term (run again only to change the fixture; the seed keeps it fixed)."""
import os
import numpy as np

rng = np.random.default_rng(20261219)
HERE = os.path.dirname(os.path.abspath(__file__))
NRES, NAMES = 10, ("H1", "H2", "H3")

atoms = []  # (segid, resid, name)
for seg in ("A", "B"):
    for r in range(1, NRES + 1):
        for n in NAMES:
            atoms.append((seg, r, n))
pos = rng.uniform(0.0, 12.0, size=(len(atoms), 3))
occ = rng.uniform(0.2, 1.0, size=len(atoms))

with open(os.path.join(HERE, "in", "coords.pdb"), "w") as f:
    for k, ((seg, r, n), p, q) in enumerate(zip(atoms, pos, occ), 1):
        f.write("ATOM  %5d  %-3s RX  %5d    %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s\n"
                % (k, n, r, p[0], p[1], p[2], q, 0.0, seg))
    f.write("END\n")


def sel(k):
    seg, r, n = atoms[k]
    return "(segid %s and resid %d and name %s)" % (seg, r, n)


def group(size):
    """A selection of `size` distinct atoms, or-ed."""
    ks = rng.choice(len(atoms), size=size, replace=False)
    return ks, "(" + " or ".join(sel(k)[1:-1] for k in ks) + ")"


def pair(n1, n2):
    while True:
        k1, s1 = group(n1)
        k2, s2 = group(n2)
        if not set(k1) & set(k2):
            return s1, s2


# name, settings, number, (alternatives, side sizes), target range
classes = [
    ("DIRE", "", 20, (1, 1, 1)),
    ("R6OR", "orexponent R6OR 4", 25, (3, 3, 3)),
    ("R3", "averaging R3 r-3 potential R3 squa sqoffset R3 0.3 sqmoffset R3 0.2", 20, (2, 3, 2)),
    ("SUM1", "averaging SUM1 sum potential SUM1 squa sqexponent SUM1 4 sqconstant SUM1 2", 20, (2, 2, 3)),
    ("SUM2", "averaging SUM2 sum monomers SUM2 2 avexponent SUM2 5 potential SUM2 soft "
             "rswitch SUM2 0.5 asymptote SUM2 0.3 soexponent SUM2 2 mrsw SUM2 0.4 masy SUM2 -0.2 msoe SUM2 1", 25, (2, 3, 3)),
    ("CENT", "averaging CENT cent orexponent CENT 5", 25, (3, 3, 3)),
    ("SQ4", "potential SQ4 squa sqexponent SQ4 4 sqoffset SQ4 0.4 sqmoffset SQ4 0.6 scale SQ4 3", 25, (2, 2, 2)),
    ("CEIL", "", 20, (2, 2, 2)),
    ("SOFT", "potential SOFT soft rswitch SOFT 0.3 soexponent SOFT 3 asymptote SOFT 0.5 "
             "mrsw SOFT 0.25 msoe SOFT 2 masy SOFT -0.4", 20, (1, 2, 2)),
]


def write(path, names):
    with open(path, "w") as f:
        f.write("ceiling 30 temperature 300\n")
        for name, settings, count, (nalt, m1, m2) in classes:
            if name not in names:
                continue
            f.write("class %s %s\n" % (name, settings))
            for _ in range(count):
                alts = [pair(rng.integers(1, m1 + 1), rng.integers(1, m2 + 1)) for _ in range(rng.integers(1, nalt + 1))]
                d = rng.uniform(2.0, 8.0)
                lo = 0.05 if name == "CEIL" else rng.uniform(0.2, 2.0)
                hi = rng.uniform(0.2, 2.0)
                line = "assign %s %s %.3f %.3f %.3f weight %.2f" % (alts[0][0], alts[0][1], d, lo, hi,
                                                                   rng.uniform(0.5, 2.0))
                for a in alts[1:]:
                    line += "\n    or %s %s" % a
                f.write(line + "\n")
        if "SYMM" in names:
            f.write("class SYMM potential SYMM symm rswitch SYMM 1.0 soexponent SYMM 2 asymptote SYMM 0.5\n")
            for _ in range(3):
                for k in range(2):
                    s1, s2 = pair(1, 1 + k)
                    f.write("assign %s %s %.3f %.3f %.3f\n" % (s1, s2, rng.uniform(-2, 2), 0.3, 0.4))


write(os.path.join(HERE, "in", "all.tbl"), [c[0] for c in classes] + ["SYMM"])
write(os.path.join(HERE, "in", "ensemble.tbl"), ["DIRE", "R6OR", "R3", "SUM1", "SUM2"])
