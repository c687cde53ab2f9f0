#!/usr/bin/python3
"""Writes a structure file of N atoms (gen.psf) and its coordinate records
(gen.crd) in a shuffled order, so that reading them needs the lookup by
identifiers rather than the store order. Residue numbers restart in every
segment of PER residues (hybrid-36 past 9999). Usage: gen.py N [PER [seed]]"""
import random
import sys

n = int(sys.argv[1])
per = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
names = ["N", "CA", "C", "O", "CB", "HG21"]
segs = ["A", "PROT", "B"]


def hy36(width, v):
    """Hybrid-36 in `width` columns (upper-case range only, enough here)."""
    if v < 10 ** width:
        return "%*d" % (width, v)
    v -= 10 ** width
    v += 10 * 36 ** (width - 1)
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    s = ""
    while v:
        s = digits[v % 36] + s
        v //= 36
    return s


atoms = []
for i in range(1, n + 1):
    res = (i - 1) // len(names) + 1
    k = (res - 1) // per
    seg = segs[k] if k < len(segs) else "S%d" % k
    r = (res - 1) % per + 1
    resid = hy36(4, r).strip()
    if r % 97 == 5:
        resid = str(r % 1000) + "A"
    name = names[(i - 1) % len(names)]
    atoms.append((seg, resid, "ALA", name))

with open("gen.psf", "w") as f:
    f.write("PSF \n\n       1 !NTITLE\n REMARKS generated structure\n\n")
    f.write("%8d !NATOM\n" % n)
    for i, (seg, resid, resn, name) in enumerate(atoms, 1):
        f.write("%8d %-4s %-4s %-4s %-4s %-4s %10.6f    %10.4f           0\n"
                % (i, seg, resid, resn, name, name[:1] + "H1", 0.0, 12.011))
    f.write("\n       0 !NBOND: bonds\n\n\n       0 !NTHETA: angles\n\n\n")
    f.write("       0 !NPHI: dihedrals\n\n\n       0 !NIMPHI: impropers\n\n\n")
    f.write("       0 !NDON: donors\n\n\n       0 !NACC: acceptors\n\n\n")
    f.write("       0 !NNB\n\n")
    for i in range(0, n, 8):
        f.write("".join("%8d" % 0 for _ in range(min(8, n - i))) + "\n")
    f.write("\n       1       0 !NGRP\n       0       0       0\n")

order = list(range(n))
rng.shuffle(order)
with open("gen.crd", "w") as f:
    for k in order:
        seg, resid, resn, name = atoms[k]
        x, y, z = (rng.uniform(-999, 999) for _ in range(3))
        resfield = ("%5s" % resid) if not resid[-1:].isdigit() else ("%4s " % resid)
        f.write("ATOM  %5s %-4s %-4s %5s   %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s\n"
                % ("", (" " + name) if len(name) < 4 else name, resn, resfield,
                   x, y, z, 1.0, rng.uniform(0, 99), seg))
    f.write("END\n")
